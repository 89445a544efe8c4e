/*
 * Writes this installation's entry in the machine's list of installed programs, pointing at the
 * uninstaller inside the installation folder.
 */
#include "installer/Uninstall.h"

#include "installer/Settings.h"
#include "platform/exceptions.h"
#include "platform/win32/registry.h"

namespace qv {

void dodaj_do_rejestru() {
    if (AppAssocName.empty())
        return;
    const UString key = UninstallKeyBase + AppAssocName;
    const UString uninstaller = AppPath + UninstallerFileName;
    TRegistry registry(UninstallKeyAccess);
    registry.SetRootKey(TRootKey::LocalMachine);
    if (!registry.OpenKey(key, true))
        RaiseLastOSError();
    registry.WriteString(u"DisplayName", AppAssocName);
    registry.WriteString(u"DisplayVersion", MyAppVersion);
    registry.WriteString(u"InstallLocation", AppPath);
    registry.WriteString(u"UninstallString", u"\"" + uninstaller + u"\"");
    // The ",0" picks the uninstaller's first icon.
    registry.WriteString(u"DisplayIcon", u"\"" + uninstaller + u"\",0");
    registry.WriteInteger(u"NoModify", 1);
    registry.WriteInteger(u"NoRepair", 1);
}

} // namespace qv
