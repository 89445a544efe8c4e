// The whole-buffer raw deflate decoder the work ahead uses (libdeflate): a
// complete stream decodes, anything else is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/ZAWholeInflate.h"
#include "tests/support/zip_builder.h"

namespace qv {
namespace {

using test::Deflate;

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

} // namespace
} // namespace qv
