#pragma once
// UTF-16 text, the system's printf-like formatter and the conversions that
// happen at the edges (UTF-8 for POSIX and terminals, wide strings for Win32).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace qv {

using UString = std::u16string;

// One argument of Format: text or a 32/64-bit integer.
class FormatArg {
  public:
    FormatArg(std::u16string_view s) : value_(UString(s)) {}
    FormatArg(const UString& s) : value_(s) {}
    FormatArg(const char16_t* s) : value_(UString(s)) {}
    FormatArg(int32_t v) : value_(static_cast<int64_t>(v)) {}
    FormatArg(uint32_t v) : value_(static_cast<int64_t>(v)) {}
    FormatArg(int64_t v) : value_(v) {}
    FormatArg(uint64_t v) : value_(static_cast<int64_t>(v)) {}

    bool IsText() const { return std::holds_alternative<UString>(value_); }
    const UString& Text() const { return std::get<UString>(value_); }
    int64_t Integer() const { return std::get<int64_t>(value_); }

  private:
    std::variant<UString, int64_t> value_;
};

// Fills "%s" and "%d" (an optional width, as in "%5d", pads with blanks on
// the left) and "%%". A placeholder without an argument is left empty.
UString Format(std::u16string_view fmt, std::initializer_list<FormatArg> args);

UString FromUtf8(std::string_view s);
std::string ToUtf8(std::u16string_view s);

// Whether an encoded surrogate (ED A0 80 to ED BF BF) counts as well-formed.
enum class Utf8Surrogates : bool { Refused, Allowed };
// True when the bytes are nothing but UTF-8 sequences in their shortest form
// for code points up to U+10FFFF (empty text included), the very bytes
// ToUtf8(FromUtf8(bytes)) gives back. With Allowed, a surrogate's
// three-byte form passes too, and FromUtf8 turns it into that UTF-16 unit.
bool IsWellFormedUtf8(std::string_view bytes, Utf8Surrogates surrogates = Utf8Surrogates::Refused);

// Plain ASCII literal to UTF-16 (no conversion beyond widening).
UString FromAscii(std::string_view s);

// Only A-Z / a-z change; every other code unit stays as it is. The one
// place ASCII letters are folded: one code unit, a copy of a text, or a
// comparison that allocates nothing (names and masks on hot paths).
constexpr char16_t LowerAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}
constexpr char16_t UpperAscii(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - (u'a' - u'A')) : c;
}
UString LowerAscii(std::u16string_view s);
UString UpperAscii(std::u16string_view s);
// Whether a and b are the same text once A-Z and a-z are folded.
bool SameTextAscii(std::u16string_view a, std::u16string_view b);
// Every character lowered as the system lowers it (Windows' own case
// tables; elsewhere the C library's Unicode ones): "ŁÓDŹ" becomes "łódź".
UString LowerText(std::u16string_view s);

UString IntToStr(int64_t v);
UString Trim(std::u16string_view s); // drops code units <= U+0020 at both ends

#ifdef _WIN32
std::wstring ToWide(std::u16string_view s);
UString FromWide(std::wstring_view s);
#endif

} // namespace qv
