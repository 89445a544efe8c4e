#pragma once
// The cryptographic primitives the archive's encryption formats are built
// from, taken from the platform and never written here: CNG on Windows
// (bcrypt.dll, loaded from System32 when first needed, so no program
// imports it) and Nettle elsewhere, with the random bytes from the kernel.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace qv {

constexpr size_t AesBlockSize = 16;
constexpr size_t Sha1DigestSize = 20;

// AES (FIPS 197) under one key of 16, 24 or 32 bytes, encrypting blocks one
// by one: the block step of counter mode.
class TAesBlockEncryptor {
  public:
    // Another key length raises the cipher's "Length from Encryptionkey is
    // invalid" error.
    TAesBlockEncryptor(const uint8_t* key, size_t keyLength);
    ~TAesBlockEncryptor();
    TAesBlockEncryptor(const TAesBlockEncryptor&) = delete;
    TAesBlockEncryptor& operator=(const TAesBlockEncryptor&) = delete;

    // Encrypts Blocks whole blocks from In to Out; the two may be the same.
    void EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// HMAC (RFC 2104) with SHA-1, fed in pieces.
class THmacSha1 {
  public:
    THmacSha1(const uint8_t* key, size_t keyLength);
    ~THmacSha1();
    THmacSha1(const THmacSha1&) = delete;
    THmacSha1& operator=(const THmacSha1&) = delete;

    void Update(const uint8_t* data, size_t length);
    // The 20-byte code of everything added so far; call once.
    void Final(uint8_t* out);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// PBKDF2 (RFC 2898) with HMAC-SHA1: OutLength bytes for the password, the
// salt and the iteration count.
void Pbkdf2HmacSha1(std::string_view password, const uint8_t* salt, size_t saltLength,
                    uint32_t iterations, uint8_t* out, size_t outLength);

// Bytes from the platform's cryptographic random generator.
void CryptoRandomBytes(uint8_t* out, size_t length);

namespace detail {
// Raises the cipher's own error unless the key is 16, 24 or 32 bytes long.
void CheckAesKeyLength(size_t keyLength);
// Raises an error for a count of zero: no derivation has zero rounds, and
// the libraries either abort on it or answer with something else.
void CheckPbkdf2Iterations(uint32_t iterations);
} // namespace detail

} // namespace qv
