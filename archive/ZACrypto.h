#pragma once
// Decryption: the PKWARE traditional key schedule, the PBKDF2 key generator
// and the crypto transforms through which an encrypted entry's data passes
// (WinZip AES, AE-1 and AE-2, with both sides of the transform).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/ZARecords.h"
#include "platform/crypto.h"
#include "platform/streams.h"

namespace qv {

// ---- PKWARE traditional encryption ----

// The 12 bytes in front of a PKWARE-encrypted entry's data.
constexpr int64_t ZAPkzipHeaderSize = 12;

// The three keys of one entry; they advance with every decrypted byte.
struct PkzipKeys {
    uint32_t Key0 = 0;
    uint32_t Key1 = 0;
    uint32_t Key2 = 0;
};

void PkzipInitKeys(PkzipKeys& keys, std::string_view password);
void PkzipUpdateKeys(PkzipKeys& keys, uint8_t c);
uint8_t PkzipDecryptByte(const PkzipKeys& keys);
// Decrypts Length bytes in place, carrying the keys on from the last block.
void PkzipDecodeBuffer(PkzipKeys& keys, uint8_t* buffer, size_t length);
// Keys from the password, then the 12 header bytes decrypted in place.
void PkzipDecodeHeader(PkzipKeys& keys, std::string_view password, uint8_t* header);
// Reads the 12-byte header at the stream's position and checks its last
// byte: the high byte of the modification time when flag bit 3 is set (the
// CRC-32 was not known when the header was made), else the top byte of the
// CRC-32. On true the keys stand ready for the data after the header.
bool CheckPkzipPassword(PkzipKeys& keys, std::string_view password, TStream& stream,
                        uint16_t genPurposeFlag, uint16_t lastModTime, uint32_t crc32);
// The same check on the 12 header bytes in memory, which are decrypted in
// place.
bool CheckPkzipHeader(PkzipKeys& keys, std::string_view password, uint8_t* header,
                      uint16_t genPurposeFlag, uint16_t lastModTime, uint32_t crc32);

// Key strength in bits of an entry the reading side decrypts as AES (128,
// 192 or 256); 0 for any other, which goes the PKWARE road.
int32_t ZAAesStrength(const TDirItem& item);

// ---- key derivation ----

// PBKDF2-HMAC-SHA1 for one password and salt.
class TPBKDF2 {
  public:
    // A fresh salt of SaltSize bytes from the platform's secure generator.
    TPBKDF2(std::string password, size_t saltSize, uint32_t iterations);
    TPBKDF2(std::string password, const uint8_t* salt, size_t saltLength, uint32_t iterations);

    std::vector<uint8_t> GetKeyBytes(size_t cb) const;
    std::vector<uint8_t> GetSaltValue() const { return FSaltValue; }
    uint32_t IterationCount() const { return FIterationNumber; }
    void Initialize() {}
    void Reset() {}

  private:
    std::string FPassword;
    size_t FSaltLength = 0;
    std::vector<uint8_t> FSaltValue;
    uint32_t FIterationNumber = 0;
};

// ---- transforms ----

enum class TCryptoTransformMode { Encryption, Decryption };

class TZACryptoTransform {
  public:
    virtual ~TZACryptoTransform() = default;

    virtual void GenerateKey(const std::string& password) = 0;
    virtual bool CheckPassword(const std::string& password, const TDirItem& item) = 0;
    // Whether Password opens the entry whose start block, as stored, is
    // Block (GetFileStorageStartBlockSize bytes): a question that keys
    // nothing and leaves the transform as it was.
    virtual bool StartBlockVerifies(const std::string& password, const uint8_t* block) const = 0;
    virtual const uint8_t* GetKey() const = 0;
    virtual std::string GetPassword() const = 0;
    virtual void Initialize(TCryptoTransformMode mode, const TDirItem& item) {
        (void)item;
        FTransformMode = mode;
    }
    virtual void Reset() = 0;
    // Both return the bytes produced; input and output may be one buffer.
    virtual int32_t DecryptBuffer(const uint8_t* inputBuffer, int32_t inputOffset,
                                  int32_t inputCount, uint8_t* outputBuffer,
                                  int32_t outputOffset) = 0;
    virtual int32_t EncryptBuffer(const uint8_t* inputBuffer, int32_t inputOffset,
                                  int32_t inputCount, uint8_t* outputBuffer,
                                  int32_t outputOffset) = 0;
    virtual std::vector<uint8_t> GetFileStorageStartBlock() = 0;
    virtual void LoadFileStorageStartBlock(TStream& stream, int64_t offset) = 0;
    virtual int32_t GetFileStorageStartBlockSize() const = 0;
    virtual std::vector<uint8_t> GetFileStorageEndBlock() = 0;
    virtual void LoadFileStorageEndBlock(TStream& stream, int64_t offset) = 0;
    virtual int32_t GetFileStorageEndBlockSize() const = 0;
    virtual bool IsDirItemCorrupted(const TDirItem& item, uint32_t crc32) = 0;
    virtual TZAExtraFieldDataBlock GetExtraFieldData() const = 0;

