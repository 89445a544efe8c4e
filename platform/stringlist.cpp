#include "platform/stringlist.h"

#include "platform/codepage.h"
#include "platform/streams.h"

namespace qv {

namespace {

bool StartsWith(std::string_view bytes, std::string_view mark) {
    return bytes.substr(0, mark.size()) == mark;
}

// A trailing odd byte cannot form a UTF-16 unit and is dropped.
UString FromUtf16(std::string_view bytes, bool bigEndian) {
    UString out;
    out.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        out.push_back(static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
    }
    return out;
}

} // namespace

void TStringList::LoadFromFile(const UString& fileName) {
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    std::string bytes(static_cast<size_t>(file.Size()), '\0');
    if (!bytes.empty())
        file.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    LoadFromBytes(bytes);
}

void TStringList::LoadFromBytes(std::string_view bytes) {
    if (StartsWith(bytes, "\xEF\xBB\xBF"))
        SetText(FromUtf8(bytes.substr(3)));
    else if (StartsWith(bytes, "\xFF\xFE"))
        SetText(FromUtf16(bytes.substr(2), false));
    else if (StartsWith(bytes, "\xFE\xFF"))
        SetText(FromUtf16(bytes.substr(2), true));
    else
        SetText(AnsiToUnicode(bytes));
}

void TStringList::SetText(std::u16string_view text) {
    Strings.clear();
    size_t i = 0;
    while (i < text.size()) {
        size_t end = i;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        Strings.emplace_back(text.substr(i, end - i));
        i = end;
        if (i < text.size() && text[i] == u'\r')
            ++i;
        if (i < text.size() && text[i] == u'\n')
            ++i;
    }
}

UString TStringList::Text() const {
    UString out;
    for (const auto& line : Strings) {
        out += line;
        out += u"\r\n";
    }
    return out;
}

} // namespace qv
