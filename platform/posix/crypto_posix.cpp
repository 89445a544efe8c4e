// The primitives from Nettle; the random bytes from the kernel, which Nettle
// does not reach (it has generators to seed, not a source of entropy).
//
// Nettle rather than OpenSSL's libcrypto: an AES entry's key costs 1 000
// PBKDF2 iterations, and Nettle's pbkdf2_hmac_sha1 keeps the inner and outer
// HMAC states for the whole derivation, where libcrypto 3 rebuilds its
// digest contexts on every iteration (twice the time per entry). Its AES and
// HMAC-SHA1 serve as well, so the native build has one crypto library.
#include <nettle/aes.h>
#include <nettle/hmac.h>
#include <nettle/pbkdf2.h>
#include <nettle/sha1.h>

#include <sys/random.h>

#include <cerrno>
#include <type_traits>
#include <variant>

#include "platform/crypto.h"
#include "platform/exceptions.h"

namespace qv {

static_assert(AesBlockSize == AES_BLOCK_SIZE && Sha1DigestSize == SHA1_DIGEST_SIZE);

struct TAesBlockEncryptor::Impl {
    std::variant<aes128_ctx, aes192_ctx, aes256_ctx> ctx;
};

TAesBlockEncryptor::TAesBlockEncryptor(const uint8_t* key, size_t keyLength)
    : impl_(std::make_unique<Impl>()) {
    detail::CheckAesKeyLength(keyLength);
    if (keyLength == 16)
        aes128_set_encrypt_key(&impl_->ctx.emplace<aes128_ctx>(), key);
    else if (keyLength == 24)
        aes192_set_encrypt_key(&impl_->ctx.emplace<aes192_ctx>(), key);
    else
        aes256_set_encrypt_key(&impl_->ctx.emplace<aes256_ctx>(), key);
}

TAesBlockEncryptor::~TAesBlockEncryptor() = default;

void TAesBlockEncryptor::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) {
    const size_t length = blocks * AesBlockSize;
    std::visit(
        [&](auto& ctx) {
            using T = std::decay_t<decltype(ctx)>;
            if constexpr (std::is_same_v<T, aes128_ctx>)
                aes128_encrypt(&ctx, length, out, in);
            else if constexpr (std::is_same_v<T, aes192_ctx>)
                aes192_encrypt(&ctx, length, out, in);
            else
                aes256_encrypt(&ctx, length, out, in);
        },
        impl_->ctx);
}

struct THmacSha1::Impl {
    hmac_sha1_ctx ctx;
};

THmacSha1::THmacSha1(const uint8_t* key, size_t keyLength) : impl_(std::make_unique<Impl>()) {
    hmac_sha1_set_key(&impl_->ctx, keyLength, key);
}

THmacSha1::~THmacSha1() = default;

void THmacSha1::Update(const uint8_t* data, size_t length) {
    if (length > 0)
        hmac_sha1_update(&impl_->ctx, length, data);
}

void THmacSha1::Final(uint8_t* out) {
    hmac_sha1_digest(&impl_->ctx, Sha1DigestSize, out);
}

void Pbkdf2HmacSha1(std::string_view password, const uint8_t* salt, size_t saltLength,
                    uint32_t iterations, uint8_t* out, size_t outLength) {
    // Nettle asserts both away (an abort, not an error); nothing asked is
    // nothing to do.
    detail::CheckPbkdf2Iterations(iterations);
    if (outLength == 0)
        return;
    static_assert(sizeof(unsigned) >= sizeof(uint32_t));
    pbkdf2_hmac_sha1(password.size(), reinterpret_cast<const uint8_t*>(password.data()), iterations,
                     saltLength, salt, outLength, out);
}

void CryptoRandomBytes(uint8_t* out, size_t length) {
    // getrandom blocks only until the kernel's pool is first seeded, and may
    // return fewer bytes than asked (or none, on a signal): it is called
    // until the whole request is filled.
    while (length > 0) {
        const ssize_t n = getrandom(out, length, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            RaiseLastOSError();
        }
        out += n;
        length -= static_cast<size_t>(n);
    }
}

} // namespace qv
