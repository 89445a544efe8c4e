/*
 * Converts the three texts to wide strings and calls ShellExecuteW with the open verb and no owner
 * window; empty parameters or directory are passed as null.
 */
#include "platform/win32/shell_open.h"

#include <windows.h>

#include <shellapi.h>

namespace qv {

intptr_t ShellOpen(const UString& file, const UString& parameters, const UString& directory,
                   int showCmd) {
    const std::wstring f = ToWide(file);
    const std::wstring p = ToWide(parameters);
    const std::wstring d = ToWide(directory);
    const HINSTANCE r = ShellExecuteW(nullptr, L"open", f.c_str(), p.empty() ? nullptr : p.c_str(),
                                      d.empty() ? nullptr : d.c_str(), showCmd);
    return reinterpret_cast<intptr_t>(r);
}

} // namespace qv
