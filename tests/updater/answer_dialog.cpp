// Test helper run under Wine beside the Updater: waits for a message box of
// any process, prints what it shows and clicks one of its buttons.
//
//   answer_dialog.exe EXE BUTTON TIMEOUT_MS [TEXT]
//       waits for a message box of a process running EXE (file name) and
//       clicks BUTTON ("-": only describes it); with TEXT, only a box showing
//       that text (when several processes run EXE)
//   answer_dialog.exe --window CLASS TITLE TIMEOUT_MS
//       waits for a top-level window of CLASS showing TITLE and closes it.
//   answer_dialog.exe --move-and-close EXE TITLE TIMEOUT_MS
//       waits for a visible top-level window TITLE of the process running
//       EXE, checks that it answers, moves it and closes it (WM_CLOSE);
//       prints responsive=0|1 and moved=0|1.
//   answer_dialog.exe --progress EXE TITLE TIMEOUT_MS [BUTTON]
//       waits until the visible window TITLE of the process running EXE shows
//       a progress bar past 0 and a label, prints label= and position=, then
//       clicks BUTTON of that window when given.
//   answer_dialog.exe --trust|--untrust CERT
//       adds the certificate in the DER file CERT to the machine's trusted
//       roots, or takes it away again.
//   answer_dialog.exe --squat NAME MS
//       holds a mutex called NAME for MS milliseconds, as a program that
//       squats another's name would; prints "held" once it holds it.
//   answer_dialog.exe --hold PATH MS
//       keeps the file PATH open (others may only read it) for MS
//       milliseconds, as a program that runs it would; prints "held" once
//       it is open.
//
// Output (UTF-8, one item a line): caption=, text=, buttons= (joined by |),
// icon=0|1 (a visible icon), rect=left,top,right,bottom. Exit code 0 when
// the dialog (or window) was found and the button clicked, 2 otherwise.
#include <windows.h>

#include <commctrl.h>
#include <tlhelp32.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tests/support/win_dialogs.h"

