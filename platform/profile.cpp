/*
 * Reads a profile file into memory once and answers every lookup from that copy. Both constructors
 * end in SetText, which splits the decoded text into a list of sections, each holding its keys in
 * file order, with an unnamed section at index 0 for lines before the first header. Find walks
 * that list, ReadString builds on Find, and ReadInteger builds on ReadString, each falling back to
 * the caller's default. StrToIntDef is the shared number parser and can also be called on its own.
 */
#include "platform/profile.h"

#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace qv {

namespace {

bool IsBlank(char16_t c) {
    return c <= 0x20; // blanks, tabs, line ends and the old end-of-file mark 0x1A
}

std::u16string_view TrimView(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

} // namespace

TIniFile::TIniFile(const UString& fileName) : fileName_(fileName) {
    std::string bytes;
    try {
        TFileStream file(fileName, fmOpenRead | fmShareDenyNone);
        const int64_t size = file.Size();
        if (size > 0) {
            bytes.resize(static_cast<size_t>(size));
            // Read may deliver fewer bytes than the size reported, so the buffer is cut to the
            // count actually read.
            bytes.resize(static_cast<size_t>(file.Read(bytes.data(), size)));
        }
    } catch (const EFOpenError&) {
        // The system's reader treats a file it cannot open as an empty one:
        // every value takes its default.
        return;
    }
    SetText(DecodeMarkedText(bytes));
}

TIniFile::TIniFile(const UString& fileName, std::string_view bytes) : fileName_(fileName) {
    SetText(DecodeMarkedText(bytes));
}

void TIniFile::SetText(std::u16string_view text) {
    // Each call replaces everything parsed before.
    sections_.clear();
    // Lines before the first header belong to a section without a name.
    sections_.push_back(Section{});
    size_t pos = 0;
    while (pos < text.size()) {
        // Either character ends a line, so CR LF leaves an empty line between the two, which the
        // empty check below skips.
        size_t end = text.find_first_of(u"\r\n", pos);
        if (end == std::u16string_view::npos)
            end = text.size();
        const std::u16string_view line = TrimView(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty())
            continue;
        if (line.front() == u'[') {
            // The last ']' closes the name, so "[a]b]" names the section "a]b", and any text after
            // that bracket is dropped.
            const size_t close = line.rfind(u']');
            if (close != std::u16string_view::npos) {
                sections_.push_back(Section{UString(TrimView(line.substr(1, close - 1))), {}});
                continue;
            }
            // A header without its bracket is read as an ordinary line.
        }
        const size_t eq = line.find(u'=');
        Key key;
        if (eq == std::u16string_view::npos) {
            // A line without '=' becomes a key whose value is empty.
            key.name = UString(line);
        } else {
            key.name = UString(TrimView(line.substr(0, eq)));
            key.value = UString(TrimView(line.substr(eq + 1)));
        }
        // Keys go to the section of the latest header, or to the unnamed one before any header;
        // duplicates are all kept in order.
        sections_.back().keys.push_back(std::move(key));
    }
}

const TIniFile::Key* TIniFile::Find(const UString& section, const UString& ident) const {
    // Only the first section of a name counts, and its first key of a name.
    for (const Section& s : sections_) {
        // The unnamed leading section is never matched, so keys before the first header cannot be
        // read, not even with an empty section name.
        if (&s == &sections_.front() || !SameTextAscii(s.name, section))
            continue;
        for (const Key& k : s.keys)
            if (SameTextAscii(k.name, ident))
                return &k;
        return nullptr;
    }
    return nullptr;
}

UString TIniFile::ReadString(const UString& section, const UString& ident,
                             const UString& def) const {
    const Key* key = Find(section, ident);
    // The default is cut to the same length a found value would be.
    if (key == nullptr)
        return def.substr(0, MaxValueLength);
    std::u16string_view v = key->value;
    // Quotes come off only when both ends carry the same mark: "'a'" gives a, while a lone quote
    // or 'a" stays as it is.
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return UString(v.substr(0, MaxValueLength));
}

int32_t TIniFile::ReadInteger(const UString& section, const UString& ident, int32_t def) const {
    UString text = ReadString(section, ident, UString());
    // "0x1F" becomes "$1F" and reads as 31, while "0x" alone is too short to be changed and so
    // gives the default.
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X'))
        text = u"$" + text.substr(2);
    return StrToIntDef(text, def);
}

int32_t StrToIntDef(std::u16string_view s, int32_t def) {
    size_t i = 0;
    bool negative = false;
    // A sign is taken once, so a second sign, or a sign with nothing after it, gives the default.
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        negative = s[i++] == u'-';
    if (i >= s.size())
        return def;
    if (s[i] == u'$') {
        ++i;
        if (i >= s.size())
            return def;
        // Leading zeros are skipped but one digit is kept, so "$000000000FF" still passes the
        // eight-digit limit and "$0" reads as zero.
        while (s.size() - i > 1 && s[i] == u'0')
            ++i;
        if (s.size() - i > 8)
            return def;
        uint32_t v = 0;
        for (; i < s.size(); ++i) {
            const int d = HexDigit(s[i]);
            if (d < 0)
                return def;
            v = v * 16 + static_cast<uint32_t>(d);
        }
        // Negation works on the 32-bit pattern: "-$1" gives 0xFFFFFFFF, that is -1, and
        // "$80000000" gives the lowest int32_t.
        return static_cast<int32_t>(negative ? 0u - v : v);
    }
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < u'0' || s[i] > u'9')
            return def;
        v = v * 10 + (s[i] - u'0');
        // The limit admits 2147483648 so that "-2147483648" can still be negated into range;
        // without a sign, the check below refuses it.
        if (v > int64_t{2147483648})
            return def;
    }
    if (negative)
        v = -v;
    if (v > int64_t{2147483647})
        return def;
    return static_cast<int32_t>(v);
}

} // namespace qv
