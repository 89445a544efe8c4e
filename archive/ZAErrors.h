#pragma once
// The component's one exception class, the two fixed tables behind it and
// the default reaction to a failed entry.
#include <array>
#include <cstdint>
#include <initializer_list>

#include "platform/exceptions.h"
#include "platform/text.h"

namespace qv {

class TZABaseArchiver;

struct TZANativeError {
    int32_t native;
    int32_t code;
};

// Row i holds native number i.
extern const std::array<TZANativeError, 69> ZANativeErrors;
// Texts indexed by error code.
extern const std::array<const char16_t*, 42> ZAErrorMessages;

class EZAException : public Exception {
  public:
    EZAException(int32_t nativeErr, const TZABaseArchiver* component);
    EZAException(int32_t nativeErr, std::initializer_list<FormatArg> args,
                 const TZABaseArchiver* component);

    const int32_t ErrorCode;
    const int32_t NativeError;

    // The error code a native number maps to (0 when it has no row).
    static int32_t CodeOf(int32_t nativeErr);
    // The complete message as the constructors compose it.
    static UString Compose(int32_t nativeErr, const UString* formatted, const UString& name);

  private:
    EZAException(int32_t nativeErr, UString message);
};

} // namespace qv
