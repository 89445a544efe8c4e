/*
 * Decodes a text file's bytes by their leading byte-order mark. UTF-16 goes through a local
 * byte-pair decoder, and UTF-8 and unmarked text go to the shared conversions.
 */
#include "platform/codepage.h"

namespace qv {

namespace {

bool StartsWith(std::string_view bytes, std::string_view mark) {
    return bytes.substr(0, mark.size()) == mark;
}

UString FromUtf16(std::string_view bytes, bool bigEndian) {
    UString out;
    out.reserve(bytes.size() / 2);
    // The test i + 1 < size stops before a lone last byte, so 5 bytes give 2 units and the fifth
    // is dropped.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        out.push_back(static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
    }
    return out;
}

} // namespace

UString DecodeMarkedText(std::string_view bytes) {
    if (StartsWith(bytes, "\xEF\xBB\xBF"))
        return FromUtf8(bytes.substr(3));
    if (StartsWith(bytes, "\xFF\xFE"))
        return FromUtf16(bytes.substr(2), false);
    if (StartsWith(bytes, "\xFE\xFF"))
        return FromUtf16(bytes.substr(2), true);
    return AnsiToUnicode(bytes);
}

} // namespace qv
