/*
 * Finds a process's message box by walking the top-level windows, describes it from its child
 * controls, and clicks one of its buttons by caption. WaitForDialog polls every 50 ms: FindTop
 * stops at the first visible window of class #32770 that belongs to the given process, and
 * Describe collects button captions, static texts and whether an icon control exists. ClickButton
 * matches captions with their ampersands removed, the same form Describe records.
 */
#include "tests/support/win_dialogs.h"

namespace testsupport {

namespace {

std::wstring ClassOf(HWND h) {
    wchar_t cls[64] = {};
    GetClassNameW(h, cls, 64);
    return cls;
}

std::wstring TextOf(HWND h) {
    const int n = GetWindowTextLengthW(h);
    // One extra character makes room for the terminating null that GetWindowTextW writes; the
    // resize then drops it. A window with no text gives an empty string.
    std::wstring s(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(h, s.data(), n + 1);
    s.resize(static_cast<size_t>(n));
    return s;
}

std::wstring WithoutAmpersand(std::wstring s) {
    std::wstring out;
    for (wchar_t c : s)
        if (c != L'&')
            out.push_back(c);
    return out;
}

struct Search {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK FindTop(HWND h, LPARAM lp) {
    auto* s = reinterpret_cast<Search*>(lp);
    if (!IsWindowVisible(h) || ClassOf(h) != L"#32770")
        return TRUE;
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (s->pid != 0 && pid != s->pid)
        return TRUE;
    s->found = h;
    // Returning FALSE ends EnumWindows at the first match.
    return FALSE;
}

BOOL CALLBACK Describe(HWND h, LPARAM lp) {
    auto* d = reinterpret_cast<FoundDialog*>(lp);
    const std::wstring cls = ClassOf(h);
    if (cls == L"Button") {
        if (IsWindowVisible(h))
            d->buttons.push_back(WithoutAmpersand(TextOf(h)));
    } else if (cls == L"Static") {
        const LONG style = GetWindowLongW(h, GWL_STYLE);
        // Any icon control counts as the error icon, whatever icon it shows; every other static
        // control with text adds a line to the message.
        if ((style & SS_TYPEMASK) == SS_ICON) {
            d->hasErrorIcon = true;
        } else {
            const std::wstring t = TextOf(h);
            if (!t.empty()) {
                if (!d->text.empty())
                    d->text += L"\n";
                d->text += t;
            }
        }
    }
    return TRUE;
}

} // namespace

bool WaitForDialog(DWORD pid, DWORD timeoutMs, FoundDialog& out) {
    const DWORD start = GetTickCount();
    for (;;) {
        Search s{pid, nullptr};
        EnumWindows(FindTop, reinterpret_cast<LPARAM>(&s));
        if (s.found != nullptr) {
            out = FoundDialog{};
            out.hwnd = s.found;
            out.caption = TextOf(s.found);
            EnumChildWindows(s.found, Describe, reinterpret_cast<LPARAM>(&out));
            // A dialog whose buttons do not exist yet is searched again on the next poll, so a
            // true result always comes with buttons.
            if (!out.buttons.empty())
                return true;
        }
        // Unsigned subtraction keeps the elapsed time right even when the tick count wraps around.
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(50);
    }
}

bool ClickButton(const FoundDialog& dlg, const std::wstring& label) {
    struct Find {
        std::wstring label;
        HWND button;
    } f{label, nullptr};
    EnumChildWindows(
        dlg.hwnd,
        [](HWND h, LPARAM lp) CALLBACK -> BOOL {
            auto* f = reinterpret_cast<Find*>(lp);
            if (ClassOf(h) == L"Button" && WithoutAmpersand(TextOf(h)) == f->label) {
                f->button = h;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&f));
    if (f.button == nullptr)
        return false;
    SetForegroundWindow(dlg.hwnd);
    SendMessageW(f.button, BM_CLICK, 0, 0);
    return true;
}

} // namespace testsupport
