#pragma once
// Shell special folders by their CSIDL number.
#include "platform/text.h"

namespace qv {

// The shell's path of the folder (without creating it), asked for into a
// buffer of BufferChars characters and taken up to the first NUL; empty when
// the shell cannot supply it. The shell's result is not otherwise checked.
UString ShellFolderPath(int csidl, unsigned bufferChars);

// The Program Files folder of 64-bit programs, also when asked by a 32-bit
// program (which the shell shows the 32-bit one); empty on a 32-bit system.
UString ProgramFiles64Path();

} // namespace qv
