// A small program for the tests of closing programs. Modes:
//   window   a visible window; closes on WM_CLOSE (exit code 0)
//   stubborn a visible window that ignores WM_CLOSE
//   hidden   only a hidden window; would close on WM_CLOSE (exit code 0)
//   self     a visible window, then closes the programs of its own folder
//            with the calling process among them; exit code 0 when it survives
// The second argument names an event set once the window exists.
// The 32-bit build of the tests also builds it as a 64-bit program, without
// the installer's code and so without the mode self.
#include <windows.h>

#include <cstring>
#include <string>

#ifndef QV_CLOSE_HELPER_WINDOW_ONLY
#include "installer/CloseProcesses.h"
#endif

namespace {

bool g_stubborn = false;

LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_CLOSE && g_stubborn)
        return 0;
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

#ifndef QV_CLOSE_HELPER_WINDOW_ONLY
std::wstring OwnFolder() {
    wchar_t buf[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    std::wstring p(buf, n);
    return p.substr(0, p.find_last_of(L'\\') + 1);
}
#endif

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    g_stubborn = mode == "stubborn";
    WNDCLASSW wc{};
    wc.lpfnWndProc = WndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QvCloseHelper";
    RegisterClassW(&wc);
    const DWORD style = WS_OVERLAPPEDWINDOW | (mode == "hidden" ? 0 : WS_VISIBLE);
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"close helper", style, 10, 10, 200, 100,
                                nullptr, nullptr, wc.hInstance, nullptr);
    if (hwnd == nullptr)
        return 3;
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
    if (ready != nullptr) {
        SetEvent(ready);
        CloseHandle(ready);
    }
#ifndef QV_CLOSE_HELPER_WINDOW_ONLY
    if (mode == "self") {
        qv::CloseProcessesInFolder(qv::FromWide(OwnFolder()), qv::cmGracefulThenKill, 3000);
        return 0;
    }
#endif
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
