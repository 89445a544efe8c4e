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

// Works on a copy and converts in place only the bytes before the first zero; any bytes after it
// are returned unchanged. Empty input, or input starting with a zero, comes back as given.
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

namespace {

// Two passes: the first sizes the output and the second fills it. A failed conversion gives empty
// text, the same as empty input. Each UTF-16 wchar_t is copied into the UString.
UString ToUnicode(UINT codePage, std::string_view bytes) {
    if (bytes.empty())
        return UString();
    const int len = static_cast<int>(bytes.size());
    const int need = MultiByteToWideChar(codePage, 0, bytes.data(), len, nullptr, 0);
    if (need <= 0)
        return UString();
    std::vector<wchar_t> buf(static_cast<size_t>(need));
    MultiByteToWideChar(codePage, 0, bytes.data(), len, buf.data(), need);
    return UString(buf.begin(), buf.end());
}

} // namespace

UString AnsiToUnicode(std::string_view bytes) {
    return ToUnicode(CP_ACP, bytes);
}

UString OemToUnicode(std::string_view bytes) {
    return ToUnicode(CP_OEMCP, bytes);
}

// True only when every character has an exact byte form in the ANSI page. WC_NO_BEST_FIT_CHARS
// plus the used-default flag make a lossy mapping fail instead of substituting. Empty text gives
// true with empty bytes.
bool UnicodeToAnsiExact(std::u16string_view text, std::string& out) {
    out.clear();
    if (text.empty())
        return true;
    const std::wstring wide = ToWide(text);
    const int len = static_cast<int>(wide.size());
    // UTF-8 as the page holds everything, and takes neither flag.
    const bool utf8 = GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* const used = utf8 ? nullptr : &usedDefault;
    const int need =
        WideCharToMultiByte(CP_ACP, flags, wide.data(), len, nullptr, 0, nullptr, used);
    // On false, Out stays empty.
    if (need <= 0 || usedDefault)
        return false;
    out.assign(static_cast<size_t>(need), '\0');
    WideCharToMultiByte(CP_ACP, flags, wide.data(), len, out.data(), need, nullptr, nullptr);
    return true;
}

// The ANSI bytes when the typed text fits the page exactly, otherwise its UTF-8 bytes.
std::string PasswordBytes(std::u16string_view typed) {
    std::string ansi;
    return UnicodeToAnsiExact(typed, ansi) ? ansi : ToUtf8(typed);
}

// Lossy counterpart of UnicodeToAnsiExact: characters the page lacks become the system's default
// character, and a failed conversion gives empty bytes.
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
