// Decompression and integrity: the CRC-32, the raw deflate decoder and the
// discarding stream.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "archive/ZADecompress.h"

namespace qv {
namespace {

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
    TZAExtractWork work;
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
