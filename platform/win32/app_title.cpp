/*
 * Reads the full path of the running executable, growing the buffer until it fits, and builds the
 * default box title from it.
 */
#include "platform/win32/app_title.h"

#include <windows.h>

#include "platform/dialogs.h"

namespace qv {

UString ExeName() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        // A result equal to the buffer size means the path was cut short, so the buffer is doubled
        // and the call repeated.
        if (n < buf.size()) {
            buf.resize(n);
            return FromWide(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

UString ApplicationTitle() {
    return DefaultTitleFor(ExeName());
}

} // namespace qv
