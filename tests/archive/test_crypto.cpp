// The AES transform of the archive format on its own: its sizes for each
// key strength, and what one side writes the other reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/ZACrypto.h"
#include "archive/ZARecords.h"
#include "platform/streams.h"
#include "tests/support/crypto_fixtures.h"

namespace qv {
namespace {

const std::string& kPassword = testsupport::kFixturePassword;

TEST(AesTransform, SizesPerStrength) {
    struct Case {
        int32_t bits;
        int32_t salt, derivedKey, startBlock, overhead;
        uint8_t strengthByte;
    } cases[] = {{128, 8, 16, 10, 20, 1}, {192, 12, 24, 14, 24, 2}, {256, 16, 32, 18, 28, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        TAESCryptoTransform enc(c.bits, 2, 8);
        TDirItem item;
        enc.Initialize(TCryptoTransformMode::Encryption, item);
        enc.GenerateKey(kPassword);
        EXPECT_EQ(enc.GetFileStorageStartBlockSize(), c.startBlock);
        EXPECT_EQ(enc.GetFileStorageStartBlockSize() + enc.GetFileStorageEndBlockSize(),
                  c.overhead);
        const std::vector<uint8_t> start = enc.GetFileStorageStartBlock();
        ASSERT_EQ(start.size(), static_cast<size_t>(c.startBlock));
        // 2n + 2 derived bytes: the key, the HMAC key and the check value.
        const std::vector<uint8_t> salt(start.begin(), start.begin() + c.salt);
        const auto derived = TPBKDF2(kPassword, salt.data(), salt.size(), 1000)
                                 .GetKeyBytes(2 * size_t(c.derivedKey) + 2);
        EXPECT_TRUE(std::equal(derived.begin(), derived.begin() + c.derivedKey, enc.GetKey()));
        EXPECT_EQ(start[c.salt], derived[2 * c.derivedKey]);
        EXPECT_EQ(start[c.salt + 1], derived[2 * c.derivedKey + 1]);
        const TZAExtraFieldDataBlock extra = enc.GetExtraFieldData();
        EXPECT_EQ(extra.headerID, 0x9901);
        EXPECT_EQ(extra.pData, (std::vector<uint8_t>{2, 0, 'A', 'E', c.strengthByte, 8, 0}));
    }
}

// What one side writes the other reads, whatever the pieces the data comes
// in; the reading side derives its keys once for the entry's salt, and the
// code catches a changed byte.
TEST(AesTransform, RoundTripInPiecesDerivingOnce) {
    std::string plain(70000, '\0');
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>(i * 131 + i / 7);
    TAESCryptoTransform enc(256, 2, 0);
    TDirItem item;
    enc.Initialize(TCryptoTransformMode::Encryption, item);
    enc.GenerateKey(kPassword);
    std::vector<uint8_t> data(plain.begin(), plain.end());
    enc.EncryptBuffer(data.data(), 0, 70000, data.data(), 0);
    ASSERT_NE(std::string(data.begin(), data.end()), plain);

    for (bool tamper : {false, true}) {
        SCOPED_TRACE(tamper);
        TMemoryStream stored;
        const auto start = enc.GetFileStorageStartBlock();
        stored.WriteBuffer(start.data(), static_cast<int64_t>(start.size()));
        std::vector<uint8_t> body = data;
        if (tamper)
            body[40000] ^= 1;
        stored.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
        const auto end = enc.GetFileStorageEndBlock();
        ASSERT_EQ(end.size(), 10u);
        stored.WriteBuffer(end.data(), 10);
        stored.SetPosition(0);

        TAESCryptoTransform dec(256, 2, 0);
        dec.Initialize(TCryptoTransformMode::Decryption, item);
        dec.GenerateKey(kPassword);
        EXPECT_EQ(dec.DerivationCount(), 0) << "no keys before the entry's salt is known";
        dec.LoadFileStorageStartBlock(stored, 0);
        EXPECT_TRUE(dec.CheckPassword(kPassword, item));
        EXPECT_FALSE(dec.CheckPassword("wrong", item));
        EXPECT_TRUE(dec.CheckPassword(kPassword, item));
        dec.GenerateKey(kPassword);
        EXPECT_EQ(dec.DerivationCount(), 3) << "right, wrong, right again: one derivation each";

        std::vector<uint8_t> in(body.size());
        stored.ReadBuffer(in.data(), static_cast<int64_t>(in.size()));
        std::vector<uint8_t> out(in.size());
        // Pieces of 1, 2, 3, ... bytes: the keystream position carries over.
        for (size_t at = 0, step = 1; at < in.size(); at += step, ++step) {
            const auto n = static_cast<int32_t>(std::min(step, in.size() - at));
            EXPECT_EQ(dec.DecryptBuffer(in.data(), static_cast<int32_t>(at), n, out.data(),
                                        static_cast<int32_t>(at)),
                      n);
        }
        dec.LoadFileStorageEndBlock(stored, 0);
        EXPECT_EQ(dec.IsDirItemCorrupted(item, 0), tamper);
        std::string got(out.begin(), out.end());
        if (tamper)
            got[40000] ^= 1; // counter mode: the changed bit lands in the plain text
        EXPECT_EQ(got, plain);
    }
}

} // namespace
} // namespace qv
