// The primitives from OpenSSL's libcrypto.
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

#include "platform/crypto.h"
#include "platform/exceptions.h"

namespace qv {

namespace {

// A failed libcrypto call: its own reason, as the library words it.
[[noreturn]] void RaiseCryptoError(const char* call) {
    char reason[256] = "unknown error";
    const unsigned long code = ERR_get_error();
    if (code != 0)
        ERR_error_string_n(code, reason, sizeof reason);
    ERR_clear_error();
    throw Exception(FromUtf8(std::string(call) + " failed: " + reason));
}

void Check(int ok, const char* call) {
    if (ok != 1)
        RaiseCryptoError(call);
}

int IntLength(size_t length) {
    if (length > static_cast<size_t>(INT_MAX))
        throw Exception(u"Crypto input too long");
    return static_cast<int>(length);
}

// libcrypto 3 looks the KDF up in its provider store, under the store's
// lock, on every PKCS5_PBKDF2_HMAC call; an AES archive derives once per
// entry, so the implementation is fetched once per process instead. (Beside
// 1 000 iterations the lookup is small: the iterations' own context copies
// are most of a derivation, and no caller can change those.) The static's
// initialisation is thread-safe, and it is freed before libcrypto's own
// cleanup at exit, which was registered first.
EVP_KDF* Pbkdf2Kdf() {
    static const std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(
        EVP_KDF_fetch(nullptr, "PBKDF2", nullptr), &EVP_KDF_free);
    if (kdf == nullptr)
        RaiseCryptoError("EVP_KDF_fetch");
    return kdf.get();
}

using TKdfContext = std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)>;

} // namespace

struct TAesBlockEncryptor::Impl {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~Impl() { EVP_CIPHER_CTX_free(ctx); }
};

TAesBlockEncryptor::TAesBlockEncryptor(const uint8_t* key, size_t keyLength)
    : impl_(std::make_unique<Impl>()) {
    detail::CheckAesKeyLength(keyLength);
    if (impl_->ctx == nullptr)
        RaiseCryptoError("EVP_CIPHER_CTX_new");
    const EVP_CIPHER* cipher = keyLength == 16   ? EVP_aes_128_ecb()
                               : keyLength == 24 ? EVP_aes_192_ecb()
                                                 : EVP_aes_256_ecb();
    Check(EVP_EncryptInit_ex(impl_->ctx, cipher, nullptr, key, nullptr), "EVP_EncryptInit_ex");
    Check(EVP_CIPHER_CTX_set_padding(impl_->ctx, 0), "EVP_CIPHER_CTX_set_padding");
}

TAesBlockEncryptor::~TAesBlockEncryptor() = default;

void TAesBlockEncryptor::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) {
    int produced = 0;
    Check(EVP_EncryptUpdate(impl_->ctx, out, &produced, in, IntLength(blocks * AesBlockSize)),
          "EVP_EncryptUpdate");
}

struct THmacSha1::Impl {
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* ctx = nullptr;
    ~Impl() {
        EVP_MAC_CTX_free(ctx);
        EVP_MAC_free(mac);
    }
};

THmacSha1::THmacSha1(const uint8_t* key, size_t keyLength) : impl_(std::make_unique<Impl>()) {
    impl_->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (impl_->mac == nullptr)
        RaiseCryptoError("EVP_MAC_fetch");
    impl_->ctx = EVP_MAC_CTX_new(impl_->mac);
    if (impl_->ctx == nullptr)
        RaiseCryptoError("EVP_MAC_CTX_new");
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_END};
    // An empty key is legal HMAC; libcrypto wants a non-null pointer for it.
    static const uint8_t none = 0;
    Check(EVP_MAC_init(impl_->ctx, keyLength > 0 ? key : &none, keyLength, params), "EVP_MAC_init");
}

THmacSha1::~THmacSha1() = default;

void THmacSha1::Update(const uint8_t* data, size_t length) {
    if (length > 0)
        Check(EVP_MAC_update(impl_->ctx, data, length), "EVP_MAC_update");
}

void THmacSha1::Final(uint8_t* out) {
    size_t produced = 0;
    Check(EVP_MAC_final(impl_->ctx, out, &produced, Sha1DigestSize), "EVP_MAC_final");
}

void Pbkdf2HmacSha1(std::string_view password, const uint8_t* salt, size_t saltLength,
                    uint32_t iterations, uint8_t* out, size_t outLength) {
    if (iterations > static_cast<uint32_t>(INT_MAX))
        throw Exception(u"Crypto input too long");
    const TKdfContext ctx(EVP_KDF_CTX_new(Pbkdf2Kdf()), &EVP_KDF_CTX_free);
    if (ctx.get() == nullptr)
        RaiseCryptoError("EVP_KDF_CTX_new");
    // An empty password or salt is legal; libcrypto wants a non-null pointer
    // for it. The SP 800-132 lower bounds stay off: the archive format fixes
    // its own salt lengths, and the test vectors use shorter salts and counts.
    static const uint8_t none = 0;
    char digest[] = "SHA1";
    unsigned int iter = iterations;
    int pkcs5 = 1;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_PASSWORD,
            const_cast<char*>(password.empty() ? reinterpret_cast<const char*>(&none)
                                               : password.data()),
            password.size()),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(saltLength > 0 ? salt : &none), saltLength),
        OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iter),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5),
        OSSL_PARAM_END};
    Check(EVP_KDF_derive(ctx.get(), out, outLength, params), "EVP_KDF_derive");
}

void CryptoRandomBytes(uint8_t* out, size_t length) {
    Check(RAND_bytes(out, IntLength(length)), "RAND_bytes");
}

} // namespace qv
