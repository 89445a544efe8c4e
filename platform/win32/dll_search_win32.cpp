#include "platform/win32/dll_search.h"

#include <windows.h>

#include <string>

namespace qv {

namespace {

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

// Present from Windows 8 on, and on Vista and 7 with the loader update
// (KB2533623); looked up so that the program still starts without it.
SetDefaultDllDirectoriesFn SetDefaultDllDirectoriesProc() {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr)
        return nullptr;
    return ExportOf<SetDefaultDllDirectoriesFn>(kernel, "SetDefaultDllDirectories");
}

// The System32 folder with a trailing backslash, or empty text.
std::wstring SystemFolder() {
    wchar_t buf[MAX_PATH + 1] = {};
    const UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return std::wstring();
    std::wstring folder(buf, n);
    if (folder.back() != L'\\')
        folder += L'\\';
    return folder;
}

} // namespace

void RestrictDllSearchToSystem32() {
    if (const auto restrict = SetDefaultDllDirectoriesProc()) {
        restrict(LOAD_LIBRARY_SEARCH_SYSTEM32);
        return;
    }
    // Without the loader update the best left is to drop the current folder
    // from the search; LoadSystemLibrary still names System32 in full.
    SetDllDirectoryW(L"");
}

void* ExportAddress(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void* LoadSystemLibrary(const wchar_t* name) {
    if (SetDefaultDllDirectoriesProc() != nullptr)
        return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const std::wstring folder = SystemFolder();
    if (folder.empty())
        return nullptr;
    return LoadLibraryExW((folder + name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

} // namespace qv
