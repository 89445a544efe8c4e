// Windows side of the console.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/console.h"

namespace qv {

bool IsTerminal(std::FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

// Width of the visible window, not the buffer; for example Left 0 and Right 119 give 120. Gives 0
// when the stream is no console or the query fails.
int TerminalColumns(std::FILE* stream) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

// Flushes first, so text already buffered in text mode is written before the mode changes.
void SetBinaryMode(std::FILE* stream) {
    std::fflush(stream);
    _setmode(_fileno(stream), _O_BINARY);
}

} // namespace qv