  protected:
    TCryptoTransformMode FTransformMode = TCryptoTransformMode::Decryption;
};

// AES in counter mode as the WinZip format uses it: the 16-byte counter
// block holds a little-endian counter in its first 8 bytes (bytes 8 to 15
// stay zero), incremented before each block, so the first block uses 1.
// The place inside the current keystream block carries over between calls.
class TZAAesCounterMode {
  public:
    TZAAesCounterMode(const uint8_t* key, size_t keyLength);
    void Transform(uint8_t* data, size_t length);

  private:
    void Refill();

    TAesBlockEncryptor FCipher;
    uint64_t FCounter = 0;
    std::vector<uint8_t> FKeystream; // several blocks made at once
    size_t FUsed = 0;
};

class TAESCryptoTransform : public TZACryptoTransform {
  public:
    // Strength in bits (128, 192, 256); Crypt_version 1 (AE-1) or 2 (AE-2).
    TAESCryptoTransform(int32_t strength, uint16_t cryptVersion, uint16_t actualCompMethod);
    static std::unique_ptr<TAESCryptoTransform>
    CreateAESEncryption(int32_t keyLengthBits, uint16_t versionNumber, uint16_t compressionMethod);

    void GenerateKey(const std::string& password) override;
    bool CheckPassword(const std::string& password, const TDirItem& item) override;
    bool StartBlockVerifies(const std::string& password, const uint8_t* block) const override;
    const uint8_t* GetKey() const override { return FEncryptionKey.data(); }
    std::string GetPassword() const override { return FPassword; }
    void Reset() override;
    int32_t DecryptBuffer(const uint8_t* inputBuffer, int32_t inputOffset, int32_t inputCount,
                          uint8_t* outputBuffer, int32_t outputOffset) override;
    int32_t EncryptBuffer(const uint8_t* inputBuffer, int32_t inputOffset, int32_t inputCount,
                          uint8_t* outputBuffer, int32_t outputOffset) override;
    std::vector<uint8_t> GetFileStorageStartBlock() override;
    void LoadFileStorageStartBlock(TStream& stream, int64_t offset) override;
    int32_t GetFileStorageStartBlockSize() const override { return FKeyLengthBytes / 2 + 2; }
    std::vector<uint8_t> GetFileStorageEndBlock() override;
    void LoadFileStorageEndBlock(TStream& stream, int64_t offset) override;
    int32_t GetFileStorageEndBlockSize() const override {
        return FVersion == 1 ? 0 : FAuthenticationCodeSize;
    }
    bool IsDirItemCorrupted(const TDirItem& item, uint32_t crc32) override;
    TZAExtraFieldDataBlock GetExtraFieldData() const override;

    // The start block (salt and verification value) and the end block
    // (authentication code) from memory, as the stream versions load them.
    void LoadStartBlock(const uint8_t* block);
    void LoadEndBlock(const uint8_t* block);
    // Whether Password gives the entry's verification value.
    bool PasswordVerifies(const std::string& password);
    // Whether the code of everything decrypted so far is the one loaded
    // with the end block (AE-2; an AE-1 transform has none and answers true).
    bool AuthenticationCodeMatches();

    // Key derivations actually run (PBKDF2 calls) since construction.
    int32_t DerivationCount() const { return FDerivations; }

  private:
    // The 2n + 2 derived bytes for a password and salt. A derivation costs
    // 1000 HMAC-SHA1 rounds per 20 bytes, and the reading side asks for the
    // same password and salt up to three times per entry (checking, keying,
    // loading the start block), so the last result is kept.
    const std::vector<uint8_t>& DerivedBytes(const std::string& password,
                                             const std::vector<uint8_t>& salt) const;
    // Keys, verification value, HMAC and cipher from FPassword and FSaltValue.
    void DeriveKeys();
    // The HMAC's code of everything so far (finishes it once).
    const uint8_t* FinishedCode();

    std::unique_ptr<TPBKDF2> FKeyGenerator;
    std::unique_ptr<THmacSha1> FHMAC_Context;
    std::unique_ptr<TZAAesCounterMode> FCryptor;
    uint16_t FKeyLengthBytes = 0;
    std::vector<uint8_t> FHashKey;
    std::vector<uint8_t> FEncryptionKey;
    std::vector<uint8_t> FPasswordVerificationValue;
    std::vector<uint8_t> FSaltValue;
    std::vector<uint8_t> FAuthenticationCode;
    std::string FPassword;
    uint16_t FVersion = 2;
    uint16_t FActualCompressionMethod = 0;
    int32_t FAuthenticationCodeSize = 10;

    // The last derivation, kept by the questions too (StartBlockVerifies).
    struct TDerived {
        std::string Password;
        std::vector<uint8_t> Salt;
        std::vector<uint8_t> Bytes;
        bool Valid = false;
    };
    mutable TDerived FDerived;
    uint8_t FCode[Sha1DigestSize] = {};
    bool FCodeFinished = false;
    mutable int32_t FDerivations = 0;
};

} // namespace qv
