#include "platform/win32/paths.h"

#include <windows.h>

#include <vector>

namespace qv {

UString FullPathName(const UString& path) {
    const std::wstring p = ToWide(path);
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n =
            GetFullPathNameW(p.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
        if (n == 0)
            return UString();
        if (n < buf.size())
            return FromWide(std::wstring_view(buf.data(), n));
        buf.resize(n); // n counts the NUL when the buffer was too small
    }
}

UString ToLongPath(const UString& path) {
    if (path.empty() || path.compare(0, 4, u"\\\\?\\") == 0)
        return path;
    if (path.compare(0, 2, u"\\\\") == 0)
        return u"\\\\?\\UNC\\" + path.substr(2);
    return u"\\\\?\\" + path;
}

UString ToFullLongPath(const UString& path) {
    if (path.compare(0, 4, u"\\\\?\\") == 0)
        return path;
    const UString full = FullPathName(path);
    return full.empty() ? path : ToLongPath(full);
}

} // namespace qv
