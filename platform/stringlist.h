#pragma once
// A list of text lines loaded from a text file, as the class library's string
// list reads one: the byte-order mark chooses the encoding and the lines end
// at carriage return, line feed or both.
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace qv {

class TStringList {
  public:
    // Reads the whole file; raises the platform's file error (EFOpenError)
    // when it cannot be opened.
    void LoadFromFile(const UString& fileName);
    // Decodes bytes: after a UTF-8 mark (EF BB BF) as UTF-8, after a UTF-16
    // mark (FF FE little-endian, FE FF big-endian) as UTF-16, otherwise in
    // the system's ANSI code page. The mark is not part of the text.
    void LoadFromBytes(std::string_view bytes);
    // Splits text into lines. A line break at the very end ends the last
    // line rather than starting an empty one.
    void SetText(std::u16string_view text);
    // Every line followed by carriage return and line feed.
    UString Text() const;

    std::vector<UString> Strings;
};

} // namespace qv
