/*
 * Reads the installer's settings file into the globals declared in Settings.h, from a file name or
 * from its bytes. Both overloads hand a TIniFile to ReadSettings, which parks it in SettingsIni so
 * that ReadFlag can reach it, fills every variable, and releases the reader when it returns.
 */
#include "installer/Settings.h"

#include <memory>

#include "platform/profile.h"
#include "platform/scope_exit.h"

namespace qv {

UString MyAppName;
UString MyAppVersion;
UString MyAppPublisher;
UString MyAppExeName;
UString AppPath;
UString AppAssocName;
bool ChangesAssociations = false;
bool AllowTheApplicationToRun = false;
bool DesktopShortcut = false;
bool StartMenuShortcut = false;
bool TaskbarShortcut = false;
UString License_file;
UString Image_file;

namespace {

// The reader while the file is being read; released when reading ends.
std::unique_ptr<TIniFile> SettingsIni;

// A flag is true only when its value reads exactly 1: a missing key gives the default 0, and 2
// also gives false. It needs SettingsIni set, so it may be called only from within ReadSettings.
bool ReadFlag(const char16_t* key) {
    return SettingsIni->ReadInteger(u"define", key, 0) == 1;
}

} // namespace

namespace {

UString ReadSettings(std::unique_ptr<TIniFile> ini) {
    SettingsIni = std::move(ini);
    // The release runs on every exit, a throwing read included, so the reader never outlives the
    // call.
    const TScopeExit release([] { SettingsIni.reset(); });

    MyAppName = SettingsIni->ReadString(u"define", u"MyAppName", UString());
    MyAppVersion = SettingsIni->ReadString(u"define", u"MyAppVersion", UString());
    // With name "Edytor" and version "2.1" this gives "Instalacja Edytor (2.1)".
    const UString label = u"Instalacja " + MyAppName + u" (" + MyAppVersion + u")";

    MyAppPublisher = SettingsIni->ReadString(u"define", u"MyAppPublisher", UString());
    MyAppExeName = SettingsIni->ReadString(u"define", u"MyAppExeName", UString());
    AppPath = SettingsIni->ReadString(u"define", u"AppPath", UString());
    AppAssocName = SettingsIni->ReadString(u"define", u"AppAssocName", UString());

    ChangesAssociations = ReadFlag(u"ChangesAssociations");
    AllowTheApplicationToRun = ReadFlag(u"AllowTheApplicationToRun");
    DesktopShortcut = ReadFlag(u"DesktopShortcut");
    StartMenuShortcut = ReadFlag(u"StartMenuShortcut");
    TaskbarShortcut = ReadFlag(u"TaskbarShortcut");

    License_file = SettingsIni->ReadString(u"license file", u"License_file", UString());
    Image_file = SettingsIni->ReadString(u"image file", u"Image_file", UString());
    return label;
}

} // namespace

UString odczytaj_ustawienia(const UString& fileName) {
    return ReadSettings(std::make_unique<TIniFile>(fileName));
}

UString odczytaj_ustawienia(const UString& fileName, std::string_view bytes) {
    return ReadSettings(std::make_unique<TIniFile>(fileName, bytes));
}

bool InstallSettingsPresent() {
    return !AppAssocName.empty() && !AppPath.empty();
}

} // namespace qv
