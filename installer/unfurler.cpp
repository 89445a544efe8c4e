// Program entry of the installer stub.
#include <windows.h>

#include "installer/uMain.h"
#include "platform/win32/dll_search.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Before any later step loads a library.
    qv::RestrictDllSearchToSystem32();
    qv::Application.Initialize();
    // Creating the form runs the staging pass, and its first activation runs the install pass.
    qv::Application.CreateForm<qv::TForm1>();
    qv::Application.Run();
    return 0;
}
