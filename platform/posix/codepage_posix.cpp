// Code pages on POSIX hosts: CP437 stands for the OEM page and CP1252 for
// the ANSI page. Both are single-byte pages, so each conversion is a table
// of 256 entries built once through iconv.
#include <array>
#include <cerrno>
#include <iconv.h>

#include "platform/codepage.h"

namespace qv {

namespace {

class TIconv {
  public:
    TIconv(const char* to, const char* from) : FHandle(iconv_open(to, from)) {}
    ~TIconv() {
        if (Valid())
            iconv_close(FHandle);
    }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;
    bool Valid() const { return FHandle != reinterpret_cast<iconv_t>(-1); }

    // Converts one whole input; false when any byte has no counterpart.
    bool Convert(const char* in, size_t inLen, char* out, size_t& outLen) {
        iconv(FHandle, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in);
        char* dst = out;
        size_t left = outLen;
        if (iconv(FHandle, &src, &inLen, &dst, &left) == static_cast<size_t>(-1) || inLen != 0)
            return false;
        outLen -= left;
        return true;
    }

  private:
    iconv_t FHandle;
};

// Every byte of a single-byte code page as UTF-16 (ASCII as it stands).
std::array<char16_t, 256> ByteTable(const char* codePage) {
    std::array<char16_t, 256> t{};
    TIconv cv("UTF-16LE", codePage);
    for (int b = 0; b < 256; ++b) {
        t[b] = static_cast<char16_t>(b);
        if (!cv.Valid() || b < 0x80)
            continue;
        const char in = static_cast<char>(b);
        char out[4];
        size_t outLen = sizeof out;
        if (cv.Convert(&in, 1, out, outLen) && outLen == 2)
            t[b] = static_cast<char16_t>(static_cast<uint8_t>(out[0]) |
                                         (static_cast<uint8_t>(out[1]) << 8));
    }
    return t;
}

// Byte of CP1252 to UTF-16. The five bytes CP1252 leaves undefined map to
// the code points of the same value, as the Windows conversion does.
const std::array<char16_t, 256>& AnsiTable() {
    static const std::array<char16_t, 256> table = ByteTable("CP1252");
    return table;
}

// Byte of CP437 to UTF-16: every byte has its character.
const std::array<char16_t, 256>& OemUnicodeTable() {
    static const std::array<char16_t, 256> table = ByteTable("CP437");
    return table;
}

// Byte of CP437 to byte of CP1252; characters CP1252 lacks become "?".
const std::array<char, 256>& OemTable() {
    static const std::array<char, 256> table = [] {
        std::array<char, 256> t{};
        TIconv cv("CP1252", "CP437");
        for (int b = 0; b < 256; ++b) {
            t[b] = static_cast<char>(b);
            if (b < 0x80)
                continue;
            t[b] = '?';
            if (!cv.Valid())
                continue;
            const char in = static_cast<char>(b);
            char out[4];
            size_t outLen = sizeof out;
            if (cv.Convert(&in, 1, out, outLen) && outLen == 1)
                t[b] = out[0];
        }
        return t;
    }();
    return table;
}

} // namespace

uint32_t OemCodePage() {
    return 437;
}

uint32_t AnsiCodePage() {
    return 1252;
}

std::string OemToAnsiBytes(std::string_view bytes) {
    std::string out(bytes);
    const auto& t = OemTable();
    for (char& c : out) {
        if (c == '\0')
            break;
        c = t[static_cast<uint8_t>(c)];
    }
    return out;
}

UString AnsiToUnicode(std::string_view bytes) {
    const auto& t = AnsiTable();
    UString out(bytes.size(), u'\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        out[i] = t[static_cast<uint8_t>(bytes[i])];
    return out;
}

UString OemToUnicode(std::string_view bytes) {
    const auto& t = OemUnicodeTable();
    UString out(bytes.size(), u'\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        out[i] = t[static_cast<uint8_t>(bytes[i])];
    return out;
}

bool UnicodeToAnsiExact(std::u16string_view text, std::string& out) {
    const auto& t = AnsiTable();
    out.assign(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        int b = 0;
        while (b < 256 && t[b] != text[i])
            ++b;
        if (b == 256) {
            out.clear();
            return false;
        }
        out[i] = static_cast<char>(b);
    }
    return true;
}

std::string PasswordBytes(std::u16string_view typed) {
    // Terminals and file names here speak UTF-8, and so do the writers on
    // these hosts.
    return ToUtf8(typed);
}

std::string UnicodeToAnsi(std::u16string_view text) {
    const auto& t = AnsiTable();
    std::string out(text.size(), '?');
    for (size_t i = 0; i < text.size(); ++i)
        for (int b = 0; b < 256; ++b)
            if (t[b] == text[i]) {
                out[i] = static_cast<char>(b);
                break;
            }
    return out;
}

} // namespace qv
