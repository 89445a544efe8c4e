#include "updater/glowny.h"

#include <cstdio>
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
#ifndef UPDATER_PUBLISHER_KEYS
#error "UPDATER_PUBLISHER_KEYS must list the publisher's keys (or be empty)"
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
// then is given up when the rate stays below the minimum for a whole window
// once the body flows, or at the deadline.
DownloadLimits VersionLimits() {
    DownloadLimits l;
    l.waitMs = 15000;
    l.totalMs = 30000;
    l.minBytesPerSecond = 16;
    l.rateWindowMs = 15000;
    // A version is a few characters; anything much longer is not one, and
    // is not taken in whole.
    l.maxBytes = 4096;
    // Dynamic pages and some CDNs send it chunked. What arrives is checked
    // as a version anyway, and is small.
    l.lengthRequired = false;
    return l;
}

DownloadLimits SetupLimits() {
    DownloadLimits l;
    l.waitMs = 30000;
    l.totalMs = 60 * 60 * 1000;
    l.minBytesPerSecond = 2048;
    l.rateWindowMs = 30000;
    // A setup program is tens of megabytes; a server announcing far more is
    // broken or hostile, and filling the user's disk is not ours to do.
    l.maxBytes = uint64_t{1} << 30;
    l.keepFree = uint64_t{64} << 20;
    return l;
}

// While a download runs the window keeps answering: it can be moved and
// closed (which, like Cancel, ends the check). A wait that lasts shows the
// window, which otherwise appears only after the first check, so that the
// user has something to close.
DownloadOptions WhileWaitingKeepTheWindow(DownloadLimits limits) {
    DownloadOptions o;
    o.limits = limits;
    o.whileWaiting = [](const DownloadProgress& progress) {
        if (progress.elapsedMs >= 700 && Application.MainForm() != nullptr &&
            !Application.Terminated())
            RevealWindow(Application.MainForm()->Handle());
        Application.ProcessMessages();
        return !Application.Terminated();
    };
    return o;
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

    ProgressBar1.SetBounds(16, 72, 189, 16);
    ProgressBar1.Max = 1000;
    ProgressBar1.Visible = false;
    // Two lines, wrapped at the window's width: bytes, rate and time left
    // are wider than the window at the usual font.
    Label1.AutoSize = false;
    Label1.SetBounds(16, 92, 189, 32);
    Label1.Visible = false;
}

namespace {

// Kilobytes below a megabyte, megabytes with one decimal above.
UString SizeText(int64_t bytes) {
    char buf[32];
    if (bytes < 1024 * 1024)
        std::snprintf(buf, sizeof buf, "%lld KB", static_cast<long long>((bytes + 1023) / 1024));
    else
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return FromUtf8(buf);
}

UString DurationText(int64_t seconds) {
    char buf[32];
    if (seconds >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60),
                      static_cast<long long>(seconds % 60));
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return FromUtf8(buf);
}

} // namespace

UString ProgressText(int64_t received, int64_t expected, int64_t bytesPerSecond) {
    UString text = SizeText(received);
    if (expected >= 0)
        text += u" of " + SizeText(expected);
    if (bytesPerSecond <= 0)
        return text;
    text += u", " + SizeText(bytesPerSecond) + u"/s";
    if (expected >= received)
        text += u", " + DurationText((expected - received + bytesPerSecond - 1) / bytesPerSecond) +
                u" left";
    return text;
}

void TForm1::ShowProgress(const DownloadProgress& progress) {
    if (progress.received <= 0 || Handle() == 0)
        return;
    if (!FProgressShown) {
        FProgressShown = true;
        SetClientHeight(Handle(), 130);
        ProgressBar1.SetVisible(true);
        Label1.SetVisible(true);
    }
    if (FFlowStartMs < 0) {
        FFlowStartMs = progress.elapsedMs;
        FFlowStartBytes = progress.received;
    }
    // The rate over the whole flow so far: steadier than the last moment's,
    // and what the time left is best judged by.
    const int64_t ms = progress.elapsedMs - FFlowStartMs;
    const int64_t rate = ms >= 1000 ? (progress.received - FFlowStartBytes) * 1000 / ms : 0;
    if (progress.expected > 0)
        ProgressBar1.SetPosition(static_cast<int>(progress.received * 1000 / progress.expected));
    Label1.SetCaption(ProgressText(progress.received, progress.expected, rate));
}

