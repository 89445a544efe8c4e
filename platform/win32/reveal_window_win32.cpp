#include "platform/win32/reveal_window.h"

#include <windows.h>

namespace qv {

void RevealWindow(intptr_t handle) {
    const HWND hwnd = reinterpret_cast<HWND>(handle);
    if (hwnd == nullptr || IsWindowVisible(hwnd))
        return;
    ShowWindow(hwnd, SW_SHOWNORMAL);
    UpdateWindow(hwnd);
}

} // namespace qv
