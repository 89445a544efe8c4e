// Program entry of the installer stub.
#include <windows.h>

#include "installer/uMain.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    qv::Application.Initialize();
    qv::Application.CreateForm<qv::TForm1>();
    qv::Application.Run();
    return 0;
}
