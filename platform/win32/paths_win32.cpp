/*
 * Wraps the system's path functions so they return UString. FullPathName and LongPathName follow
 * one pattern: call with a MAX_PATH buffer, grow it to the size the system asks for, and call
 * again; zero means failure and gives empty text. LongFullPath builds on both, and the "\\?\" form
 * is added for look-ups and stripped from the answers.
 */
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
    // A network path keeps its server: "\\srv\share\f" becomes "\\?\UNC\srv\share\f".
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

namespace {

// "\\?\" forms back to the plain ones GetFullPathName gives.
UString WithoutLongPrefix(const UString& path) {
    if (path.compare(0, 8, u"\\\\?\\UNC\\") == 0)
        return u"\\\\" + path.substr(8);
    if (path.compare(0, 4, u"\\\\?\\") == 0)
        return path.substr(4);
    return path;
}

UString LongPathName(const UString& path) {
    // Asked in the long form so that paths past 260 characters resolve; the answer comes back in
    // the plain form.
    const std::wstring p = ToWide(ToLongPath(path));
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = GetLongPathNameW(p.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return UString();
        if (n < buf.size())
            return WithoutLongPrefix(FromWide(std::wstring_view(buf.data(), n)));
        buf.resize(n);
    }
}

} // namespace

UString LongFullPath(const UString& path) {
    UString full = FullPathName(path);
    // A root such as "C:\" (three characters) keeps its separator.
    if (full.size() > 3 && full.back() == u'\\')
        full.pop_back();
    // Only a step with a "~" can be a short name; sparing the rest the
    // look-up of every step keeps this cheap enough to run per file.
    if (full.find(u'~') == UString::npos)
        return full;
    // The longest part that exists, in its long form; the rest as written.
    size_t cut = full.size();
    // Walks back one step at a time until a prefix exists. For "C:\PROGRA~1\new\f.txt" with no
    // "new", the whole path and "C:\PROGRA~1\new" fail; then "C:\PROGRA~1" gives its long name,
    // and "\new\f.txt" is appended as written.
    while (cut > 0) {
        const UString head = full.substr(0, cut);
        const UString longHead = LongPathName(head);
        if (!longHead.empty())
            return longHead + full.substr(cut);
        const size_t sep = full.rfind(u'\\', cut - 1);
        // Stops before the drive root, so a path where nothing exists comes back only expanded.
        if (sep == UString::npos || sep < 3)
            break;
        cut = sep;
    }
    return full;
}

UString NameOnDisk(const UString& path) {
    WIN32_FIND_DATAW fd;
    const HANDLE h = FindFirstFileW(ToWide(path).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return UString();
    FindClose(h);
    return FromWide(fd.cFileName);
}

UString FileNameUpper(std::u16string_view name) {
    UString out(name);
    if (out.empty())
        return out;
    const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE,
                                reinterpret_cast<LPCWSTR>(name.data()),
                                static_cast<int>(name.size()), reinterpret_cast<LPWSTR>(out.data()),
                                static_cast<int>(out.size()), nullptr, nullptr, 0);
    // Any other count from LCMapStringEx, including 0 on failure, falls back to ASCII-only
    // upper-casing.
    return n == static_cast<int>(out.size()) ? out : UpperAscii(name);
}

bool SameFileName(std::u16string_view a, std::u16string_view b) {
    // Names of unequal length are settled without mapping either one.
    return a.size() == b.size() && FileNameUpper(a) == FileNameUpper(b);
}

} // namespace qv
