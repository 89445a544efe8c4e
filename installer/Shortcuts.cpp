#include "installer/Shortcuts.h"

#include "installer/Settings.h"
#include "installer/ShellFolders.h"
#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/win32/registry.h"
#include "platform/win32/shell_link.h"

namespace qv {

namespace {

// The show command of every link: 0, not SW_SHOWNORMAL's 1. Links written by
// earlier installers carry the same value, and a reinstall keeps them alike.
constexpr int32_t kShowCommand = 0;

void LinkTo(const UString& linkFile, const UString& target) {
    CreateShortCut(linkFile, target, UString(), ExtractFilePath(target), kShowCommand, target, 0);
}

void RemoveIfPresent(const UString& file) {
    if (FileExists(file))
        RemoveFile(file); // a link that cannot go stays; the installation goes on
}

void DesktopLink() {
    const UString link = GetSpecialFolder(CSIDL_DESKTOP_FOLDER) + u"\\" + MyAppName + u".lnk";
    if (DesktopShortcut)
        LinkTo(link, AppPath + MyAppExeName);
    else
        RemoveIfPresent(link);
}

void StartMenuLinks() {
    const UString group =
        GetSpecialFolder(CSIDL_STARTMENU_FOLDER) + u"\\Programs\\" + MyAppName + u"\\";
    const UString programLink = group + MyAppName + u".lnk";
    const UString uninstallLink = group + u"uninstall.lnk";
    if (StartMenuShortcut) {
        ForceDirectories(group);
        LinkTo(programLink, AppPath + MyAppExeName);
        LinkTo(uninstallLink, AppPath + UninstallerFileName);
    } else {
        // The group folder itself stays, even when it is empty now.
        RemoveIfPresent(programLink);
        RemoveIfPresent(uninstallLink);
    }
}

} // namespace

void SkrotyClick() {
    if (!InstallSettingsPresent())
        return;
    // Without a name the links would be called ".lnk" and the Start-menu
    // group would be the Programs folder itself.
    if (!MyAppName.empty()) {
        DesktopLink();
        StartMenuLinks();
    }
    dodaj_do_rejestru();
}

void CreateShortCut(const UString& ShortCut, const UString& Application, const UString& Parameters,
                    const UString& WorkDir, int32_t SW_State, const UString& IconFile,
                    uint8_t IconIndex) {
    TShellLinkFields fields;
    fields.Path = Application;
    fields.Arguments = Parameters;
    fields.WorkingDirectory = WorkDir;
    fields.ShowCmd = SW_State;
    fields.IconLocation = IconFile;
    fields.IconIndex = IconIndex;
    SaveShellLink(ShortCut, fields);
}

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
    registry.WriteString(u"DisplayIcon", u"\"" + uninstaller + u"\",0");
    registry.WriteInteger(u"NoModify", 1);
    registry.WriteInteger(u"NoRepair", 1);
}

} // namespace qv
