#pragma once
// Initialisation (profile) files as the system's profile reader sees them:
// "[section]" headers followed by key=value lines. Section and key names are
// matched without regard to letter case, a missing file, section or key gives
// the caller's default, and the file may be UTF-16LE with a byte-order mark
// or text in the system's ANSI code page: both read the same.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace qv {

class TIniFile {
  public:
    // Longest text value handed out; longer values are cut (the system's
    // reader is given a buffer of 2048 characters including the NUL).
    static constexpr size_t MaxValueLength = 2047;

    // Reads the whole file now. A file that cannot be opened reads as empty.
    explicit TIniFile(const UString& fileName);
    // The file's content given as its bytes, read from where the caller
    // trusts them rather than from a name others may write to.
    TIniFile(const UString& fileName, std::string_view bytes);

    const UString& FileName() const { return fileName_; }

    // The value of Ident in Section: trimmed of blanks, one pair of matching
    // surrounding quotes (" or ') removed, then cut to MaxValueLength.
    UString ReadString(const UString& section, const UString& ident, const UString& def) const;
    // The value read as text; "0x" at the start of a text longer than two
    // characters stands for "$"; then StrToIntDef.
    int32_t ReadInteger(const UString& section, const UString& ident, int32_t def) const;

    // Parses text that is already decoded (the constructor's second half).
    void SetText(std::u16string_view text);

  private:
    struct Key {
        UString name;
        UString value;
    };
    struct Section {
        UString name;
        std::vector<Key> keys;
    };
    const Key* Find(const UString& section, const UString& ident) const;

    UString fileName_;
    std::vector<Section> sections_;
};

// Whole-text conversion to a 32-bit signed number: an optional sign, then
// decimal digits, or "$" and hexadecimal digits (up to 32 bits, taken as the
// 32-bit pattern). Anything else, or a decimal out of range, gives Def.
int32_t StrToIntDef(std::u16string_view s, int32_t def);

} // namespace qv
