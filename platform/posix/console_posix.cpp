// POSIX side of the console.
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/console.h"

namespace qv {

bool IsTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) != 0;
}

int TerminalColumns(std::FILE* stream) {
    winsize ws{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &ws) != 0)
        return 0;
    return ws.ws_col;
}

void SetBinaryMode(std::FILE*) {
    // POSIX streams never translate line ends.
}

} // namespace qv
