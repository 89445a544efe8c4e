// Code pages on Windows: the system's own OEM and ANSI conversions.
#include <windows.h>

#include <vector>

#include "platform/codepage.h"

namespace qv {

uint32_t OemCodePage() {
    return GetOEMCP();
}

uint32_t AnsiCodePage() {
    return GetACP();
}

std::string OemToAnsiBytes(std::string_view bytes) {
    std::string out(bytes);
    // Up to the first zero byte, as on a zero-terminated buffer.
    size_t n = 0;
    while (n < out.size() && out[n] != '\0')
        ++n;
    if (n > 0)
        OemToCharBuffA(out.data(), out.data(), static_cast<DWORD>(n));
    return out;
}

UString AnsiToUnicode(std::string_view bytes) {
    if (bytes.empty())
        return UString();
    const int len = static_cast<int>(bytes.size());
    const int need = MultiByteToWideChar(CP_ACP, 0, bytes.data(), len, nullptr, 0);
    if (need <= 0)
        return UString();
    std::vector<wchar_t> buf(static_cast<size_t>(need));
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), len, buf.data(), need);
    return UString(buf.begin(), buf.end());
}

std::string UnicodeToAnsi(std::u16string_view text) {
    if (text.empty())
        return std::string();
    const std::wstring wide = ToWide(text);
    const int len = static_cast<int>(wide.size());
    const int need = WideCharToMultiByte(CP_ACP, 0, wide.data(), len, nullptr, 0, nullptr, nullptr);
    if (need <= 0)
        return std::string();
    std::string out(static_cast<size_t>(need), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), len, out.data(), need, nullptr, nullptr);
    return out;
}

} // namespace qv
