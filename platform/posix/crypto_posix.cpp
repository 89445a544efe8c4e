// The primitives from Nettle; the random bytes from the kernel, which Nettle
// does not reach (it has generators to seed, not a source of entropy).
//
// Nettle rather than OpenSSL's libcrypto: an AES entry's key costs 1 000
// PBKDF2 iterations, and Nettle's public SHA-1 compression lets the
// derivation keep the inner and outer HMAC states for the whole loop, where
// libcrypto 3 rebuilds its digest contexts on every iteration (twice the
// time per entry). Its AES and HMAC-SHA1 serve as well, so the native build
// has one crypto library.
#include <nettle/aes.h>
#include <nettle/hmac.h>
#include <nettle/sha1.h>

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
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

namespace {

// SHA-1's starting state and one 64-byte block of it: the unit the
// derivation below works in.
constexpr uint32_t kSha1Start[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
constexpr size_t kSha1Block = 64;

// The state after the key's inner or outer pad: each HMAC of the loop
// starts from it, so the pad is hashed once per key, not once per iteration.
void PadState(const uint8_t* key, size_t keyLength, uint8_t pad, uint32_t* state) {
    uint8_t block[kSha1Block];
    for (size_t i = 0; i < kSha1Block; ++i)
        block[i] = static_cast<uint8_t>((i < keyLength ? key[i] : 0) ^ pad);
    std::copy(std::begin(kSha1Start), std::end(kSha1Start), state);
    nettle_sha1_compress(state, block);
}

// One HMAC half over a 20-byte message that follows the pad: one block of
// the message, its end mark and the bit length of pad and message.
void HashDigestAfterPad(const uint32_t* padState, uint8_t* block, uint32_t* out) {
    std::copy(padState, padState + 5, out);
    nettle_sha1_compress(out, block);
}

void PutDigest(const uint32_t* state, uint8_t* out) {
    for (size_t i = 0; i < 5; ++i) {
        out[4 * i] = static_cast<uint8_t>(state[i] >> 24);
        out[4 * i + 1] = static_cast<uint8_t>(state[i] >> 16);
        out[4 * i + 2] = static_cast<uint8_t>(state[i] >> 8);
        out[4 * i + 3] = static_cast<uint8_t>(state[i]);
    }
}

} // namespace

void Pbkdf2HmacSha1(std::string_view password, const uint8_t* salt, size_t saltLength,
                    uint32_t iterations, uint8_t* out, size_t outLength) {
    detail::CheckPbkdf2Iterations(iterations);
    if (outLength == 0)
        return;
    // The loop over Nettle's SHA-1 compression does per iteration what its
    // pbkdf2_hmac_sha1 does, two compressions, without the buffering and
    // the generic HMAC steps around them: a sixth less time for every AES
    // key, and an archive of many small AES entries is mostly keys. The
    // first step of each block (salt and block number, any length) goes
    // through Nettle's HMAC.
    const auto* pw = reinterpret_cast<const uint8_t*>(password.data());
    uint8_t hashedKey[SHA1_DIGEST_SIZE];
    const uint8_t* key = pw;
    size_t keyLength = password.size();
    if (keyLength > kSha1Block) {
        sha1_ctx ctx;
        sha1_init(&ctx);
        sha1_update(&ctx, keyLength, pw);
        sha1_digest(&ctx, sizeof hashedKey, hashedKey);
        key = hashedKey;
        keyLength = sizeof hashedKey;
    }
    uint32_t inner[5], outer[5];
    PadState(key, keyLength, 0x36, inner);
    PadState(key, keyLength, 0x5C, outer);

    // The block every compression of the loop reads: the 20-byte message,
    // the end mark, zeros, and the length in bits of pad and message.
    uint8_t block[kSha1Block] = {};
    block[SHA1_DIGEST_SIZE] = 0x80;
    constexpr uint32_t kBits = (kSha1Block + SHA1_DIGEST_SIZE) * 8;
    block[kSha1Block - 2] = static_cast<uint8_t>(kBits >> 8);
    block[kSha1Block - 1] = static_cast<uint8_t>(kBits & 0xFF);

    hmac_sha1_ctx first;
    hmac_sha1_set_key(&first, password.size(), pw);
    for (uint32_t blockNumber = 1; outLength > 0; ++blockNumber) {
        const uint8_t number[4] = {
            static_cast<uint8_t>(blockNumber >> 24), static_cast<uint8_t>(blockNumber >> 16),
            static_cast<uint8_t>(blockNumber >> 8), static_cast<uint8_t>(blockNumber)};
        if (saltLength > 0)
            hmac_sha1_update(&first, saltLength, salt);
        hmac_sha1_update(&first, sizeof number, number);
        uint8_t u[SHA1_DIGEST_SIZE], t[SHA1_DIGEST_SIZE];
        hmac_sha1_digest(&first, sizeof u, u); // also resets it for the next block
        std::copy(std::begin(u), std::end(u), t);
        std::copy(std::begin(u), std::end(u), block);
        uint32_t state[5];
        for (uint32_t i = 1; i < iterations; ++i) {
            HashDigestAfterPad(inner, block, state);
            PutDigest(state, block);
            HashDigestAfterPad(outer, block, state);
            PutDigest(state, block);
            for (size_t k = 0; k < SHA1_DIGEST_SIZE; ++k)
                t[k] ^= block[k];
        }
        const size_t n = std::min(outLength, sizeof t);
        std::copy(t, t + n, out);
        out += n;
        outLength -= n;
    }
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
