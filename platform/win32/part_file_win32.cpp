#include "platform/win32/part_file.h"

#include <windows.h>

#include <string>

#include "platform/crypto.h"
#include "platform/filesys.h"
#include "platform/win32/handle_path.h"
#include "platform/win32/paths.h"

namespace qv {

namespace {

bool SameText(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// A name nobody can guess ahead of us: a link planted at a predictable name
// would at worst make the creation fail, but guessing is not to be
// rewarded with even that.
std::wstring RandomName() {
    uint8_t bytes[8];
    CryptoRandomBytes(bytes, sizeof bytes);
    static const wchar_t hex[] = L"0123456789abcdef";
    std::wstring name = L"dl";
    for (const uint8_t b : bytes) {
        name += hex[b >> 4];
        name += hex[b & 15];
    }
    return name + L".tmp";
}

bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

} // namespace

bool PartFile::Create(const UString& folder) {
    const std::wstring wfolder = ToWide(ToFullLongPath(ExcludeTrailingPathDelimiter(folder)));
    // A folder that is itself a link (a junction, a folder link, under Wine
    // a Unix link) is one the user's session may have put there to steer
    // this program's write: refused. One the shell names elsewhere (the
    // user moved Downloads) is a real folder, and fine.
    const DWORD attrs = GetFileAttributesW(wfolder.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return false;
    if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return Fail(ERROR_CANT_ACCESS_FILE);
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return Fail(ERROR_DIRECTORY);
    // Without delete sharing the folder, and so every folder above it,
    // cannot be renamed or removed while the handle is held: the path
    // below keeps meaning this folder.
    folder_.reset(CreateFileW(wfolder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (folder_.get() == INVALID_HANDLE_VALUE) {
        folder_.release();
        return false;
    }
    if (IsLink(folder_.get()))
        return Fail(ERROR_CANT_ACCESS_FILE);
    folderPath_ = FinalPath(folder_.get());
    if (folderPath_.empty())
        return false;

    HANDLE h = INVALID_HANDLE_VALUE;
    std::wstring path;
    for (int attempt = 0; attempt < 16 && h == INVALID_HANDLE_VALUE; ++attempt) {
        path = folderPath_ + L"\\" + RandomName();
        h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
            GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    if (h == INVALID_HANDLE_VALUE)
        return false;
    file_.reset(h);
    path_ = FromWide(path);
    if (!MarkForDeletion(true)) {
        const DWORD error = GetLastError();
        file_.reset();
        // Created new by this program a moment ago: the name is its own.
        DeleteFileW(path.c_str());
        return Fail(error);
    }
    if (IsLink(file_.get()) || !LiesInFolder()) {
        file_.reset(); // marked: it goes now
        return Fail(ERROR_CANT_ACCESS_FILE);
    }
    return true;
}

bool PartFile::LiesInFolder() const {
    const std::wstring final = FinalPath(file_.get());
    const size_t cut = final.rfind(L'\\');
    return cut != std::wstring::npos && SameText(final.substr(0, cut), folderPath_);
}

bool PartFile::StillHoldsItsName() const {
    // Opening for attributes only never conflicts with the file's sharing
    // (it allows none): on Windows nobody else can rename or remove it
    // while this program holds it, but a system that lets them (Wine, where
    // any Unix program can) would otherwise see the rename below move
    // whatever took the name.
    const FileHandle named(
        CreateFileW(ToWide(path_).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (named.get() == INVALID_HANDLE_VALUE || IsLink(named.get()))
        return false;
    BY_HANDLE_FILE_INFORMATION ours{}, theirs{};
    return GetFileInformationByHandle(file_.get(), &ours) &&
           GetFileInformationByHandle(named.get(), &theirs) &&
           ours.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
           ours.nFileIndexHigh == theirs.nFileIndexHigh &&
           ours.nFileIndexLow == theirs.nFileIndexLow;
}

bool PartFile::FreeSpace(uint64_t& bytes) const {
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW((folderPath_ + L"\\").c_str(), &available, nullptr, nullptr))
        return false;
    bytes = available.QuadPart;
    return true;
}

bool PartFile::Write(const char* data, uint32_t n) {
    DWORD written = 0;
    if (!WriteFile(file_.get(), data, n, &written, nullptr))
        return false;
    return written == n || Fail(ERROR_WRITE_FAULT);
}

bool PartFile::CommitAs(const UString& name) {
    if (!FlushFileBuffers(file_.get()))
        return false;
    if (!StillHoldsItsName())
        return Fail(ERROR_CANT_ACCESS_FILE);
    if (!MarkForDeletion(false))
        return false;
    // The folder by its final path: the name lands beside the file, in the
    // folder held open since the file was made.
    if (!RenameByHandle(file_.get(), folderPath_ + L"\\" + ToWide(name), true)) {
        const DWORD error = GetLastError();
        MarkForDeletion(true);
        return Fail(error);
    }
    file_.reset();
    return true;
}

bool PartFile::MarkForDeletion(bool on) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = on ? TRUE : FALSE;
    return SetFileInformationByHandle(file_.get(), FileDispositionInfo, &info, sizeof info) !=
           FALSE;
}

} // namespace qv
