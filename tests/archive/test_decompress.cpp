// Decompression and integrity: the CRC-32, the raw deflate decoders (zlib's
// streaming one and libdeflate's whole-buffer one) and the discarding stream.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/ZADecompress.h"
#include "archive/ZAWholeInflate.h"
#include "tests/support/zip_builder.h"

namespace qv {
namespace {

using test::Deflate;

TEST(Crc32, CheckValueAndRunningRegister) {
    const char* text = "123456789";
    EXPECT_EQ(~UpdateCrc32(0xFFFFFFFFu, text, 9), 0xCBF43926u);
    // Updating in pieces gives the same register as one update.
    uint32_t reg = 0xFFFFFFFFu;
    reg = UpdateCrc32(reg, text, 4);
    reg = UpdateCrc32(reg, text + 4, 5);
    EXPECT_EQ(~reg, 0xCBF43926u);
    EXPECT_EQ(~UpdateCrc32(0xFFFFFFFFu, text, 0), 0u);
}

TEST(Crc32, AgreesWithZlibAtEveryLengthAndAlignment) {
    // The folding code has paths by length and by alignment; zlib's
    // byte-table CRC is the reference.
    std::vector<uint8_t> data(70000);
    uint32_t x = 5;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    for (size_t offset : {0u, 1u, 3u, 7u, 15u})
        for (size_t len :
             {0u, 1u, 15u, 16u, 63u, 64u, 65u, 255u, 256u, 1000u, 4096u, 65535u, 69985u}) {
            const uint32_t reg = UpdateCrc32(0x12345678u, data.data() + offset, len);
            const uint32_t ref = static_cast<uint32_t>(
                ~crc32_z(~0x12345678u & 0xFFFFFFFFul, data.data() + offset, len));
            EXPECT_EQ(reg, ref) << offset << " " << len;
        }
}

TEST(WholeInflate, DecodesCompleteStreamsAndRefusesTheRest) {
    const std::string text(100000, 'q');
    const std::string packed = Deflate(text);
    std::vector<uint8_t> in(packed.begin(), packed.end());
    std::vector<uint8_t> out(text.size() + 10);
    size_t used = 0, written = 0;
    TZAWholeInflater inflater;
    for (int round = 0; round < 2; ++round) { // the decompressor is reused
        ASSERT_TRUE(inflater.Inflate(in.data(), in.size(), out.data(), out.size(), used, written));
        EXPECT_EQ(used, in.size());
        EXPECT_EQ(written, text.size());
        EXPECT_EQ(std::string(out.begin(), out.begin() + written), text);
    }
    // Bytes after the stream are left over and counted; the per-call function
    // gives the same.
    in.insert(in.end(), {1, 2, 3});
    ASSERT_TRUE(InflateWhole(in.data(), in.size(), out.data(), out.size(), used, written));
    EXPECT_EQ(used, in.size() - 3);
    EXPECT_EQ(written, text.size());
    // Output longer than the room, a stream cut short, and data that is no
    // deflate stream are refused.
    EXPECT_FALSE(
        inflater.Inflate(in.data(), in.size(), out.data(), text.size() - 1, used, written));
    EXPECT_FALSE(
        inflater.Inflate(in.data(), packed.size() / 2, out.data(), out.size(), used, written));
    const std::vector<uint8_t> junk(50, 0xFF);
    EXPECT_FALSE(inflater.Inflate(junk.data(), junk.size(), out.data(), out.size(), used, written));
    EXPECT_EQ(written, 0u);
    // The empty stream 03 00 fits no room at all.
    const uint8_t empty[] = {0x03, 0x00};
    EXPECT_TRUE(inflater.Inflate(empty, sizeof empty, out.data(), 0, used, written));
    EXPECT_EQ(used, 2u);
    EXPECT_EQ(written, 0u);
}

TEST(NullStream, DiscardsAndStaysAtZero) {
    TNullStream s;
    char buf[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(s.Write(buf, 4), 4);
    EXPECT_EQ(s.Read(buf, 3), 3);
    EXPECT_EQ(std::memcmp(buf, "abcd", 4), 0);
    EXPECT_EQ(s.Seek(100, SeekOrigin::Begin), 0);
    s.SetSize(50);
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Position(), 0);
}

TEST(Inflater, DecodesRawDeflateAndResetsPerEntry) {
    // "hello" as a fixed-Huffman raw deflate stream, and the empty stream 03 00.
    const uint8_t hello[] = {0xCB, 0x48, 0xCD, 0xC9, 0xC9, 0x07, 0x00};
    const uint8_t empty[] = {0x03, 0x00};
    TZAExtractBuffers work;
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(work.Inflater.Start());
        work.Inflater.SetInput(hello, sizeof hello);
        size_t produced = 0;
        EXPECT_EQ(work.Inflater.Inflate(work.Output.get(), 64, produced), 1 /* Z_STREAM_END */);
        ASSERT_EQ(produced, 5u);
        EXPECT_EQ(std::memcmp(work.Output.get(), "hello", 5), 0);
        ASSERT_TRUE(work.Inflater.Start());
        work.Inflater.SetInput(empty, sizeof empty);
        EXPECT_EQ(work.Inflater.Inflate(work.Output.get(), 64, produced), 1);
        EXPECT_EQ(produced, 0u);
        EXPECT_EQ(work.Inflater.InputLeft(), 0u);
    }
}

} // namespace
} // namespace qv
