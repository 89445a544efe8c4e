#include "updater/glowny.h"

#include <exception>

#include "platform/dialogs.h"
#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/scope_exit.h"
#include "platform/stringlist.h"
#include "platform/win32/download.h"
#include "platform/win32/known_folders.h"
#include "platform/win32/program_file.h"
#include "platform/win32/reveal_window.h"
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

// The user closed the window (or pressed Cancel) while a download ran: the
// check ends without a word.
class EUpdateCancelled : public Exception {
  public:
    EUpdateCancelled() : Exception(u"Cancelled") {}
};

// How long the two downloads may take. Each single wait of the HTTP client
// is bounded, and so is the whole: a server that trickles a byte now and
// then is given up when the rate stays below the minimum for a whole
// window (the time to the first byte counts), or at the deadline.
DownloadLimits VersionLimits() {
    DownloadLimits l;
    l.waitMs = 15000;
    l.totalMs = 30000;
    l.minBytesPerSecond = 16;
    l.rateWindowMs = 15000;
    // A version is a few characters; anything much longer is not one, and
    // is not taken in whole.
    l.maxBytes = 4096;
    return l;
}

DownloadLimits SetupLimits() {
    DownloadLimits l;
    l.waitMs = 30000;
    l.totalMs = 60 * 60 * 1000;
    l.minBytesPerSecond = 2048;
    l.rateWindowMs = 30000;
    return l;
}

// While a download runs the window keeps answering: it can be moved and
// closed (which, like Cancel, ends the check). A wait that lasts shows the
// window, which otherwise appears only after the first check, so that the
// user has something to close.
DownloadOptions WhileWaitingKeepTheWindow(DownloadLimits limits) {
    DownloadOptions o;
    o.limits = limits;
    o.whileWaiting = [](uint32_t elapsedMs) {
        if (elapsedMs >= 700 && Application.MainForm() != nullptr && !Application.Terminated())
            RevealWindow(Application.MainForm()->Handle());
        Application.ProcessMessages();
        return !Application.Terminated();
    };
    return o;
}

// Well-formed UTF-8 decodes and encodes back to the very same bytes.
bool IsWellFormedUtf8(const std::string& bytes) {
    return ToUtf8(FromUtf8(bytes)) == bytes;
}

bool HasUtf8OrUtf16Mark(const std::string& bytes) {
    return bytes.rfind("\xEF\xBB\xBF", 0) == 0 || bytes.rfind("\xFF\xFE", 0) == 0 ||
           bytes.rfind("\xFE\xFF", 0) == 0;
}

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

UString ReadVersionText(const std::string& bytes) {
    TStringList SL;
    // Without a byte-order mark the bytes are ANSI, unless they are
    // well-formed UTF-8: what servers send today, and what no ANSI text
    // outside plain ASCII ever happens to be.
    if (!HasUtf8OrUtf16Mark(bytes) && IsWellFormedUtf8(bytes))
        SL.LoadFromBytes("\xEF\xBB\xBF" + bytes);
    else
        SL.LoadFromBytes(bytes);
    return Trim(SL.Text());
}

bool IsVersionText(const UString& text) {
    if (text.empty() || text.size() > MaxVersionLength)
        return false;
    for (const char16_t c : text) {
        // Control characters (line breaks and zeros among them), the C1
        // range, halves of surrogate pairs and markup: an error page, a
        // captive portal's form or a binary, never a version.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0xD800 && c <= 0xDFFF) || c == u'<' ||
            c == u'>')
            return false;
    }
    return true;
}

UString GetOnlineVersion() {
    // The setup program goes to Downloads: a folder that cannot be had is
    // reported now, before the user is asked. The version file itself is
    // read in memory, so that nothing of it is ever left there, whatever
    // ends the program.
    GetDownloadsPath();
    std::string bytes;
    const DownloadResult r = DownloadToMemory(UpdateBaseUrl + u"/version.txt", bytes,
                                              WhileWaitingKeepTheWindow(VersionLimits()));
    if (r.cancelled)
        throw EUpdateCancelled();
    if (!r && r.stage != DownloadStage::Check)
        throw Exception(u"Could not download version file");
    const UString version = r ? ReadVersionText(bytes) : UString();
    if (!IsVersionText(version))
        throw Exception(u"The version file holds no version");
    return version;
}

void DownloadUpdate(const UString& URL, const UString& FileName) {
    DownloadOptions options = WhileWaitingKeepTheWindow(SetupLimits());
    const SignerRule rule = SignerRule::OfProgram(Application.ExeName());
    options.accept = [&rule](void* file, const UString& path) {
        return IsWindowsProgram(file) && rule.Accepts(file, path);
    };
    const DownloadResult r = DownloadToFile(URL, FileName, options);
    if (r.cancelled)
        throw EUpdateCancelled();
    // The setup program came whole and is fit, but cannot take its name:
    // the user is told why (most often the earlier copy is open).
    if (r.stage == DownloadStage::Save)
        throw EFCreateError(FileName, r.osError);
    if (!r)
        throw Exception(u"Could not download update file");
}

bool IsNewVersion(const UString& LocalVer, const UString& OnlineVer) {
    return LocalVer != OnlineVer;
}

void TForm1::CheckForUpdates() {
    // The downloads keep the window answering, so Redo can be pressed while
    // a check runs: that one check is enough.
    if (FChecking)
        return;
    const auto checking = SetForScope(FChecking, true);

    UString OnlineVer;
    try {
        OnlineVer = GetOnlineVersion();
    } catch (const EUpdateCancelled&) {
        return;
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
    } catch (const EUpdateCancelled&) {
        return;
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
