// Program entry of the Updater: one form, shown once; showing it runs the
// update check, after which the program ends.
#include <windows.h>

#include <exception>

#include "platform/dialogs.h"
#include "platform/win32/dll_search.h"
#include "platform/win32/single_instance.h"
#include "platform/win32/window.h"
#include "updater/glowny.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    qv::RestrictDllSearchToSystem32();
    // A second Updater started while one runs (a double click, a scheduled
    // start) would check, download and open the file manager again: it says
    // so and ends. A name someone else took is no second Updater.
    const qv::InstanceCheck instance = qv::ClaimSingleInstance(L"Quorvane.Updater");
    using qv::Application;
    try {
        Application.Initialize();
        if (instance.anotherRuns) {
            qv::MessageDlg(u"The Updater is already running.", qv::mtCustom, {qv::mbOK});
            return 0;
        }
        Application.MainFormOnTaskBar = true;
        Form1 = Application.CreateForm<TForm1>();
        Application.Run();
    } catch (const std::exception& e) {
        Application.ShowException(e);
        return 1;
    }
    return 0;
}
