#pragma once
// The installer's settings: the file "ustawienia9687.qvn" that the authoring
// tool puts into the archive, read once by the staging pass into the
// variables below, which keep their values for the whole run.
#include <string_view>

#include "platform/text.h"

namespace qv {

// [define]
extern UString MyAppName;             // label; name of the links and of the Start-menu folder
extern UString MyAppVersion;          // label; uninstall "DisplayVersion"
extern UString MyAppPublisher;        // not used by the installer
extern UString MyAppExeName;          // program the links start, joined directly to AppPath
extern UString AppPath;               // installation folder, or exactly "Program Files"
extern UString AppAssocName;          // folder under Program Files; uninstall key and "DisplayName"
extern bool ChangesAssociations;      // not used by the installer
extern bool AllowTheApplicationToRun; // not used by the installer
extern bool DesktopShortcut;          // create the desktop link, otherwise remove it
extern bool StartMenuShortcut;        // create the Start-menu links, otherwise remove them
extern bool TaskbarShortcut;          // not used by the installer
// [license file], [image file]: not used by the installer
extern UString License_file;
extern UString Image_file;

// Reads FileName into the variables above (a missing file or an empty name,
// section or key gives empty text or false) and returns the label text,
// "Instalacja " + MyAppName + " (" + MyAppVersion + ")".
UString odczytaj_ustawienia(const UString& fileName);
// The same from the settings file's bytes (FileName only names them).
UString odczytaj_ustawienia(const UString& fileName, std::string_view bytes);

// Whether the settings name an installation at all: AppAssocName and AppPath
// (after the install pass has resolved "Program Files") both non-empty.
// Without them the install pass must not close, extract, link or register
// anything: it would act on Program Files itself, on links named ".lnk" and
// on the uninstall list's own key.
bool InstallSettingsPresent();

} // namespace qv
