#include "updater/glowny.h"

#include <exception>

#include "platform/dialogs.h"
#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/stringlist.h"
#include "platform/win32/download.h"
#include "platform/win32/known_folders.h"
#include "platform/win32/shell_open.h"

#ifndef UPDATER_BASE_URL
#error "UPDATER_BASE_URL must name the update server"
#endif

using namespace qv;

const UString UpdateBaseUrl = FromUtf8(UPDATER_BASE_URL);
const UString LocalVersion = u"1.7";

TForm1* Form1 = nullptr;

namespace {

// The simple message box: the text, an OK button and the program's title.
void ShowMessage(const UString& text) {
    MessageDlg(text, mtCustom, {mbOK});
}

// Deletes a file when the scope ends, whatever happened in it.
class DeleteOnExit {
  public:
    explicit DeleteOnExit(UString path) : path_(std::move(path)) {}
    ~DeleteOnExit() { RemoveFile(path_); }
    DeleteOnExit(const DeleteOnExit&) = delete;
    DeleteOnExit& operator=(const DeleteOnExit&) = delete;

  private:
    UString path_;
};

} // namespace

TForm1::TForm1(TComponent* Owner) : TForm(Owner) {
    Caption = u"Updater";
    BorderStyle = bsDialog;
    ClientWidth = 221;
    ClientHeight = 72;
    Position = poScreenCenter;
    Font.Name = u"Segoe UI";
    Font.Height = -12;
    FormStyle = fsMDIForm;
    Color = clBtnFace;
    OnShow = [this](TComponent* Sender) { FormShow(Sender); };

    Button1.SetBounds(16, 24, 81, 33);
    Button1.Caption = u"Redo";
    Button1.TabOrder = 0;
    Button1.OnClick = [this](TComponent* Sender) { Button1Click(Sender); };

    Button2.SetBounds(128, 24, 81, 33);
    Button2.Caption = u"Cancel";
    Button2.TabOrder = 1;
    Button2.OnClick = [this](TComponent* Sender) { Button2Click(Sender); };
}

UString GetDownloadsPath() {
    UString path;
    if (!DownloadsFolderPath(path))
        throw Exception(u"Cannot get Downloads folder");
    return IncludeTrailingPathDelimiter(path);
}

UString ReadVersionFile(const UString& FileName) {
    TStringList SL;
    SL.LoadFromFile(FileName);
    return Trim(SL.Text());
}

UString GetOnlineVersion() {
    // A file of our own making: a "version.txt" the user keeps in Downloads
    // is neither overwritten nor deleted.
    const UString folder = GetDownloadsPath();
    UString FileName;
    try {
        FileName = CreateUniqueFile(folder, u"ver");
    } catch (const EOSError&) {
        // Making the file is the first step of the download.
        throw Exception(u"Could not download version file");
    }
    const DeleteOnExit cleanup(FileName);
    if (!DownloadToFile(UpdateBaseUrl + u"/version.txt", FileName))
        throw Exception(u"Could not download version file");
    return ReadVersionFile(FileName);
}

void DownloadUpdate(const UString& URL, const UString& FileName) {
    if (!DownloadToFile(URL, FileName))
        throw Exception(u"Could not download update file");
}

bool IsNewVersion(const UString& LocalVer, const UString& OnlineVer) {
    return LocalVer != OnlineVer;
}

void TForm1::CheckForUpdates() {
    UString OnlineVer;
    try {
        OnlineVer = GetOnlineVersion();
    } catch (const std::exception& E) {
        ShowMessage(u"Error checking version: " + MessageOf(E));
        return;
    }
    if (!IsNewVersion(LocalVersion, OnlineVer)) {
        ShowMessage(u"There is no new version!");
        return;
    }
    const int co = MessageDlg(u"New version available: " + OnlineVer + u". Update?", mtCustom,
                              {mbYes, mbNo}, u"Update");
    if (co != mrYes)
        return;

    // Not guarded: a failure here goes to the default exception box and
    // leaves the window open with its buttons.
    const UString Sciezka = GetDownloadsPath() + u"update_quorvane.exe";
    try {
        DownloadUpdate(UpdateBaseUrl + u"/program.exe", Sciezka);
        if (FileExists(Sciezka)) {
            const UString Parametry = u"/select,\"" + Sciezka + u"\"";
            ShellOpen(u"explorer.exe", Parametry, UString(), 1 /* a normal window */);
            Application.Terminate();
        } else {
            ShowMessage(u"Download failed!");
        }
    } catch (const std::exception& E) {
        ShowMessage(u"Error: " + MessageOf(E));
    }
}

void TForm1::FormShow(TComponent*) {
    CheckForUpdates();
    Application.Terminate();
}

void TForm1::Button1Click(TComponent*) {
    CheckForUpdates();
}

void TForm1::Button2Click(TComponent*) {
    Application.Terminate();
}
