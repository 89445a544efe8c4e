#include "platform/win32/file_move.h"

#include <windows.h>

#include "platform/filesys.h"
#include "platform/win32/handle.h"
#include "platform/win32/handle_path.h"
#include "platform/win32/paths.h"

namespace qv {

bool MoveFileAside(const UString& from, const UString& to, uint32_t& error) {
    error = 0;
    if (MoveFileExW(ToWide(from).c_str(), ToWide(to).c_str(), 0))
        return true;
    error = GetLastError();
    return false;
}

namespace {

// Opens Path as itself with Access; no delete sharing, so the object keeps
// its name while the handle lives.
FileHandle OpenItself(const std::wstring& path, DWORD access) {
    HANDLE h = CreateFileW(path.c_str(), access | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return FileHandle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

bool IsFolder(HANDLE h) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    return GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool SetDeleted(HANDLE h) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = TRUE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != FALSE;
}

// Read-only forbids the removal: cleared on the handle's object, with
// hidden and system, and put back when the removal fails all the same.
bool SetDeletedClearingProtection(HANDLE h) {
    if (SetDeleted(h))
        return true;
    const DWORD error = GetLastError();
    constexpr DWORD protective =
        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    FILE_BASIC_INFO was{};
    if (error != ERROR_ACCESS_DENIED ||
        !GetFileInformationByHandleEx(h, FileBasicInfo, &was, sizeof was) ||
        (was.FileAttributes & protective) == 0) {
        SetLastError(error);
        return false;
    }
    FILE_BASIC_INFO cleared{}; // times of 0 stay as they are
    cleared.FileAttributes = was.FileAttributes & ~protective;
    if (cleared.FileAttributes == 0)
        cleared.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(h, FileBasicInfo, &cleared, sizeof cleared))
        return false;
    if (SetDeleted(h))
        return true;
    const DWORD again = GetLastError();
    FILE_BASIC_INFO back{};
    back.FileAttributes = was.FileAttributes;
    SetFileInformationByHandle(h, FileBasicInfo, &back, sizeof back);
    SetLastError(again);
    return false;
}

} // namespace

TInsideFolder::TInsideFolder(const UString& folder)
    : base_(ToWide(ToLongPath(ExcludeTrailingPathDelimiter(folder)))) {
    const FileHandle h = OpenItself(base_, FILE_READ_ATTRIBUTES);
    if (!h) {
        error_ = GetLastError();
        return;
    }
    if (IsLink(h.get()) || !IsFolder(h.get())) {
        error_ = ERROR_CANT_ACCESS_FILE;
        return;
    }
    where_ = ObjectName(h.get());
    if (where_.empty())
        error_ = ERROR_CANT_ACCESS_FILE;
}

namespace {

// Rel below the folder Base (which the system names Where) opened as itself
// with Access, and only when it is the object its name means there; an
// empty handle with Error otherwise.
FileHandle OpenInside(const std::wstring& base, const std::wstring& where, const UString& rel,
                      DWORD access, uint32_t& error) {
    const std::wstring tail = rel.empty() ? std::wstring() : L"\\" + ToWide(rel);
    FileHandle h = OpenItself(base + tail, access);
    if (!h) {
        error = GetLastError();
        return h;
    }
    // The object reached must lie at the folder's own place followed by the
    // name: a link at the name or on the way would put it anywhere else.
    if (IsLink(h.get()) || !SameFileName(FromWide(ObjectName(h.get())), FromWide(where + tail))) {
        error = ERROR_CANT_ACCESS_FILE;
        return FileHandle();
    }
    return h;
}

} // namespace

bool TInsideFolder::Remove(const UString& rel, bool wantFolder, uint32_t& error) const {
    error = error_;
    if (where_.empty())
        return false;
    const FileHandle h = OpenInside(base_, where_, rel,
                                    DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, error);
    if (!h)
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    if (IsFolder(h.get()) != wantFolder)
        return true;
    if (SetDeletedClearingProtection(h.get()))
        return true;
    error = GetLastError();
    return false;
}

bool TInsideFolder::Reaches(const UString& rel, uint32_t& error) const {
    error = error_;
    return !where_.empty() &&
           OpenInside(base_, where_, rel, FILE_READ_ATTRIBUTES, error) != nullptr;
}

bool TInsideFolder::Rename(const UString& from, const UString& to, uint32_t& error) const {
    error = error_;
    if (where_.empty())
        return false;
    const FileHandle file = OpenInside(base_, where_, from, DELETE | FILE_READ_ATTRIBUTES, error);
    if (!file)
        return false;
    if (IsFolder(file.get())) {
        error = ERROR_CANT_ACCESS_FILE;
        return false;
    }
    // The folder that receives the name is checked and held (no delete
    // sharing) while the rename names it: the path keeps reaching it.
    const UString parent = ExcludeTrailingPathDelimiter(ExtractFilePath(to));
    const FileHandle folder =
        OpenInside(base_, where_, parent, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, error);
    if (!folder)
        return false;
    if (!IsFolder(folder.get())) {
        error = ERROR_DIRECTORY;
        return false;
    }
    if (RenameByHandle(file.get(), base_ + L"\\" + ToWide(to), false))
        return true;
    error = GetLastError();
    return false;
}

} // namespace qv
