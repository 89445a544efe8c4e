#pragma once
// Asking for a password on the terminal, without echoing what is typed.
#include <string>

#include "platform/text.h"

namespace qv {

// Shows Prompt on the standard error stream and reads one line from the
// standard input with echo off; the line comes back in the ANSI code page,
// as passwords are stored. False when the standard input is not a terminal
// or ends before a line.
bool ReadTerminalPassword(const UString& prompt, std::string& password);

} // namespace qv
