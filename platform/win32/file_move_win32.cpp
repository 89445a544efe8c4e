#include "platform/win32/file_move.h"

#include <windows.h>

namespace qv {

bool MoveFileAside(const UString& from, const UString& to, uint32_t& error) {
    error = 0;
    if (MoveFileExW(ToWide(from).c_str(), ToWide(to).c_str(), 0))
        return true;
    error = GetLastError();
    return false;
}

} // namespace qv
