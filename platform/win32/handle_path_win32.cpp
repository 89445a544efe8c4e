/*
 * Asks the system about an open handle's object, by the handle and never by a name: its final
 * path, its native name, whether it is a reparse point, and a rename. FinalPath and ObjectName
 * grow their buffer when the first call reports it too small. IsLink counts a failed query as a
 * link, so callers refuse rather than act.
 */
#include "platform/win32/handle_path.h"

#include <cstring>
#include <vector>

#include "platform/win32/dll_search.h"

namespace qv {

std::wstring FinalPath(HANDLE h) {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0)
            return std::wstring();
        // Success gives the length without the NUL; a buffer that is too small gives the size
        // needed with it. A 300-character path first returns 301 against 260, and the second call,
        // with 302, returns 300.
        if (n < buf.size())
            return std::wstring(buf.data(), n);
        buf.resize(n + 1);
    }
}

std::wstring ObjectName(HANDLE h) {
    // NtQueryObject with ObjectNameInformation (1): a UNICODE_STRING
    // followed by its characters.
    struct TName {
        USHORT Length;
        USHORT MaximumLength;
        PWSTR Buffer;
    };
    using TQuery = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static const auto query = ExportOf<TQuery>(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject");
    if (query == nullptr)
        return std::wstring();
    // Room for most names first; a name may have up to 32767 characters.
    std::vector<unsigned char> buf(sizeof(TName) + (MAX_PATH + 64) * sizeof(wchar_t));
    ULONG needed = 0;
    LONG status = query(h, 1, buf.data(), static_cast<ULONG>(buf.size()), &needed);
    // Retried once at most, and only up to a bound above the largest name (32767 characters, 65534
    // bytes) plus its header; anything else counts as failure.
    if (status != 0 && needed > buf.size() && needed <= 70000) {
        buf.resize(needed);
        status = query(h, 1, buf.data(), static_cast<ULONG>(buf.size()), &needed);
    }
    if (status != 0)
        return std::wstring();
    const auto* name = reinterpret_cast<const TName*>(buf.data());
    // Length counts bytes, not characters, and includes no NUL.
    return std::wstring(name->Buffer, name->Length / sizeof(wchar_t));
}

bool IsLink(HANDLE h) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    return !GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
           (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool RenameByHandle(HANDLE h, const std::wstring& target, bool replace) {
    const size_t nameBytes = target.size() * sizeof(wchar_t);
    // FILE_RENAME_INFO already ends in one wide character, so adding the name's bytes leaves room.
    // The name goes in without a NUL, and its length is given in bytes.
    std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, target.data(), nameBytes);
    return SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buf.size())) != 0;
}

} // namespace qv
