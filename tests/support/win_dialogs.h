#pragma once
// Finding and answering message boxes of a process from a test (Windows only).
#include <windows.h>

#include <string>
#include <vector>

namespace testsupport {

struct FoundDialog {
    HWND hwnd = nullptr;
    std::wstring caption;
    std::wstring text;                 // the static texts joined by "\n"
    std::vector<std::wstring> buttons; // button captions without "&"
    bool hasErrorIcon = false;         // an icon control is present
};

// Waits up to timeoutMs for a visible dialog (class #32770) of process pid
// (0: any process) and describes it.
bool WaitForDialog(DWORD pid, DWORD timeoutMs, FoundDialog& out);
// Clicks the button whose caption (without "&") equals label.
bool ClickButton(const FoundDialog& dlg, const std::wstring& label);

} // namespace testsupport
