#pragma once
// Shell folders the installer works with, by CSIDL number.
#include "platform/text.h"

namespace qv {

// The user's desktop, Start menu and roaming application data; Program Files
// (on a 64-bit system, the one of 32-bit programs for the 32-bit build).
constexpr int CSIDL_DESKTOP_FOLDER = 0;
constexpr int CSIDL_STARTMENU_FOLDER = 11;
constexpr int CSIDL_APPDATA_FOLDER = 26;
constexpr int CSIDL_PROGRAMFILES_FOLDER = 38;
// The Windows folder, System32, the 32-bit system folder and Program Files
// of 32-bit programs on a 64-bit system.
constexpr int CSIDL_WINDOWS_FOLDER = 36;
constexpr int CSIDL_SYSTEM_FOLDER = 37;
constexpr int CSIDL_SYSTEMX86_FOLDER = 41;
constexpr int CSIDL_PROGRAMFILESX86_FOLDER = 42;

// The folder's path without a trailing backslash, not created when missing;
// empty when the shell cannot supply it.
UString GetSpecialFolder(int CSIDL);

} // namespace qv
