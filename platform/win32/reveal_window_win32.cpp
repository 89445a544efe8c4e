/*
 * Both functions take a form's handle as an integer and do nothing for a null one: RevealWindow
 * shows a hidden window normally and repaints it, SetClientHeight resizes the window to a scaled
 * client height.
 */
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

void SetClientHeight(intptr_t handle, int height) {
    const HWND hwnd = reinterpret_cast<HWND>(handle);
    if (hwnd == nullptr)
        return;
    int dpi = 96;
    if (const HDC screen = GetDC(nullptr); screen != nullptr) {
        dpi = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
    }
    RECT client{}, frame{};
    GetClientRect(hwnd, &client);
    GetWindowRect(hwnd, &frame);
    const int wanted = MulDiv(height, dpi > 0 ? dpi : 96, 96);
    // Frame height less client height is the title bar and borders: at 144 dpi a height of 200
    // becomes 300, and with 39 pixels of frame the window is set 339 high.
    const int extra = (frame.bottom - frame.top) - (client.bottom - client.top);
    SetWindowPos(hwnd, nullptr, 0, 0, frame.right - frame.left, wanted + extra,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace qv
