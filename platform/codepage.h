#pragma once
// The system's OEM and ANSI code pages: OEM-to-ANSI conversion of byte
// strings and ANSI-to-UTF-16 decoding. Windows uses the system's own
// conversions; POSIX hosts use CP437 as the OEM and CP1252 as the ANSI page.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace qv {

// The code page numbers in effect (437 and 1252 on POSIX hosts).
uint32_t OemCodePage();
uint32_t AnsiCodePage();

// Converts bytes from the OEM to the ANSI code page, byte for byte, up to
// the first zero byte; the bytes from that zero on are kept as they are.
std::string OemToAnsiBytes(std::string_view bytes);

// Decodes bytes of the ANSI code page into UTF-16 (every byte, zeros too).
UString AnsiToUnicode(std::string_view bytes);
// Decodes bytes of the OEM code page straight into UTF-16 (every byte, zeros
// too). Going through the ANSI page instead would turn every character that
// page lacks (box drawing, Greek, most of CP437's upper half) into "?", and
// two different names into one.
UString OemToUnicode(std::string_view bytes);
// Encodes UTF-16 text in the ANSI code page, as a password typed by the
// user is stored; characters the page lacks become "?".
std::string UnicodeToAnsi(std::u16string_view text);
// The same, but false (Out left empty) when a character has no form in the
// page: nothing is replaced by "?" or a look-alike.
bool UnicodeToAnsiExact(std::u16string_view text, std::string& out);

// The bytes a typed password is first tried as. Writers store a password
// either in the ANSI code page or as UTF-8, and the extraction tries the
// other form when this one fails (POSIX hosts start with UTF-8, Windows
// with the code page where it holds every character). Never a "?" for a
// character the page lacks: that would make different passwords alike.
std::string PasswordBytes(std::u16string_view typed);

// Decodes the content of a text file: after a UTF-8 mark (EF BB BF) as
// UTF-8, after a UTF-16 mark (FF FE little-endian, FE FF big-endian) as
// UTF-16, otherwise in the ANSI code page. The mark is not part of the text;
// a trailing odd byte of UTF-16 cannot form a unit and is dropped.
UString DecodeMarkedText(std::string_view bytes);

} // namespace qv
