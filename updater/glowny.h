#pragma once
// The Updater's window and routines: ask the update server for the version
// it publishes, compare it with the built-in one, and on the user's word
// download the new setup program into Downloads and show it there.
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/win32/download.h"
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
    // Shown below the buttons while the setup program downloads.
    qv::TProgressBar ProgressBar1{*this};
    qv::TLabel Label1{*this};

    void FormShow(qv::TComponent* Sender);
    void Button1Click(qv::TComponent* Sender);
    void Button2Click(qv::TComponent* Sender);

    // The whole dialogue with the user: check, ask, download, show.
    void CheckForUpdates();
    // The setup program's download as it stands: the bar, bytes, rate and
    // time left; the window grows to show them the first time.
    void ShowProgress(const qv::DownloadProgress& progress);
    void HideProgress();

  private:
    bool FChecking = false;
    bool FProgressShown = false;
    // When the body began to flow, and how much of it had come then.
    int64_t FFlowStartMs = -1;
    int64_t FFlowStartBytes = 0;
};

extern TForm1* Form1;

// The Downloads folder with a trailing backslash; "Cannot get Downloads
// folder" when the shell cannot name it.
qv::UString GetDownloadsPath();
// The version published on the server; "Cannot get Downloads folder" when
// the folder the setup program would go to cannot be had, "Could not
// download version file" when the version cannot be had in time, "The
// version file holds no version" when what came is not a version.
qv::UString GetOnlineVersion();
// Text without the characters that show nothing at its ends: control
// characters, Unicode's spaces and its format characters (zero-width
// spaces, direction marks, byte-order marks...).
qv::UString TrimInvisible(const qv::UString& text);
// The version file's text: all its lines, each followed by CR LF, trimmed by
// TrimInvisible. A byte-order mark chooses UTF-8 or UTF-16; without one,
// well-formed UTF-8 is read as such and anything else in the ANSI code page.
qv::UString ReadVersionText(const std::string& bytes);
// The longest text taken as a version.
constexpr size_t MaxVersionLength = 32;
// Whether text is a version: 1 to MaxVersionLength characters of
// [0-9A-Za-z.+_-].
bool IsVersionText(const qv::UString& text);
// Downloads URL into FileName. Only a Windows program is taken, and only one
// the publisher rule accepts (see SignerRule): otherwise, as on any failed
// download, "Could not download update file" and an earlier file of that
// name stays as it was. A failure of this machine (the file cannot be made
// or kept in Downloads, the disk is full, the earlier copy is open) is the
// file error with the system's reason.
void DownloadUpdate(const qv::UString& URL, const qv::UString& FileName);
// What the progress label says: "1.5 MB of 12.0 MB, 300 KB/s, 0:35 left";
// without a known length only the bytes and the rate, without a rate yet
// only the bytes.
qv::UString ProgressText(int64_t received, int64_t expected, int64_t bytesPerSecond);
// The keys listed when the program was built (see SignerRule); empty when
// none are.
std::vector<std::string> PublisherKeys();
// Any difference counts as new (letter case too); versions are not ordered.
bool IsNewVersion(const qv::UString& LocalVer, const qv::UString& OnlineVer);
