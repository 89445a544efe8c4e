/*
 * Builds the exception kinds: each makes its message from fixed text and, for OS failures, the
 * system's own text, and keeps a UTF-8 copy so what() can return a stable pointer.
 */
#include "platform/exceptions.h"

namespace qv {

// message_ is declared before utf8_, so it is already filled when ToUtf8 reads it; by then the
// parameter itself has been moved from.
Exception::Exception(UString message) : message_(std::move(message)), utf8_(ToUtf8(message_)) {}

UString MessageOf(const std::exception& e) {
    // Our own exceptions return their UTF-16 message directly, with no round trip through UTF-8.
    if (const auto* own = dynamic_cast<const Exception*>(&e))
        return own->Message();
    return FromUtf8(e.what());
}

namespace {
UString OSErrorText(uint32_t code) {
    if (code == 0)
        return u"A call to an OS function failed";
    return Format(u"System Error.  Code: %d.\r\n%s%s",
                  {static_cast<int64_t>(code), SysErrorMessage(code), UString()});
}
} // namespace

EOSError::EOSError(uint32_t code) : Exception(OSErrorText(code)), ErrorCode(code) {}

EFOpenError::EFOpenError(const UString& fileName, uint32_t osCode)
    : Exception(Format(u"Cannot open file \"%s\". %s", {fileName, SysErrorMessage(osCode)})) {}

EFCreateError::EFCreateError(const UString& fileName, uint32_t osCode)
    : Exception(Format(u"Cannot create file \"%s\". %s", {fileName, SysErrorMessage(osCode)})) {}

EReadError::EReadError() : Exception(u"Stream read error") {}

EWriteError::EWriteError() : Exception(u"Stream write error") {}

EInOutError::EInOutError(UString message, int code)
    : Exception(std::move(message)), ErrorCode(code) {}

void RaiseLastOSError() {
    RaiseLastOSError(GetLastOSError());
}

void RaiseLastOSError(uint32_t code) {
    throw EOSError(code);
}

} // namespace qv
