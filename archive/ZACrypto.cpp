// Decryption: PKWARE keys, PBKDF2 and the WinZip AES transform.
#include "archive/ZACrypto.h"

#include <zlib.h>

#include <algorithm>

#include "platform/exceptions.h"

namespace qv {

// ---- PKWARE traditional encryption ----

namespace {

// One CRC-32 step on a key; zlib's table is the one of ZIP's CRC-32.
uint32_t CrcStep(uint32_t key, uint8_t c) {
    // Fetched from zlib once, on first use; each step then indexes the table by the low byte of
    // key XOR c and shifts the key down one byte.
    static const z_crc_t* const table = get_crc_table();
    return static_cast<uint32_t>(table[(key ^ c) & 0xFF]) ^ (key >> 8);
}

} // namespace

// The order cannot change: Key1 takes the low byte of the new Key0, and Key2 takes the top byte of
// the new Key1. The unsigned arithmetic wraps modulo 2^32.
void PkzipUpdateKeys(PkzipKeys& keys, uint8_t c) {
    keys.Key0 = CrcStep(keys.Key0, c);
    keys.Key1 = (keys.Key1 + (keys.Key0 & 0xFF)) * 134775813u + 1;
    keys.Key2 = CrcStep(keys.Key2, static_cast<uint8_t>(keys.Key1 >> 24));
}

// The keys restart from fixed constants on every call, so earlier state is dropped. An empty
// password leaves them at those constants.
void PkzipInitKeys(PkzipKeys& keys, std::string_view password) {
    keys = {0x12345678u, 0x23456789u, 0x34567890u};
    for (char c : password)
        PkzipUpdateKeys(keys, static_cast<uint8_t>(c));
}

// Only reads Key2. The keys advance in PkzipUpdateKeys, which the caller runs with the plain byte.
uint8_t PkzipDecryptByte(const PkzipKeys& keys) {
    const uint32_t t = (keys.Key2 & 0xFFFF) | 2;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

// The keys advance with the decrypted byte, so the update must follow the XOR. The keys carry
// over, so a buffer decoded in two calls gives the same bytes as one call.
void PkzipDecodeBuffer(PkzipKeys& keys, uint8_t* buffer, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        buffer[i] ^= PkzipDecryptByte(keys);
        PkzipUpdateKeys(keys, buffer[i]);
    }
}

// Afterwards the keys stand past the 12 header bytes, ready for the entry's data.
void PkzipDecodeHeader(PkzipKeys& keys, std::string_view password, uint8_t* header) {
    PkzipInitKeys(keys, password);
    PkzipDecodeBuffer(keys, header, ZAPkzipHeaderSize);
}

// On a full read the 12 bytes are consumed whether or not the password matches. On a short read
// the keys are left untouched.
bool CheckPkzipPassword(PkzipKeys& keys, std::string_view password, TStream& stream,
                        uint16_t genPurposeFlag, uint16_t lastModTime, uint32_t crc32) {
    uint8_t header[ZAPkzipHeaderSize];
    // A header cut short cannot match any password.
    if (stream.Read(header, ZAPkzipHeaderSize) != ZAPkzipHeaderSize)
        return false;
    return CheckPkzipHeader(keys, password, header, genPurposeFlag, lastModTime, crc32);
}

bool CheckPkzipHeader(PkzipKeys& keys, std::string_view password, uint8_t* header,
                      uint16_t genPurposeFlag, uint16_t lastModTime, uint32_t crc32) {
    PkzipDecodeHeader(keys, password, header);
    // With the data-descriptor flag, the CRC is not known up front, so the time's high byte is
    // used. For example, lastModTime 0xA3C1 gives 0xA3.
    const uint8_t check = (genPurposeFlag & ZAFlagDataDescriptor) != 0
                              ? static_cast<uint8_t>(lastModTime >> 8)
                              : static_cast<uint8_t>(crc32 >> 24);
    // The check is a single byte, so roughly one wrong password in 256 also passes.
    return header[ZAPkzipHeaderSize - 1] == check;
}

// At or above ZAOwnEncryptionVersion, the answer is 0 whatever the algorithm, so such entries take
// the non-AES road.
int32_t ZAAesStrength(const TDirItem& item) {
    if (item.CentralDir.extractVersion >= ZAOwnEncryptionVersion)
        return 0;
    switch (item.ZAEncryptionAlgorithm) {
    case caAES_128:
        return 128;
    case caAES_192:
        return 192;
    case caAES_256:
        return 256;
    default:
        return 0;
    }
}

// ---- key derivation ----

namespace {

constexpr size_t ZAMaxPasswordLength = 32767;
constexpr size_t ZAMaxDerivedLength = 65535;
// WinZip AES derives its keys with 1000 iterations. The fuzz build alone
// derives with fewer (QV_FUZZ_PBKDF2_ITERATIONS): under the sanitizers the
// 1000 iterations of each encrypted input were most of the fuzzer's time.
// Keys made so open no real archive, so the define is refused anywhere but
// in the fuzz build (clang with AddressSanitizer, in the mode its fuzzing
// convention names), which release and test builds never are.
#ifdef QV_FUZZ_PBKDF2_ITERATIONS
#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer) && defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
#define QV_IN_FUZZ_BUILD 1
#endif
#endif
#ifndef QV_IN_FUZZ_BUILD
// Without the fuzz build's features, QV_IN_FUZZ_BUILD is 0, and the assertion below stops
// compilation.
#define QV_IN_FUZZ_BUILD 0
#endif
static_assert(QV_IN_FUZZ_BUILD, "QV_FUZZ_PBKDF2_ITERATIONS is for the fuzz build only");
constexpr uint32_t ZAAesIterations = QV_FUZZ_PBKDF2_ITERATIONS;
#else
// The count used whenever QV_FUZZ_PBKDF2_ITERATIONS is not defined.
constexpr uint32_t ZAAesIterations = 1000;
#endif

} // namespace

// SaltSize is capped at 65535, and the salt is filled with that many bytes from the secure
// generator.
TPBKDF2::TPBKDF2(std::string password, size_t saltSize, uint32_t iterations)
    : FPassword(std::move(password)), FSaltLength(std::min(saltSize, ZAMaxDerivedLength)),
      FSaltValue(FSaltLength), FIterationNumber(iterations) {
    CryptoRandomBytes(FSaltValue.data(), FSaltValue.size());
}

// Only the first FSaltLength bytes are copied, so a salt longer than 65535 bytes is cut.
TPBKDF2::TPBKDF2(std::string password, const uint8_t* salt, size_t saltLength, uint32_t iterations)
    : FPassword(std::move(password)), FSaltLength(std::min(saltLength, ZAMaxDerivedLength)),
      FSaltValue(salt, salt + FSaltLength), FIterationNumber(iterations) {}

// The output is capped at 65535 bytes. For AES-256, DerivedBytes asks for 2*32+2 = 66 bytes.
std::vector<uint8_t> TPBKDF2::GetKeyBytes(size_t cb) const {
    std::vector<uint8_t> key(std::min(cb, ZAMaxDerivedLength));
    // Longer passwords are cut to the longest the format's tools accept.
    const std::string_view password(FPassword.data(),
                                    std::min(FPassword.size(), ZAMaxPasswordLength));
    Pbkdf2HmacSha1(password, FSaltValue.data(), FSaltValue.size(), FIterationNumber, key.data(),
                   key.size());
    return key;
}

// ---- counter mode ----

namespace {

// Keystream blocks made per cipher call: one call per 4 KiB of data.
constexpr size_t ZAKeystreamBlocks = 256;

} // namespace

// FUsed starts at the keystream's size, so the first Transform calls Refill before using any byte.
TZAAesCounterMode::TZAAesCounterMode(const uint8_t* key, size_t keyLength)
    : FCipher(key, keyLength), FKeystream(ZAKeystreamBlocks * AesBlockSize),
      FUsed(FKeystream.size()) {}

// The zero fill matters because only the first 8 bytes of each counter block are written; bytes 8
// to 15 must stay zero. The counter goes up before each block, so the first refill holds counters
// 1 to 256, the next 257 to 512. One EncryptBlocks call covers 4096 bytes.
void TZAAesCounterMode::Refill() {
    std::fill(FKeystream.begin(), FKeystream.end(), uint8_t{0});
    for (size_t b = 0; b < ZAKeystreamBlocks; ++b) {
        ++FCounter;
        for (int i = 0; i < 8; ++i)
            FKeystream[b * AesBlockSize + i] = static_cast<uint8_t>(FCounter >> (8 * i));
    }
    FCipher.EncryptBlocks(FKeystream.data(), FKeystream.data(), ZAKeystreamBlocks);
    FUsed = 0;
}

// The position carries over between calls. Transforming 10 bytes and then 20 uses keystream bytes
// 0–9 and then 10–29, the same as one 30-byte call. A length of 0 does nothing.
void TZAAesCounterMode::Transform(uint8_t* data, size_t length) {
    while (length > 0) {
        if (FUsed == FKeystream.size())
            Refill();
        const size_t n = std::min(length, FKeystream.size() - FUsed);
        const uint8_t* ks = FKeystream.data() + FUsed;
        for (size_t i = 0; i < n; ++i)
            data[i] ^= ks[i];
        data += n;
        length -= n;
        FUsed += n;
    }
}

// ---- the WinZip AES transform ----

TAESCryptoTransform::TAESCryptoTransform(int32_t strength, uint16_t cryptVersion,
                                         uint16_t actualCompMethod)
    : FKeyLengthBytes(static_cast<uint16_t>((strength + 4) / 8)), FVersion(cryptVersion),
      FActualCompressionMethod(actualCompMethod) {}

// The bit count goes to the constructor as strength. For example, 128 gives (128+4)/8 = 16 key
// bytes.
std::unique_ptr<TAESCryptoTransform>
TAESCryptoTransform::CreateAESEncryption(int32_t keyLengthBits, uint16_t versionNumber,
                                         uint16_t compressionMethod) {
    return std::make_unique<TAESCryptoTransform>(keyLengthBits, versionNumber, compressionMethod);
}

// A hit needs an equal password and an equal salt, and it runs no PBKDF2. The returned reference
// points into the cache, so the next derivation with other inputs overwrites it.
const std::vector<uint8_t>&
TAESCryptoTransform::DerivedBytes(const std::string& password,
                                  const std::vector<uint8_t>& salt) const {
    if (FDerived.Valid && FDerived.Password == password && FDerived.Salt == salt)
        return FDerived.Bytes;
    const TPBKDF2 generator(password, salt.data(), salt.size(), ZAAesIterations);
    // n key bytes, n HMAC key bytes, then 2 verification bytes. For AES-128, 16+16+2 = 34 bytes.
    FDerived.Bytes = generator.GetKeyBytes(2 * size_t{FKeyLengthBytes} + 2);
    FDerived.Password = password;
    FDerived.Salt = salt;
    FDerived.Valid = true;
    ++FDerivations;
    return FDerived.Bytes;
}

// The new HMAC and cipher restart the code and the counter. Clearing FCodeFinished makes
// FinishedCode finalize the new HMAC rather than return the old code.
void TAESCryptoTransform::DeriveKeys() {
    const size_t n = FKeyLengthBytes;
    FKeyGenerator =
        std::make_unique<TPBKDF2>(FPassword, FSaltValue.data(), FSaltValue.size(), ZAAesIterations);
    const std::vector<uint8_t>& bytes = DerivedBytes(FPassword, FSaltValue);
    FEncryptionKey.assign(bytes.begin(), bytes.begin() + n);
    FHashKey.assign(bytes.begin() + n, bytes.begin() + 2 * n);
    FPasswordVerificationValue.assign(bytes.begin() + 2 * n, bytes.end());
    FHMAC_Context = std::make_unique<THmacSha1>(FHashKey.data(), FHashKey.size());
    FCodeFinished = false;
    FCryptor = std::make_unique<TZAAesCounterMode>(FEncryptionKey.data(), FEncryptionKey.size());
}

// When decrypting with no salt yet, only the password is stored; LoadStartBlock derives the keys
// later.
void TAESCryptoTransform::GenerateKey(const std::string& password) {
    FPassword = password;
    if (FTransformMode == TCryptoTransformMode::Decryption) {
        // The entry's own salt comes with its start block; keys made from a
        // provisional salt before that would only be thrown away.
        if (!FSaltValue.empty())
            DeriveKeys();
        return;
    }
    // The salt is half the key length: 16 bytes for AES-256, 8 for AES-128.
    FKeyGenerator = std::make_unique<TPBKDF2>(FPassword, FKeyLengthBytes / 2, ZAAesIterations);
    FSaltValue = FKeyGenerator->GetSaltValue();
    DeriveKeys();
}

// The item is not used; the answer rests on the loaded verification value alone.
bool TAESCryptoTransform::CheckPassword(const std::string& password, const TDirItem&) {
    return PasswordVerifies(password);
}

// Without a loaded 2-byte verification value, the answer is false and nothing is derived. If the
// same password was used for keying, the cache answers with no new PBKDF2 run.
bool TAESCryptoTransform::PasswordVerifies(const std::string& password) {
    const size_t n = FKeyLengthBytes;
    if (FPasswordVerificationValue.size() != 2)
        return false;
    const std::vector<uint8_t>& bytes = DerivedBytes(password, FSaltValue);
    return bytes[2 * n] == FPasswordVerificationValue[0] &&
           bytes[2 * n + 1] == FPasswordVerificationValue[1];
}

// The block holds the salt (n/2 bytes) followed by the two stored verification bytes. Only the
// derivation cache changes; the keys, salt and cipher stay as they were.
bool TAESCryptoTransform::StartBlockVerifies(const std::string& password,
                                             const uint8_t* block) const {
    const size_t n = FKeyLengthBytes;
    const size_t saltLength = n / 2;
    const std::vector<uint8_t> salt(block, block + saltLength);
    const std::vector<uint8_t>& bytes = DerivedBytes(password, salt);
    return bytes[2 * n] == block[saltLength] && bytes[2 * n + 1] == block[saltLength + 1];
}

// The derivation cache is emptied as well, so the next password check derives again. The key
// length goes to 0 too.
void TAESCryptoTransform::Reset() {
    FPassword.clear();
    FKeyLengthBytes = 0;
    FHashKey.clear();
    FEncryptionKey.clear();
    FPasswordVerificationValue.clear();
    FSaltValue.clear();
    FKeyGenerator.reset();
    FCryptor.reset();
    FHMAC_Context.reset();
    FDerived = TDerived{};
}

// The HMAC covers the stored ciphertext, so it is updated before the in-place transform overwrites
// the input.
int32_t TAESCryptoTransform::DecryptBuffer(const uint8_t* inputBuffer, int32_t inputOffset,
                                           int32_t inputCount, uint8_t* outputBuffer,
                                           int32_t outputOffset) {
    if (inputCount <= 0)
        return 0;
    const uint8_t* in = inputBuffer + inputOffset;
    uint8_t* out = outputBuffer + outputOffset;
    FHMAC_Context->Update(in, static_cast<size_t>(inputCount));
    if (out != in)
        std::copy(in, in + inputCount, out);
    FCryptor->Transform(out, static_cast<size_t>(inputCount));
    return inputCount;
}

// When encrypting, the HMAC is updated after the transform, so it covers the output bytes that get
// written.
int32_t TAESCryptoTransform::EncryptBuffer(const uint8_t* inputBuffer, int32_t inputOffset,
                                           int32_t inputCount, uint8_t* outputBuffer,
                                           int32_t outputOffset) {
    if (inputCount <= 0)
        return 0;
    const uint8_t* in = inputBuffer + inputOffset;
    uint8_t* out = outputBuffer + outputOffset;
    if (out != in)
        std::copy(in, in + inputCount, out);
    FCryptor->Transform(out, static_cast<size_t>(inputCount));
    FHMAC_Context->Update(out, static_cast<size_t>(inputCount));
    return inputCount;
}

// Salt followed by the verification bytes: n/2+2 bytes, matching GetFileStorageStartBlockSize.
std::vector<uint8_t> TAESCryptoTransform::GetFileStorageStartBlock() {
    std::vector<uint8_t> block = FSaltValue;
    block.insert(block.end(), FPasswordVerificationValue.begin(), FPasswordVerificationValue.end());
    return block;
}

// The seek is relative to the stream's current position. The count that Read returns is not
// checked; any missing bytes remain zero.
void TAESCryptoTransform::LoadFileStorageStartBlock(TStream& stream, int64_t offset) {
    stream.Seek(offset, SeekOrigin::Current);
    // A block cut short leaves zeros: no password will match it.
    std::vector<uint8_t> block(static_cast<size_t>(GetFileStorageStartBlockSize()), 0);
    stream.Read(block.data(), static_cast<int64_t>(block.size()));
    LoadStartBlock(block.data());
}

// DeriveKeys sets the verification value from the derived bytes, and the stored bytes then
// overwrite it. This order is what lets PasswordVerifies compare a derived value against the
// stored one.
void TAESCryptoTransform::LoadStartBlock(const uint8_t* block) {
    const size_t saltLength = FKeyLengthBytes / 2;
    FSaltValue.assign(block, block + saltLength);
    DeriveKeys();
    FPasswordVerificationValue.assign(block + saltLength, block + saltLength + 2);
}

// The HMAC is finalized once; later calls return the same code. Data transformed after that point
// is not in the code.
const uint8_t* TAESCryptoTransform::FinishedCode() {
    if (!FCodeFinished) {
        FHMAC_Context->Final(FCode);
        FCodeFinished = true;
    }
    return FCode;
}

// An AE-1 entry has no end block. For AE-2, the block is the first FAuthenticationCodeSize (10)
// bytes of the SHA-1 code.
std::vector<uint8_t> TAESCryptoTransform::GetFileStorageEndBlock() {
    if (FVersion == 1)
        return {};
    const uint8_t* code = FinishedCode();
    FAuthenticationCode.assign(code, code + FAuthenticationCodeSize);
    return FAuthenticationCode;
}

// For AE-1 the stream is neither moved nor read.
void TAESCryptoTransform::LoadFileStorageEndBlock(TStream& stream, int64_t offset) {
    if (FVersion == 1)
        return;
    stream.Seek(offset, SeekOrigin::Current);
    // A code cut short leaves zeros, which the check then rejects.
    FAuthenticationCode.assign(static_cast<size_t>(FAuthenticationCodeSize), 0);
    stream.Read(FAuthenticationCode.data(), FAuthenticationCodeSize);
}

void TAESCryptoTransform::LoadEndBlock(const uint8_t* block) {
    if (FVersion != 1)
        FAuthenticationCode.assign(block, block + FAuthenticationCodeSize);
}

// AE-1 relies on the CRC. AE-2 relies on the authentication code alone and ignores crc32.
bool TAESCryptoTransform::IsDirItemCorrupted(const TDirItem& item, uint32_t crc32) {
    if (FVersion == 1)
        return item.CentralDir.crc32 != crc32;
    return !AuthenticationCodeMatches();
}

// If no code was loaded (size is not 10), the answer is false without finalizing the HMAC.
bool TAESCryptoTransform::AuthenticationCodeMatches() {
    if (FVersion == 1)
        return true;
    if (FAuthenticationCode.size() != static_cast<size_t>(FAuthenticationCodeSize))
        return false;
    const uint8_t* code = FinishedCode();
    return std::equal(FAuthenticationCode.begin(), FAuthenticationCode.end(), code);
}

// The 7 bytes are: the version little-endian, the letters 'A' and 'E', the strength code, then the
// compression method little-endian.
TZAExtraFieldDataBlock TAESCryptoTransform::GetExtraFieldData() const {
    TZAExtraFieldDataBlock block;
    block.headerID = ZAAesExtraID;
    block.dataSize = 7;
    // 16 key bytes give 1, 24 give 2, and 32 give 3.
    const uint8_t strength = static_cast<uint8_t>(FKeyLengthBytes / 8 - 1);
    block.pData = {static_cast<uint8_t>(FVersion),
                   static_cast<uint8_t>(FVersion >> 8),
                   'A',
                   'E',
                   strength,
                   static_cast<uint8_t>(FActualCompressionMethod),
                   static_cast<uint8_t>(FActualCompressionMethod >> 8)};
    return block;
}

} // namespace qv
