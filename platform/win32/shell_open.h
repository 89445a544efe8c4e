#pragma once
// Starting a program or opening a document through the shell.
#include <cstdint>

#include "platform/text.h"

namespace qv {

// The shell's "open" verb on file with the given arguments and working folder
// (empty: none); showCmd is the Win32 show command (1: a normal window).
// Returns the shell's result (greater than 32 on success).
intptr_t ShellOpen(const UString& file, const UString& parameters, const UString& directory,
                   int showCmd);

} // namespace qv
