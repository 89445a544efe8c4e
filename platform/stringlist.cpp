/*
 * Fills the list from a file, from raw bytes or from decoded text; every path ends in SetText,
 * which replaces any earlier lines.
 */
#include "platform/stringlist.h"

#include "platform/codepage.h"
#include "platform/streams.h"

namespace qv {

void TStringList::LoadFromFile(const UString& fileName) {
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    std::string bytes(static_cast<size_t>(file.Size()), '\0');
    if (!bytes.empty())
        file.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    LoadFromBytes(bytes);
}

void TStringList::LoadFromBytes(std::string_view bytes) {
    SetText(DecodeMarkedText(bytes));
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
        // CR LF counts as one break but LF CR as two, so "a\n\rb" gives a, an empty line, then b.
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
        // The last line gets CR LF too, so "a\nb" read in comes back as "a\r\nb\r\n".
        out += u"\r\n";
    }
    return out;
}

} // namespace qv
