#pragma once
// Shell folders the installer works with, by CSIDL number.
#include "platform/text.h"

namespace qv {

constexpr int CSIDL_DESKTOP_FOLDER = 0;  // the user's desktop
constexpr int CSIDL_STARTMENU_FOLDER = 11; // the user's Start menu
constexpr int CSIDL_APPDATA_FOLDER = 26;   // the user's roaming application data
constexpr int CSIDL_PROGRAMFILES_FOLDER = 38; // Program Files (of 32-bit programs in the 32-bit build)

// The folder's path without a trailing backslash, not created when missing;
// empty when the shell cannot supply it.
UString GetSpecialFolder(int CSIDL);

} // namespace qv
