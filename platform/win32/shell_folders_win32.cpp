#include "platform/win32/shell_folders.h"

#include <windows.h>

#include <shlobj.h>

#include <vector>

namespace qv {

UString ShellFolderPath(int csidl, unsigned bufferChars) {
    // The shell writes up to MAX_PATH characters whatever it is told.
    std::vector<wchar_t> buf(bufferChars < MAX_PATH + 1 ? MAX_PATH + 1 : bufferChars, L'\0');
    SHGetSpecialFolderPathW(nullptr, buf.data(), csidl, FALSE);
    size_t n = 0;
    while (n < bufferChars && buf[n] != L'\0')
        ++n;
    return FromWide(std::wstring_view(buf.data(), n));
}

} // namespace qv
