// Win32 side of streams, OS errors and the file system.
#include <windows.h>

#include <algorithm>

#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/scope_exit.h"
#include "platform/streams.h"
#include "platform/win32/paths.h"

namespace qv {

UString SysErrorMessage(uint32_t code) {
    wchar_t* buf = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    UString text;
    if (n > 0 && buf != nullptr)
        text = FromWide(std::wstring_view(buf, n));
    if (buf != nullptr)
        LocalFree(buf);
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ' ||
                             text.back() == u'.'))
        text.pop_back();
    if (!text.empty())
        text += u'.';
    return text;
}

uint32_t GetLastOSError() {
    return GetLastError();
}

namespace {
// The handle a stream keeps, as the system's type.
HANDLE AsHandle(intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}
// Folder names stop at 248 characters (room for an 8.3 file name inside)
// unless given in the long form; shorter ones keep the form they came in.
constexpr size_t kShortFolderLimit = MAX_PATH - 12;
UString FolderPathForm(const UString& path) {
    return path.size() < kShortFolderLimit ? path : ToFullLongPath(path);
}
} // namespace

TFileStream::TFileStream(const UString& fileName, uint16_t mode)
    : fileName_(fileName), handle_(reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE)) {
    HANDLE h;
    if (mode == fmCreate) {
        h = CreateFileW(ToWide(fileName).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            throw EFCreateError(fileName, GetLastError());
    } else {
        static const DWORD access[4] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE,
                                        0};
        static const DWORD share[5] = {0, 0, FILE_SHARE_READ, FILE_SHARE_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE};
        const unsigned s = (mode & 0xF0) >> 4;
        h = CreateFileW(ToWide(fileName).c_str(), access[mode & 3], s <= 4 ? share[s] : 0, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            throw EFOpenError(fileName, GetLastError());
    }
    handle_ = reinterpret_cast<intptr_t>(h);
}

std::unique_ptr<TFileStream> TFileStream::CreateNew(const UString& fileName) {
    const HANDLE h = CreateFileW(ToWide(fileName).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    return std::unique_ptr<TFileStream>(
        new TFileStream(FromHandle{}, fileName, reinterpret_cast<intptr_t>(h)));
}

TFileStream::~TFileStream() {
    Close();
}

bool TFileStream::Close() {
    const HANDLE h = AsHandle(handle_);
    if (h == INVALID_HANDLE_VALUE)
        return true;
    handle_ = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
    return CloseHandle(h) != 0;
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    int64_t done = 0;
    auto* p = static_cast<char*>(buffer);
    while (done < count) {
        const DWORD want = static_cast<DWORD>(std::min<int64_t>(count - done, 1 << 30));
        DWORD got = 0;
        if (!ReadFile(AsHandle(handle_), p + done, want, &got, nullptr) || got == 0)
            break;
        done += got;
    }
    return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    int64_t done = 0;
    const auto* p = static_cast<const char*>(buffer);
    while (done < count) {
        const DWORD want = static_cast<DWORD>(std::min<int64_t>(count - done, 1 << 30));
        DWORD put = 0;
        if (!WriteFile(AsHandle(handle_), p + done, want, &put, nullptr) || put == 0)
            break;
        done += put;
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin) {
    LARGE_INTEGER d, r;
    d.QuadPart = offset;
    const DWORD how = origin == SeekOrigin::Begin     ? FILE_BEGIN
                      : origin == SeekOrigin::Current ? FILE_CURRENT
                                                      : FILE_END;
    if (!SetFilePointerEx(AsHandle(handle_), d, &r, how))
        return -1;
    return r.QuadPart;
}

int64_t TFileStream::Size() {
    LARGE_INTEGER s;
    if (!GetFileSizeEx(AsHandle(handle_), &s))
        return 0;
    return s.QuadPart;
}

void TFileStream::SetSize(int64_t size) {
    const int64_t pos = Position();
    SetPosition(size);
    if (!SetEndOfFile(AsHandle(handle_)))
        RaiseLastOSError();
    if (pos < size)
        SetPosition(pos);
}

void TFileStream::Flush() {
    FlushFileBuffers(AsHandle(handle_));
}

bool TFileStream::SetDosDateTime(uint32_t dosDateTime) {
    FILETIME local, utc;
    if (!DosDateTimeToFileTime(static_cast<WORD>(dosDateTime >> 16),
                               static_cast<WORD>(dosDateTime & 0xFFFF), &local))
        return true;
    if (!LocalFileTimeToFileTime(&local, &utc))
        return true;
    return SetFileTime(AsHandle(handle_), nullptr, nullptr, &utc) != 0;
}

bool TFileStream::SetAttributes(uint32_t attr) {
    // As SetFileAttributes does it: only the attributes a caller may set
    // (read-only, hidden, system, archive, normal, temporary, offline, not
    // content-indexed), and "normal" added, since 0 would mean "leave them
    // as they are"; the times (0) stay as they are.
    constexpr DWORD settable = 0x31A7;
    FILE_BASIC_INFO info{};
    info.FileAttributes = (attr & settable) | FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(AsHandle(handle_), FileBasicInfo, &info, sizeof info) != 0;
}

TFileReader::TFileReader(const TFileStream& stream)
    : handle_(reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE)) {
    // A new handle on the same open file (not on its name, which may have
    // been relative to another current folder): reads at explicit offsets
    // move only this handle's file pointer.
    const HANDLE h = ReOpenFile(AsHandle(stream.handle_), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (h == INVALID_HANDLE_VALUE)
        throw EFOpenError(stream.FileName(), GetLastError());
    handle_ = reinterpret_cast<intptr_t>(h);
}

TFileReader::~TFileReader() {
    if (AsHandle(handle_) != INVALID_HANDLE_VALUE)
        CloseHandle(AsHandle(handle_));
}

int64_t TFileReader::ReadAt(int64_t offset, void* buffer, int64_t count) {
    int64_t done = 0;
    auto* p = static_cast<char*>(buffer);
    while (done < count) {
        const DWORD want = static_cast<DWORD>(std::min<int64_t>(count - done, 1 << 30));
        const auto at = static_cast<uint64_t>(offset + done);
        OVERLAPPED ov{};
        ov.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        ov.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        if (!ReadFile(AsHandle(handle_), p + done, want, &got, &ov) || got == 0)
            break;
        done += got;
    }
    return done;
}

bool FileExists(const UString& path) {
    const DWORD a = GetFileAttributesW(ToWide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const UString& path) {
    const DWORD a = GetFileAttributesW(ToWide(FolderPathForm(path)).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int32_t FileGetAttr(const UString& path) {
    return static_cast<int32_t>(GetFileAttributesW(ToWide(path).c_str()));
}

bool FileSetAttr(const UString& path, uint32_t attr) {
    return SetFileAttributesW(ToWide(path).c_str(), attr) != 0;
}

bool RemoveFile(const UString& path) {
    return DeleteFileW(ToWide(path).c_str()) != 0;
}

NameKind GetNameKind(const UString& path) {
    // The attributes of a link or junction are its own: the query does not
    // follow it.
    const DWORD a = GetFileAttributesW(ToWide(FolderPathForm(path)).c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
        return NameKind::None;
    if ((a & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return NameKind::Link;
    return (a & FILE_ATTRIBUTE_DIRECTORY) != 0 ? NameKind::Folder : NameKind::File;
}

namespace {
class HeldFolder : public TFolderHold {
  public:
    explicit HeldFolder(HANDLE h) : h_(h) {}
    ~HeldFolder() override { CloseHandle(h_); }
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

  private:
    HANDLE h_;
};
} // namespace

std::unique_ptr<TFolderHold> HoldFolderItself(const UString& path, uint32_t& attributes,
                                              uint32_t& error) {
    // Listing access, so that the sharing below counts (an open for
    // attributes alone restricts nobody), and no delete sharing: the
    // folder can be neither renamed nor removed while this is open.
    const HANDLE h = CreateFileW(
        ToWide(FolderPathForm(path)).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return nullptr;
    }
    auto hold = std::make_unique<HeldFolder>(h);
    // The attributes alone: the full information also asks the volume for
    // its serial number, a request to the mount manager that costs more than
    // the rest of a folder's clearing.
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) {
        error = GetLastError();
        return nullptr;
    }
    attributes = info.FileAttributes;
    error = 0;
    return hold;
}

bool RemoveNameItself(const UString& path) {
    // DeleteFile and RemoveDirectory remove a link or junction itself,
    // never what it points to. Removal by a handle's disposition would
    // reach the same object on Windows, but Wine, which shows a Unix link
    // to a file as that file, would then remove the file behind the link.
    const std::wstring name = ToWide(path);
    const DWORD a = GetFileAttributesW(name.c_str());
    const bool folderLink = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                            (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    auto remove = [&] {
        return (folderLink ? RemoveDirectoryW(name.c_str()) : DeleteFileW(name.c_str())) != 0;
    };
    if (remove())
        return true;
    // Read-only forbids the removal: cleared on the name itself (the link,
    // opened as a reparse point), with hidden and system, then tried again.
    constexpr DWORD protective =
        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if (a == INVALID_FILE_ATTRIBUTES || (a & protective) == 0)
        return false;
    const HANDLE h =
        CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    FILE_BASIC_INFO info{}; // times of 0 stay as they are
    info.FileAttributes = a & ~protective;
    if (info.FileAttributes == 0)
        info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    const bool cleared = SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info) != 0;
    CloseHandle(h);
    return cleared && remove();
}

bool RemoveDir(const UString& path) {
    return RemoveDirectoryW(ToWide(path).c_str()) != 0;
}

bool CreateDir(const UString& path) {
    return CreateDirectoryW(ToWide(FolderPathForm(path)).c_str(), nullptr) != 0;
}

int32_t FileAge(const UString& path) {
    WIN32_FILE_ATTRIBUTE_DATA fad;
    if (!GetFileAttributesExW(ToWide(path).c_str(), GetFileExInfoStandard, &fad) ||
        (fad.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return -1;
    FILETIME local;
    WORD date = 0, time = 0;
    if (!FileTimeToLocalFileTime(&fad.ftLastWriteTime, &local) ||
        !FileTimeToDosDateTime(&local, &date, &time))
        return -1;
    return static_cast<int32_t>((static_cast<uint32_t>(date) << 16) | time);
}

UString GetCurrentDir() {
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, buf);
    return FromWide(std::wstring_view(buf, n < MAX_PATH * 4 ? n : 0));
}

UString SameFileKey(const UString& path) {
    const std::wstring p = ToWide(path);
    std::wstring full(MAX_PATH, L'\0');
    DWORD n = GetFullPathNameW(p.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n >= full.size()) {
        full.resize(n);
        n = GetFullPathNameW(p.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    full.resize(n > 0 && n < full.size() ? n : 0);
    if (full.empty())
        full = p;
    // Upper case by the system's own table, as the file system folds names
    // (not a locale's rules: "i" and "I" are one name in every locale).
    CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
    return FromWide(full);
}

DriveKind GetDriveKind(const UString& path) {
    std::wstring root;
    const std::wstring p = ToWide(path);
    if (p.size() >= 2 && p[1] == L':')
        root = p.substr(0, 2) + L"\\";
    switch (GetDriveTypeW(root.empty() ? nullptr : root.c_str())) {
    case DRIVE_NO_ROOT_DIR:
        return DriveKind::NoRootDir;
    case DRIVE_REMOVABLE:
        return DriveKind::Removable;
    case DRIVE_FIXED:
        return DriveKind::Fixed;
    case DRIVE_REMOTE:
        return DriveKind::Remote;
    case DRIVE_CDROM:
        return DriveKind::CDRom;
    case DRIVE_RAMDISK:
        return DriveKind::RamDisk;
    default:
        return DriveKind::Unknown;
    }
}

bool ListFolder(const UString& folder, const std::function<void(const FoundEntry&)>& visit) {
    WIN32_FIND_DATAW fd;
    const std::wstring pattern = ToWide(IncludeTrailingPathDelimiter(folder)) + L"*";
    HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const TScopeExit close([h] { FindClose(h); });
    do {
        const std::wstring n = fd.cFileName;
        if (n == L"." || n == L"..")
            continue;
        visit(FoundEntry{FromWide(n), fd.dwFileAttributes});
    } while (FindNextFileW(h, &fd));
    return true;
}

} // namespace qv
