// The demo application that the demo installer puts in place: a window that
// says what it is. The same program, built under another name, stands in for
// the uninstaller that the authoring tool ships.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
#ifdef DEMO_UNINSTALLER
    MessageBoxW(nullptr, L"The uninstaller of the demo removes nothing.", L"Quorvane Demo", MB_OK);
#else
    MessageBoxW(nullptr, L"Quorvane Demo is installed.", L"Quorvane Demo", MB_OK);
#endif
    return 0;
}
