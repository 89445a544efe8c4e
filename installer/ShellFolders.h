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

// The folder's path without a trailing backslash, not created when missing;
// empty when the shell cannot supply it.
UString GetSpecialFolder(int CSIDL);

} // namespace qv
