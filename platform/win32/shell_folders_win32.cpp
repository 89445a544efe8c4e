/*
 * Reads shell folder paths: one through SHGetSpecialFolderPathW, the 64-bit Program Files folder
 * from the registry's 64-bit view.
 */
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
    // The text stops at bufferChars even in a larger buffer: with bufferChars 10, a 30-character
    // path is cut to its first 10.
    while (n < bufferChars && buf[n] != L'\0')
        ++n;
    return FromWide(std::wstring_view(buf.data(), n));
}

UString ProgramFiles64Path() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return UString();
    wchar_t buf[MAX_PATH + 1] = {};
    // One character is kept back, so the zeroed buffer stays NUL-terminated when the stored string
    // lacks a NUL.
    DWORD size = sizeof buf - sizeof(wchar_t);
    DWORD type = 0;
    const LONG result = RegQueryValueExW(key, L"ProgramW6432Dir", nullptr, &type,
                                         reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return UString();
    return FromWide(std::wstring_view(buf));
}

} // namespace qv
