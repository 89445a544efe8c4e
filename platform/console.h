#pragma once
// The console: whether a standard stream is an interactive terminal, so a
// command-line tool draws its progress bar only where someone watches it;
// how wide that terminal is; and raw bytes on standard output.
#include <cstdio>

namespace qv {

bool IsTerminal(std::FILE* stream);
// Columns of the terminal Stream shows on; 0 when unknown.
int TerminalColumns(std::FILE* stream);
// Bytes written to Stream reach it unchanged (no line-end translation).
void SetBinaryMode(std::FILE* stream);

} // namespace qv
