// What both implementations of the primitives share.
#include "platform/crypto.h"

#include "platform/exceptions.h"

namespace qv::detail {

// Only the three AES key sizes pass, and any other length, zero included, raises the error with 16
// and 32 as its numbers.
void CheckAesKeyLength(size_t keyLength) {
    if (keyLength != 16 && keyLength != 24 && keyLength != 32)
        throw Exception(Format(
            u"Length from Encryptionkey is invalid.\r\nKeysize for %s must be to %d-%d bytes",
            {UString(u"AES"), 16, 32}));
}

// Zero is refused here, before either library sees it, and any positive count passes.
void CheckPbkdf2Iterations(uint32_t iterations) {
    if (iterations == 0)
        throw Exception(u"PBKDF2 needs at least one iteration");
}

} // namespace qv::detail