void TForm1::HideProgress() {
    FFlowStartMs = -1;
    if (!FProgressShown)
        return;
    FProgressShown = false;
    ProgressBar1.SetVisible(false);
    Label1.SetVisible(false);
    ProgressBar1.SetPosition(0);
    SetClientHeight(Handle(), 72);
}

UString GetDownloadsPath() {
    UString path;
    if (!DownloadsFolderPath(path))
        throw Exception(u"Cannot get Downloads folder");
    return IncludeTrailingPathDelimiter(path);
}

namespace {

// Spaces (Unicode's space separators and the line and paragraph
// separators) and format characters (zero-width spaces and joiners,
// direction marks and embeddings, byte-order marks, soft hyphens and the
// like): what a text editor or a web page adds around a version without a
// trace on screen. Planes above the first are passed as whole code points.
bool IsInvisible(char32_t c) {
    if (c <= 0x20 || (c >= 0x7F && c <= 0xA0))
        return true;
    switch (c) {
    case 0xAD:
    case 0x061C:
    case 0x06DD:
    case 0x070F:
    case 0x08E2:
    case 0x1680:
    case 0x180E:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
    case 0x110BD:
    case 0x110CD:
    case 0xE0001:
        return true;
    default:
        break;
    }
    return (c >= 0x0600 && c <= 0x0605) || (c >= 0x0890 && c <= 0x0891) ||
           (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) ||
           (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0x13430 && c <= 0x1343F) ||
           (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
           (c >= 0xE0020 && c <= 0xE007F);
}

bool IsHigh(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLow(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}
char32_t Pair(char16_t high, char16_t low) {
    return 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (low - 0xDC00);
}

} // namespace

UString TrimInvisible(const UString& text) {
    size_t begin = 0, end = text.size();
    while (begin < end) {
        const bool pair = begin + 1 < end && IsHigh(text[begin]) && IsLow(text[begin + 1]);
        const char32_t c = pair ? Pair(text[begin], text[begin + 1]) : text[begin];
        if (!IsInvisible(c))
            break;
        begin += pair ? 2 : 1;
    }
    while (end > begin) {
        const bool pair = end - begin >= 2 && IsLow(text[end - 1]) && IsHigh(text[end - 2]);
        const char32_t c = pair ? Pair(text[end - 2], text[end - 1]) : text[end - 1];
        if (!IsInvisible(c))
            break;
        end -= pair ? 2 : 1;
    }
    return text.substr(begin, end - begin);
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
    return TrimInvisible(SL.Text());
}

bool IsVersionText(const UString& text) {
    if (text.empty() || text.size() > MaxVersionLength)
        return false;
    // Letters and digits of ASCII and four marks: what version numbers are
    // written with. Anything else (an error page, a captive portal's form, a
    // binary, a look-alike letter of another script, an invisible character
    // inside) would be shown in the question as if it were a version.
    for (const char16_t c : text) {
        const bool allowed = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') ||
                             (c >= u'a' && c <= u'z') || c == u'.' || c == u'+' || c == u'_' ||
                             c == u'-';
        if (!allowed)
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
    options.whileWaiting = [keepWindow = options.whileWaiting](const DownloadProgress& progress) {
        if (Form1 != nullptr)
            Form1->ShowProgress(progress);
        return keepWindow(progress);
    };
    const SignerRule rule = SignerRule::OfProgram(Application.ExeName(), PublisherKeys());
    options.accept = [&rule](void* file, const UString& path) {
        return IsWindowsProgram(file) && rule.Accepts(file, path);
    };
    const DownloadResult r = DownloadToFile(URL, FileName, options);
    if (r.cancelled)
        throw EUpdateCancelled();
    // A failure of this machine rather than of the download (the folder or
    // the file cannot be made or is not where it must be, the disk is full,
    // the earlier copy is open): the user is told the system's reason.
    if (r.stage == DownloadStage::Save)
        throw EFCreateError(FileName, r.osError);
    if (!r)
        throw Exception(u"Could not download update file");
}

std::vector<std::string> PublisherKeys() {
    std::vector<std::string> keys;
    // The build checks the list; should it still not read, a key that no
    // certificate has keeps the rule on and lets nothing pass.
    if (!SignerRule::ParseKeys(UPDATER_PUBLISHER_KEYS, keys))
        keys.assign(1, std::string(32, '\0'));
    return keys;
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
        {
            const TScopeExit progressGoes([this] { HideProgress(); });
            DownloadUpdate(UpdateBaseUrl + u"/program.exe", Sciezka);
        }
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
