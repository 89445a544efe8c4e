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
// Plain ASCII literal to UTF-16 (no conversion beyond widening).
UString FromAscii(std::string_view s);

// Only A-Z / a-z change; every other code unit stays as it is.
UString LowerAscii(std::u16string_view s);
UString UpperAscii(std::u16string_view s);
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
