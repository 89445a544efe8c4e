/*
 * Converts and compares the 16-bit text type: a small positional formatter, UTF-8 decoding,
 * checking and encoding, byte widening, case folding, trimming and, on Windows, a cast to and from
 * wide strings. Format takes its arguments in order, one for each %s or %d. FromUtf8 is lenient
 * and never fails, while IsWellFormedUtf8 is the strict check a caller can run first.
 */
#include "platform/text.h"

#include <algorithm>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <locale.h>
#include <wctype.h>
#endif

namespace qv {

UString Format(std::u16string_view fmt, std::initializer_list<FormatArg> args) {
    UString out;
    out.reserve(fmt.size() + 32);
    auto next = args.begin();
    for (size_t i = 0; i < fmt.size(); ++i) {
        const char16_t c = fmt[i];
        // A '%' as the last character is copied as it is.
        if (c != u'%' || i + 1 >= fmt.size()) {
            out.push_back(c);
            continue;
        }
        size_t j = i + 1;
        if (fmt[j] == u'%') {
            out.push_back(u'%');
            i = j;
            continue;
        }
        size_t width = 0;
        // Digits after '%' give a minimum width: "%5d" with 42 gives three spaces and then 42.
        while (j < fmt.size() && fmt[j] >= u'0' && fmt[j] <= u'9') {
            width = width * 10 + (fmt[j] - u'0');
            ++j;
        }
        // An unknown directive is copied literally up to the character that ended it, which is
        // then read as ordinary text, so "%3x" stays "%3x".
        if (j >= fmt.size() || (fmt[j] != u's' && fmt[j] != u'd')) {
            out.append(fmt.substr(i, j - i));
            i = j - 1;
            continue;
        }
        UString piece;
        // Once the arguments are used up, the piece is empty, but the width still pads it.
        if (next != args.end()) {
            // The letter does not pick the conversion: s and d both take the next argument, as
            // text when it holds text and as a decimal otherwise.
            piece = next->IsText() ? next->Text() : IntToStr(next->Integer());
            ++next;
        }
        if (piece.size() < width)
            out.append(width - piece.size(), u' ');
        out += piece;
        i = j;
    }
    return out;
}

UString FromUtf8(std::string_view s) {
    UString out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // A byte that starts no sequence, or a sequence cut short by the end, becomes U+FFFD and
        // consumes one byte; continuation bytes are not checked, so overlong forms and encoded
        // surrogates get through.
        char32_t cp = 0xFFFD;
        size_t len = 1;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0 && i + 1 < s.size()) {
            cp = ((b & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
            len = 2;
        } else if ((b & 0xF0) == 0xE0 && i + 2 < s.size()) {
            cp = ((b & 0x0F) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
                 (static_cast<unsigned char>(s[i + 2]) & 0x3F);
            len = 3;
        } else if ((b & 0xF8) == 0xF0 && i + 3 < s.size()) {
            cp = ((b & 0x07) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 12) |
                 ((static_cast<unsigned char>(s[i + 2]) & 0x3F) << 6) |
                 (static_cast<unsigned char>(s[i + 3]) & 0x3F);
            len = 4;
        }
        i += len;
        // U+1F600 (F0 9F 98 80) leaves 0xF600 and becomes the pair D83D DE00; values above
        // U+10FFFF become U+FFFD below.
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp > 0xFFFF ? 0xFFFD : cp));
        }
    }
    return out;
}

