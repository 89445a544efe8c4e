#pragma once
// Shell special folders by their CSIDL number.
#include "platform/text.h"

namespace qv {

// The shell's path of the folder (without creating it), asked for into a
// buffer of BufferChars characters and taken up to the first NUL; empty when
// the shell cannot supply it. The shell's result is not otherwise checked.
UString ShellFolderPath(int csidl, unsigned bufferChars);

} // namespace qv
