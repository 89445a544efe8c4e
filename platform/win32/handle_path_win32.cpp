#include "platform/win32/handle_path.h"

#include <vector>

namespace qv {

std::wstring FinalPath(HANDLE h) {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0)
            return std::wstring();
        if (n < buf.size())
            return std::wstring(buf.data(), n);
        buf.resize(n + 1);
    }
}

bool Locate(HANDLE h, TFileLocation& where) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info))
        return false;
    // Room for most names first; a name may have up to 32767 characters.
    std::vector<unsigned char> buf(sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(wchar_t));
    while (!GetFileInformationByHandleEx(h, FileNameInfo, buf.data(),
                                         static_cast<DWORD>(buf.size()))) {
        constexpr size_t most = sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t);
        if (GetLastError() != ERROR_MORE_DATA || buf.size() >= most)
            return false;
        buf.resize(most);
    }
    const auto* name = reinterpret_cast<const FILE_NAME_INFO*>(buf.data());
    where.Volume = info.dwVolumeSerialNumber;
    where.Path.assign(name->FileName, name->FileNameLength / sizeof(wchar_t));
    return true;
}

bool IsLink(HANDLE h) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    return !GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
           (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

} // namespace qv