namespace {

std::string Utf8(const std::wstring& s) {
    return qv::ToUtf8(qv::FromWide(s));
}

bool HasVisibleIcon(HWND dialog) {
    bool found = false;
    EnumChildWindows(
        dialog,
        [](HWND h, LPARAM lp) CALLBACK -> BOOL {
            wchar_t cls[32] = {};
            GetClassNameW(h, cls, 32);
            if (std::wstring(cls) == L"Static" && IsWindowVisible(h) &&
                (GetWindowLongW(h, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
                SendMessageW(h, STM_GETICON, 0, 0) != 0)
                *reinterpret_cast<bool*>(lp) = true;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

struct WindowSearch {
    std::wstring cls;
    std::wstring title;
    HWND found = nullptr;
};

int WaitForWindow(const std::wstring& cls, const std::wstring& title, DWORD timeout) {
    const DWORD start = GetTickCount();
    for (;;) {
        WindowSearch s{cls, title};
        EnumWindows(
            [](HWND h, LPARAM lp) CALLBACK -> BOOL {
                auto* s = reinterpret_cast<WindowSearch*>(lp);
                wchar_t c[64] = {}, t[512] = {};
                GetClassNameW(h, c, 64);
                GetWindowTextW(h, t, 512);
                if (s->cls == c && s->title == t) {
                    s->found = h;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&s));
        if (s.found != nullptr) {
            std::printf("title=%s\n", Utf8(title).c_str());
            PostMessageW(s.found, WM_CLOSE, 0, 0);
            return 0;
        }
        if (GetTickCount() - start > timeout)
            return 2;
        Sleep(50);
    }
}

// The ids of the running processes whose image file name is exe (any case).
std::vector<DWORD> ProcessesOf(const std::wstring& exe) {
    std::vector<DWORD> found;
    const HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
        if (lstrcmpiW(e.szExeFile, exe.c_str()) == 0)
            found.push_back(e.th32ProcessID);
    CloseHandle(snap);
    return found;
}

// A box showing text of any process running exe.
bool WaitForDialogWithText(const std::wstring& exe, const std::wstring& text, DWORD timeout,
                           testsupport::FoundDialog& out) {
    const DWORD start = GetTickCount();
    for (;;) {
        for (const DWORD pid : ProcessesOf(exe)) {
            testsupport::FoundDialog d;
            if (testsupport::WaitForDialog(pid, 50, d) && d.text == text) {
                out = d;
                return true;
            }
        }
        if (GetTickCount() - start > timeout)
            return false;
        Sleep(50);
    }
}

// Tells the test that the object is held, keeps it for Ms, then lets it go.
int HoldFor(HANDLE h, DWORD ms) {
    std::printf("held\n");
    std::fflush(stdout);
    Sleep(ms);
    CloseHandle(h);
    return 0;
}

int Squat(const std::wstring& name, DWORD ms) {
    const HANDLE h = CreateMutexW(nullptr, TRUE, name.c_str());
    return h == nullptr ? 2 : HoldFor(h, ms);
}

// The id of a running process whose image file name is exe (any case).
DWORD FindProcess(const std::wstring& exe, DWORD timeout) {
    const DWORD start = GetTickCount();
    for (;;) {
        const HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snap != INVALID_HANDLE_VALUE) {
            PROCESSENTRY32W e{};
            e.dwSize = sizeof e;
            DWORD pid = 0;
            for (BOOL ok = Process32FirstW(snap, &e); ok && pid == 0; ok = Process32NextW(snap, &e))
                if (lstrcmpiW(e.szExeFile, exe.c_str()) == 0)
                    pid = e.th32ProcessID;
            CloseHandle(snap);
            if (pid != 0)
                return pid;
        }
        if (GetTickCount() - start > timeout)
            return 0;
        Sleep(50);
    }
}

struct ProcessWindow {
    DWORD pid;
    std::wstring title;
    HWND found = nullptr;
};

// The visible top-level window of the process with the title, if shown.
void FindWindowOf(ProcessWindow& w) {
    EnumWindows(
        [](HWND h, LPARAM lp) CALLBACK -> BOOL {
            auto* w = reinterpret_cast<ProcessWindow*>(lp);
            DWORD owner = 0;
            GetWindowThreadProcessId(h, &owner);
            wchar_t t[256] = {};
            GetWindowTextW(h, t, 256);
            if (owner == w->pid && IsWindowVisible(h) && w->title == t) {
                w->found = h;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&w));
}

int MoveAndClose(const std::wstring& exe, const std::wstring& title, DWORD timeout) {
    const DWORD start = GetTickCount();
    const DWORD pid = FindProcess(exe, timeout);
    if (pid == 0)
        return 2;
    ProcessWindow w{pid, title};
    while (w.found == nullptr) {
        FindWindowOf(w);
        if (w.found == nullptr) {
            if (GetTickCount() - start > timeout)
                return 2;
            Sleep(50);
        }
    }
    DWORD_PTR ignored = 0;
    const bool responsive =
        SendMessageTimeoutW(w.found, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &ignored) != 0;
    RECT before{}, after{};
    GetWindowRect(w.found, &before);
    SetWindowPos(w.found, nullptr, before.left + 37, before.top + 23, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    GetWindowRect(w.found, &after);
    const bool moved = after.left == before.left + 37 && after.top == before.top + 23;
    std::printf("responsive=%d\nmoved=%d\n", responsive ? 1 : 0, moved ? 1 : 0);
    std::fflush(stdout);
    PostMessageW(w.found, WM_CLOSE, 0, 0);
    return responsive && moved ? 0 : 2;
}

struct ProgressView {
    std::wstring label;
    int position = -1;
    HWND button = nullptr;
    std::wstring buttonText;
};

int WatchProgress(const std::wstring& exe, const std::wstring& title, DWORD timeout,
                  const std::wstring& button) {
    const DWORD start = GetTickCount();
    const DWORD pid = FindProcess(exe, timeout);
    if (pid == 0)
        return 2;
    for (;;) {
        ProcessWindow w{pid, title};
        FindWindowOf(w);
        ProgressView v;
        v.buttonText = button;
        if (w.found != nullptr)
            EnumChildWindows(
                w.found,
                [](HWND h, LPARAM lp) CALLBACK -> BOOL {
                    auto* v = reinterpret_cast<ProgressView*>(lp);
                    if (!IsWindowVisible(h))
                        return TRUE;
                    wchar_t cls[64] = {}, text[256] = {};
                    GetClassNameW(h, cls, 64);
                    GetWindowTextW(h, text, 256);
                    if (lstrcmpiW(cls, L"msctls_progress32") == 0)
                        v->position = static_cast<int>(SendMessageW(h, PBM_GETPOS, 0, 0));
                    else if (lstrcmpiW(cls, L"Static") == 0)
                        v->label = text;
                    else if (lstrcmpiW(cls, L"Button") == 0 && v->buttonText == text)
                        v->button = h;
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&v));
        if (v.position > 0 && !v.label.empty()) {
            std::printf("label=%s\nposition=%d\n", Utf8(v.label).c_str(), v.position);
            std::fflush(stdout);
            if (button.empty())
                return 0;
            if (v.button == nullptr)
                return 2;
            PostMessageW(v.button, BM_CLICK, 0, 0);
            return 0;
        }
        if (GetTickCount() - start > timeout)
            return 2;
        Sleep(100);
    }
}

int Trust(const std::wstring& path, bool trust) {
    const HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return 2;
    BYTE der[8192];
    DWORD n = 0;
    const BOOL read = ReadFile(f, der, sizeof der, &n, nullptr);
    CloseHandle(f);
    if (!read)
        return 2;
    const HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (store == nullptr)
        return 2;
    bool done = false;
    if (trust) {
        done = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, n,
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != 0;
    } else if (PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der, n)) {
        PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                          CERT_FIND_EXISTING, cert, nullptr);
        done = found == nullptr || CertDeleteCertificateFromStore(found) != 0;
        CertFreeCertificateContext(cert);
    }
    CertCloseStore(store, 0);
    return done ? 0 : 2;
}

int Hold(const std::wstring& path, DWORD ms) {
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? 2 : HoldFor(h, ms);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 5 && std::wstring(argv[1]) == L"--window")
        return WaitForWindow(argv[2], argv[3], static_cast<DWORD>(_wtoi(argv[4])));
    if (argc == 5 && std::wstring(argv[1]) == L"--move-and-close")
        return MoveAndClose(argv[2], argv[3], static_cast<DWORD>(_wtoi(argv[4])));
    if (argc == 4 && std::wstring(argv[1]) == L"--hold")
        return Hold(argv[2], static_cast<DWORD>(_wtoi(argv[3])));
    if ((argc == 5 || argc == 6) && std::wstring(argv[1]) == L"--progress")
        return WatchProgress(argv[2], argv[3], static_cast<DWORD>(_wtoi(argv[4])),
                             argc == 6 ? argv[5] : L"");
    if (argc == 3 && (std::wstring(argv[1]) == L"--trust" || std::wstring(argv[1]) == L"--untrust"))
        return Trust(argv[2], std::wstring(argv[1]) == L"--trust");
    if (argc == 4 && std::wstring(argv[1]) == L"--squat")
        return Squat(argv[2], static_cast<DWORD>(_wtoi(argv[3])));
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: answer_dialog EXE BUTTON TIMEOUT_MS\n");
        return 1;
    }
    const std::wstring button = argv[2];
    const DWORD timeout = static_cast<DWORD>(_wtoi(argv[3]));
    // Only this program's boxes: other tests may show theirs meanwhile.
    testsupport::FoundDialog d;
    if (argc == 5) {
        if (!WaitForDialogWithText(argv[1], argv[4], timeout, d))
            return 2;
    } else {
        const DWORD pid = FindProcess(argv[1], timeout);
        if (pid == 0 || !testsupport::WaitForDialog(pid, timeout, d))
            return 2;
    }
    RECT r{};
    GetWindowRect(d.hwnd, &r);
    std::string buttons;
    for (const auto& b : d.buttons)
        buttons += (buttons.empty() ? "" : "|") + Utf8(b);
    std::printf("caption=%s\ntext=%s\nbuttons=%s\nicon=%d\nrect=%ld,%ld,%ld,%ld\n",
                Utf8(d.caption).c_str(), Utf8(d.text).c_str(), buttons.c_str(),
                HasVisibleIcon(d.hwnd) ? 1 : 0, r.left, r.top, r.right, r.bottom);
    std::fflush(stdout);
    if (button == L"-")
        return 0;
    return testsupport::ClickButton(d, button) ? 0 : 2;
}
