/*
 * Splits UTF-16 paths into folder, name and extension, and creates missing folder chains by
 * recursing up to a folder that exists.
 */
#include "platform/filesys.h"

#include "platform/exceptions.h"

namespace qv {

namespace {
bool IsDelim(char16_t c) {
    // Backslash, slash and colon count as separators on every platform, so "C:x.txt" gives the
    // name "x.txt".
    return c == u'\\' || c == u'/' || c == u':';
}
} // namespace

bool ForceDirectories(const UString& path) {
    if (path.empty())
        throw EInOutError(u"Unable to create directory");
    UString dir = path;
    // A separator right after a drive colon stays, so "C:\" is not cut down to "C:".
    if (dir.size() > 1 && (dir.back() == u'\\' || dir.back() == u'/') &&
        dir[dir.size() - 2] != u':')
        dir.pop_back();
    if (dir.size() < 3 && dir.size() >= 1 && dir.back() == u':')
        return DirectoryExists(dir + PathDelim);
    if (DirectoryExists(dir) || dir.empty())
        return true;
    const UString parent = ExcludeTrailingPathDelimiter(ExtractFilePath(dir));
    // On POSIX, "a/b/" becomes "a/b", its parent "a" is made first, then "a/b"; the parent != dir
    // check stops the recursion when the path cannot get shorter.
    if (!parent.empty() && parent != dir && !ForceDirectories(parent))
        return false;
    // A folder that another process created in between still counts as success.
    return CreateDir(dir) || DirectoryExists(dir);
}

size_t FileNameStart(std::u16string_view path) {
    size_t i = path.size();
    // "dir/a.txt" gives 4; a path with no separator gives 0.
    while (i > 0 && !IsDelim(path[i - 1]))
        --i;
    return i;
}

UString ExtractFileName(const UString& path) {
    return path.substr(FileNameStart(path));
}

UString ExtractFilePath(const UString& path) {
    return path.substr(0, FileNameStart(path));
}

UString ExtractFileExt(const UString& path) {
    size_t i = path.size();
    while (i > 0 && !IsDelim(path[i - 1])) {
        if (path[i - 1] == u'.')
            return path.substr(i - 1);
        --i;
    }
    return UString();
}

UString IncludeTrailingPathDelimiter(const UString& path) {
    if (!path.empty() && path.back() == PathDelim)
        return path;
    return path + PathDelim;
}

UString ExcludeTrailingPathDelimiter(const UString& path) {
    if (!path.empty() && path.back() == PathDelim)
        return path.substr(0, path.size() - 1);
    return path;
}

} // namespace qv
