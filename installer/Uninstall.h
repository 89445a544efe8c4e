#pragma once
// Registering the installation in the system's list of installed programs.
#include <cstdint>

#include "platform/text.h"
#include "platform/win32/registry.h"

namespace qv {

// Registry access of the uninstall entry: write (standard write, set value,
// create sub-key) in the 64-bit view, so a 32-bit installer lands in the
// same list as 64-bit ones.
constexpr uint32_t UninstallKeyAccess = KEY_RIGHT_WRITE | KEY_RIGHT_WOW64_64KEY;
constexpr const char16_t* UninstallKeyBase =
    u"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr const char16_t* UninstallerFileName = u"unins000.exe";

// Writes the uninstall entry of AppAssocName under HKEY_LOCAL_MACHINE: the
// seven values in their order. An empty AppAssocName writes nothing (the
// values would land on the list's own key). Raises the OS error when the key
// cannot be opened or created, ERegistryException when a value cannot be set.
void dodaj_do_rejestru();

// The values dodaj_do_rejestru writes, in its order.
constexpr const char16_t* UninstallValueNames[] = {
    u"DisplayName", u"DisplayVersion", u"InstallLocation", u"UninstallString",
    u"DisplayIcon", u"NoModify",       u"NoRepair"};

} // namespace qv