bool IsWellFormedUtf8(std::string_view bytes, Utf8Surrogates surrogates) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    const auto continuation = [](uint8_t b) { return b >= 0x80 && b <= 0xBF; };
    size_t i = 0;
    while (i < n) {
        const uint8_t b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        // The lead byte bounds the second byte (which rules out overlong
        // forms, surrogates when refused and code points past U+10FFFF) and
        // says how many continuation bytes follow that one.
        uint8_t lo = 0x80, hi = 0xBF;
        size_t more;
        // C0, C1, F5 to FF and bare continuation bytes all reach the final branch and fail.
        if (b >= 0xC2 && b <= 0xDF) {
            more = 0;
        } else if (b == 0xE0) {
            // With E0, a second byte below A0 would be an overlong three-byte form.
            lo = 0xA0;
            more = 1;
        } else if (b == 0xED) {
            // ED A0 to ED BF would encode U+D800 to U+DFFF.
            if (surrogates == Utf8Surrogates::Refused)
                hi = 0x9F;
            more = 1;
        } else if (b >= 0xE1 && b <= 0xEF) {
            more = 1;
        } else if (b == 0xF0) {
            // With F0, a second byte below 90 would be overlong; with F4, one above 8F would pass
            // U+10FFFF.
            lo = 0x90;
            more = 2;
        } else if (b >= 0xF1 && b <= 0xF3) {
            more = 2;
        } else if (b == 0xF4) {
            hi = 0x8F;
            more = 2;
        } else {
            return false;
        }
        // The second byte is checked against the lead byte's bounds, and each byte after it must
        // be a plain continuation byte.
        if (i + 1 >= n || p[i + 1] < lo || p[i + 1] > hi)
            return false;
        for (size_t k = 0; k < more; ++k)
            if (i + 2 + k >= n || !continuation(p[i + 2 + k]))
                return false;
        i += 2 + more;
    }
    return true;
}

std::string ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        // A high surrogate joins a low one that follows it; any other surrogate is written as
        // U+FFFD, that is EF BF BD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

UString FromAscii(std::string_view s) {
    UString out(s.size(), u'\0');
    for (size_t i = 0; i < s.size(); ++i)
        out[i] = static_cast<unsigned char>(s[i]);
    return out;
}

UString LowerAscii(std::u16string_view s) {
    UString out(s);
    for (auto& c : out)
        c = LowerAscii(c);
    return out;
}

UString UpperAscii(std::u16string_view s) {
    UString out(s);
    for (auto& c : out)
        c = UpperAscii(c);
    return out;
}

bool SameTextAscii(std::u16string_view a, std::u16string_view b) {
    // Lengths must match first; the units are then compared after LowerAscii folds each one.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y) { return LowerAscii(x) == LowerAscii(y); });
}

UString LowerText(std::u16string_view s) {
    UString out(s);
    if (out.empty())
        return out;
#ifdef _WIN32
    CharLowerBuffW(reinterpret_cast<wchar_t*>(out.data()), static_cast<DWORD>(out.size()));
#else
    // The C library's Unicode tables, whatever locale the process runs in.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!utf8)
        return LowerAscii(s);
    for (auto& c : out) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue; // a surrogate stays as it is, as Windows leaves it
        const wint_t lower = towlower_l(c, utf8);
        // A lowercase form outside the 16-bit range or inside the surrogate range is dropped, so
        // the result keeps one unit per input unit and the same length.
        if (lower <= 0xFFFF && (lower < 0xD800 || lower > 0xDFFF))
            c = static_cast<char16_t>(lower);
    }
#endif
    return out;
}

UString IntToStr(int64_t v) {
    return FromAscii(std::to_string(v));
}

UString Trim(std::u16string_view s) {
    size_t b = 0, e = s.size();
    // Anything up to and including U+0020 counts as blank, control characters included.
    while (b < e && s[b] <= u' ')
        ++b;
    while (e > b && s[e - 1] <= u' ')
        --e;
    return UString(s.substr(b, e - b));
}

#ifdef _WIN32
std::wstring ToWide(std::u16string_view s) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    // The static_assert limits the cast to platforms where both types are 16 bits wide.
    return std::wstring(reinterpret_cast<const wchar_t*>(s.data()), s.size());
}

UString FromWide(std::wstring_view s) {
    return UString(reinterpret_cast<const char16_t*>(s.data()), s.size());
}
#endif

} // namespace qv
