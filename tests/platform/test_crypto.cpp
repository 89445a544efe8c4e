// The platform's primitives against the published test vectors: FIPS 197
// (AES), RFC 2202 (HMAC-SHA1) and RFC 6070 (PBKDF2-HMAC-SHA1).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <nettle/pbkdf2.h>
#endif

#include "platform/crypto.h"
#include "platform/exceptions.h"

namespace qv {
namespace {

// Two hex digits per byte; an odd trailing digit is ignored. A pair with no leading hex digit
// makes std::stoi throw.
std::vector<uint8_t> Hex(std::string_view hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

std::vector<uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// Bytes 0, 1, 2 and so on up to n-1, wrapping after 255; these are the key bytes for the AES
// cases.
std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(i);
    return out;
}

// Each key length, 16, 24 and 32 bytes, must encrypt the same plaintext to its own expected block.
TEST(Crypto, AesMatchesFips197) {
    struct Case {
        size_t keyLength;
        const char* cipher;
    } cases[] = {{16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
                 {24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
                 {32, "8ea2b7ca516745bfeafc49904b496089"}};
    const auto plain = Hex("00112233445566778899aabbccddeeff");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyLength);
        const auto key = Counting(c.keyLength);
        TAesBlockEncryptor aes(key.data(), key.size());
        // Several blocks at once, in place: each is encrypted on its own.
        std::vector<uint8_t> blocks;
        for (int i = 0; i < 3; ++i)
            blocks.insert(blocks.end(), plain.begin(), plain.end());
        // Source and destination are the same buffer. Three identical plaintext blocks must give
        // three identical ciphertext blocks, so no block depends on the one before.
        aes.EncryptBlocks(blocks.data(), blocks.data(), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(std::vector<uint8_t>(blocks.begin() + 16 * i, blocks.begin() + 16 * i + 16),
                      Hex(c.cipher));
    }
}

// A 20-byte key, though between 16 and 32, is refused in the constructor with this message.
TEST(Crypto, AesRefusesOtherKeyLengths) {
    const auto key = Counting(20);
    try {
        TAesBlockEncryptor aes(key.data(), key.size());
        FAIL() << "a 20-byte key was accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Length from Encryptionkey is invalid.\r\n"
                               u"Keysize for AES must be to 16-32 bytes");
    }
}

TEST(Crypto, HmacSha1MatchesRfc2202) {
    struct Case {
        std::vector<uint8_t> key;
        std::string data;
        const char* code;
    } cases[] = {
        {std::vector<uint8_t>(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {Bytes("Jefe"), "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::vector<uint8_t>(20, 0xaa), std::string(50, '\xdd'),
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {std::vector<uint8_t>(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        // Sha1DigestSize bytes are written by Final. The comparisons take the first 20.
        uint8_t whole[Sha1DigestSize], pieces[Sha1DigestSize];
        THmacSha1 once(c.key.data(), c.key.size());
        once.Update(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size());
        once.Final(whole);
        EXPECT_EQ(std::vector<uint8_t>(whole, whole + 20), Hex(c.code));
        // Fed in uneven pieces, the code is the same.
        THmacSha1 split(c.key.data(), c.key.size());
        // Pieces grow by two each time, and the last one is cut to what remains. For "Hi There" (8
        // bytes), that gives pieces of 1, 3 and 4.
        for (size_t at = 0, step = 1; at < c.data.size(); at += step, step += 2)
            split.Update(reinterpret_cast<const uint8_t*>(c.data.data()) + at,
                         std::min(step, c.data.size() - at));
        split.Final(pieces);
        EXPECT_EQ(std::vector<uint8_t>(pieces, pieces + 20), Hex(c.code));
    }
}

// Each row derives as many bytes as its expected hex holds: 20 for the first three rows, 25 for
// the long password, 16 for the row with NUL bytes, and 66 for the last. 66 bytes is three full
// 20-byte blocks and six bytes of a fourth.
TEST(Crypto, Pbkdf2HmacSha1MatchesRfc6070) {
    struct Case {
        std::string password, salt;
        uint32_t iterations;
        const char* key;
    } cases[] = {
        {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
         "56fa6aa75548099dcc37d7f03425e0c3"},
        // Beyond the RFC: an empty password and salt (no data pointer to
        // hand over), and the 66 bytes of an AES-256 entry's keys, whose last
        // block is cut short.
        {"", "", 1, "1e437a1c79d75be61e91141dae20affc4892cc99"},
        {"bench pass", std::string(16, '\0'), 1000,
         "55654d9d670318884ce5fb14ba0bda782aafe56b01b77e370702b0791f49dbcce7cc1cb4f6bb82afac2534"
         "1868adb213775b6c455addcde3286519c1323478099fd7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iterations);
        const auto expected = Hex(c.key);
        std::vector<uint8_t> key(expected.size());
        Pbkdf2HmacSha1(c.password, reinterpret_cast<const uint8_t*>(c.salt.data()), c.salt.size(),
                       c.iterations, key.data(), key.size());
        EXPECT_EQ(key, expected);
    }
}

#ifndef _WIN32
// The derivation's own loop against the library's reference function, over
// passwords on both sides of the 64-byte block (longer ones are hashed
// first), salts of any length, counts and outputs of one or several blocks.
TEST(Crypto, Pbkdf2HmacSha1MatchesTheLibrarysOwn) {
    // A fixed seed means every run checks the same 300 cases. Passwords run from 0 to 139 bytes,
    // salts from 1 to 40 bytes, iterations from 1 to 70, and outputs from 1 to 90 bytes, which is
    // up to five 20-byte blocks.
    std::mt19937 random(6070);
    auto bytes = [&](size_t n) {
        std::string s(n, '\0');
        for (char& c : s)
            c = static_cast<char>(random());
        return s;
    };
    for (int round = 0; round < 300; ++round) {
        const std::string password = bytes(random() % 140);
        const std::string salt = bytes(1 + random() % 40);
        const uint32_t iterations = 1 + random() % 70;
        const size_t length = 1 + random() % 90;
        SCOPED_TRACE(::testing::Message() << password.size() << " " << salt.size() << " "
                                          << iterations << " " << length);
        std::vector<uint8_t> ours(length), theirs(length);
        const auto* s = reinterpret_cast<const uint8_t*>(salt.data());
        Pbkdf2HmacSha1(password, s, salt.size(), iterations, ours.data(), length);
        // The library function takes each length before its pointer, and the iteration count
        // before the salt.
        pbkdf2_hmac_sha1(password.size(), reinterpret_cast<const uint8_t*>(password.data()),
                         iterations, salt.size(), s, length, theirs.data());
        // ASSERT stops at the first mismatch, so the trace names that single case.
        ASSERT_EQ(ours, theirs);
    }
}
#endif

// A count of zero iterations throws an Exception instead of producing a key.
TEST(Crypto, Pbkdf2RefusesZeroIterations) {
    uint8_t key[20];
    EXPECT_THROW(
        Pbkdf2HmacSha1("password", reinterpret_cast<const uint8_t*>("salt"), 4, 0, key, sizeof key),
        Exception);
}

// Two 32-byte draws are compared. Equal draws would be practically impossible from a working
// random source.
TEST(Crypto, RandomBytesDiffer) {
    std::vector<uint8_t> a(32), b(32);
    CryptoRandomBytes(a.data(), a.size());
    CryptoRandomBytes(b.data(), b.size());
    EXPECT_NE(a, b);
    // A large request is filled to its end, not only as far as the source
    // gave in one go.
    std::vector<uint8_t> large(1 << 20, 0);
    CryptoRandomBytes(large.data(), large.size());
    EXPECT_NE(std::vector<uint8_t>(large.end() - 32, large.end()), std::vector<uint8_t>(32, 0));
}

// The decode-ahead workers decrypt entries side by side, the first of them
// possibly before anything else in the process has used the primitives.
TEST(Crypto, SeveralThreadsAtOnceGetTheVectors) {
    // Four threads each run twenty rounds of PBKDF2 with two iterations, AES with a 32-byte key,
    // and HMAC. A round is counted only when all three match the vectors used elsewhere in this
    // file.
    const auto aesKey = Counting(32);
    const auto plain = Hex("00112233445566778899aabbccddeeff");
    const auto hmacKey = Bytes("Jefe");
    const std::string hmacData = "what do ya want for nothing?";
    constexpr int Threads = 4, Rounds = 20;
    std::vector<int> good(Threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([&, t] {
            for (int r = 0; r < Rounds; ++r) {
                uint8_t derived[20], block[16], code[Sha1DigestSize];
                Pbkdf2HmacSha1("password", reinterpret_cast<const uint8_t*>("salt"), 4, 2, derived,
                               sizeof derived);
                TAesBlockEncryptor aes(aesKey.data(), aesKey.size());
                aes.EncryptBlocks(plain.data(), block, 1);
                THmacSha1 mac(hmacKey.data(), hmacKey.size());
                mac.Update(reinterpret_cast<const uint8_t*>(hmacData.data()), hmacData.size());
                mac.Final(code);
                if (std::vector<uint8_t>(derived, derived + 20) ==
                        Hex("ea600e44311f192490414fa62d3027f05da0c066") &&
                    std::vector<uint8_t>(block, block + 16) ==
                        Hex("8ea2b7ca516745bfeafc49904b496089") &&
                    std::vector<uint8_t>(code, code + 20) ==
                        Hex("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"))
                    ++good[t];
            }
        });
    for (auto& w : workers)
        w.join();
    // Every thread must count all 20 rounds.
    EXPECT_EQ(good, std::vector<int>(Threads, Rounds));
}

} // namespace
} // namespace qv
