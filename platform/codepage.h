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

} // namespace qv
