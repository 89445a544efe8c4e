#pragma once
// The base exception (a message and nothing else) and the platform's own
// kinds of failure, each with the system's text.
#include <exception>
#include <string>

#include "platform/text.h"

namespace qv {

class Exception : public std::exception {
  public:
    explicit Exception(UString message);
    const UString& Message() const { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

  private:
    UString message_;
    std::string utf8_;
};

// The text of any exception: our own message, or what() of the others.
UString MessageOf(const std::exception& e);

// "System Error.  Code: %d.\r\n%s%s", or "A call to an OS function failed" for 0.
class EOSError : public Exception {
  public:
    explicit EOSError(uint32_t code);
    uint32_t ErrorCode;
};

// "Cannot open file "%s". %s" with the system's reason.
class EFOpenError : public Exception {
  public:
    EFOpenError(const UString& fileName, uint32_t osCode);
};

// "Cannot create file "%s". %s" with the system's reason.
class EFCreateError : public Exception {
  public:
    EFCreateError(const UString& fileName, uint32_t osCode);
};

// "Stream read error": an exact read met the end of the stream or failed.
class EReadError : public Exception {
  public:
    EReadError();
};

// "Stream write error": an exact write stored fewer bytes than asked.
class EWriteError : public Exception {
  public:
    EWriteError();
};

// Input/output error with its message and code, e.g. "Unable to create directory".
class EInOutError : public Exception {
  public:
    EInOutError(UString message, int code = 0);
    int ErrorCode;
};

// Registry access failures, e.g. "Failed to set data for '%s'".
class ERegistryException : public Exception {
  public:
    using Exception::Exception;
};

// The system's text for an OS error code (no trailing line break).
UString SysErrorMessage(uint32_t code);
// The calling thread's last OS error code (GetLastError / errno).
uint32_t GetLastOSError();
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(uint32_t code);

} // namespace qv
