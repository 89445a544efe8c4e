#include "installer/Shortcuts.h"

#include "installer/Settings.h"
#include "installer/ShellFolders.h"
#include "installer/Uninstall.h"
#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/win32/shell_link.h"

namespace qv {

namespace {

// The show command of every link: 0, not SW_SHOWNORMAL's 1. Links written by
// earlier installers carry the same value, and a reinstall keeps them alike.
constexpr int32_t kShowCommand = 0;

// A link's working folder: the target up to and including its last
// backslash or colon. A "/" in the program's name (as in "bin/app.exe") does
// not end the folder: the links have always been made this way.
UString FolderPart(const UString& path) {
    const auto end = path.find_last_of(u"\\:");
    return end == UString::npos ? UString() : path.substr(0, end + 1);
}

void LinkTo(const UString& linkFile, const UString& target) {
    CreateShortCut(linkFile, target, UString(), FolderPart(target), kShowCommand, target, 0);
}

void RemoveIfPresent(const UString& file) {
    if (FileExists(file))
        RemoveFile(file); // a link that cannot go stays; the installation goes on
}

// The shell link object keeps each path in MAX_PATH characters and cuts or
// drops a longer one without a word; such a link is refused instead.
constexpr size_t kLinkPathLimit = 260;

void CheckLinkPath(const UString& path) {
    if (path.size() >= kLinkPathLimit)
        throw Exception(u"Ścieżka jest za długa dla skrótu: " + path);
}

UString DesktopLinkFile() {
    const UString desktop = GetSpecialFolder(CSIDL_DESKTOP_FOLDER);
    return desktop.empty() ? UString() : desktop + u"\\" + MyAppName + u".lnk";
}

// The Start-menu group, with its trailing backslash.
UString StartMenuGroupFolder() {
    const UString startMenu = GetSpecialFolder(CSIDL_STARTMENU_FOLDER);
    return startMenu.empty() ? UString() : startMenu + u"\\Programs\\" + MyAppName + u"\\";
}

// Without the shell folder a link would land at the root of the current
// drive, so that link is left alone.
void DesktopLink() {
    const UString link = DesktopLinkFile();
    if (link.empty())
        return;
    if (DesktopShortcut)
        LinkTo(link, AppPath + MyAppExeName);
    else
        RemoveIfPresent(link);
}

void StartMenuLinks() {
    const UString group = StartMenuGroupFolder();
    if (group.empty())
        return;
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

TLinkFiles LinkFiles() {
    TLinkFiles links;
    if (!InstallSettingsPresent() || MyAppName.empty())
        return links;
    const UString desktop = DesktopLinkFile();
    if (!desktop.empty())
        links.Files.push_back(desktop);
    links.Group = StartMenuGroupFolder();
    if (!links.Group.empty()) {
        links.Files.push_back(links.Group + MyAppName + u".lnk");
        links.Files.push_back(links.Group + u"uninstall.lnk");
    }
    return links;
}

void CreateShortCut(const UString& ShortCut, const UString& Application, const UString& Parameters,
                    const UString& WorkDir, int32_t SW_State, const UString& IconFile,
                    uint8_t IconIndex) {
    for (const UString* path : {&ShortCut, &Application, &WorkDir, &IconFile})
        CheckLinkPath(*path);
    TShellLinkFields fields;
    fields.Path = Application;
    fields.Arguments = Parameters;
    fields.WorkingDirectory = WorkDir;
    fields.ShowCmd = SW_State;
    fields.IconLocation = IconFile;
    fields.IconIndex = IconIndex;
    SaveShellLink(ShortCut, fields);
}

} // namespace qv
