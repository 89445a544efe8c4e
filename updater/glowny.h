#pragma once
// The Updater's window and routines: ask the update server for the version
// it publishes, compare it with the built-in one, and on the user's word
// download the new setup program into Downloads and show it there.
#include "platform/text.h"
#include "platform/win32/window.h"

// The update server's address, without a trailing slash; a build setting.
extern const qv::UString UpdateBaseUrl;
// The version built into this program.
extern const qv::UString LocalVersion;

class TForm1 : public qv::TForm {
  public:
    explicit TForm1(qv::TComponent* Owner);

    qv::TButton Button1{*this};
    qv::TButton Button2{*this};

    void FormShow(qv::TComponent* Sender);
    void Button1Click(qv::TComponent* Sender);
    void Button2Click(qv::TComponent* Sender);

    // The whole dialogue with the user: check, ask, download, show.
    void CheckForUpdates();
};

extern TForm1* Form1;

// The Downloads folder with a trailing backslash; "Cannot get Downloads
// folder" when the shell cannot name it.
qv::UString GetDownloadsPath();
// The version published on the server.
qv::UString GetOnlineVersion();
// The version file's text: all its lines, each followed by CR LF, trimmed of
// characters up to U+0020 at both ends.
qv::UString ReadVersionFile(const qv::UString& FileName);
// Downloads URL into FileName; "Could not download update file" on failure.
void DownloadUpdate(const qv::UString& URL, const qv::UString& FileName);
// Any difference counts as new (letter case too); versions are not ordered.
bool IsNewVersion(const qv::UString& LocalVer, const qv::UString& OnlineVer);
