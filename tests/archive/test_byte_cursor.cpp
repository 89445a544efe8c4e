// The one cursor every on-disk number is read through. Each read either
// lies wholly inside the buffer or fails with the stream's read error and
// leaves the cursor where it was; a sub-cursor never reads past its own
// end, whatever its parent still holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "archive/ZAByteCursor.h"
#include "platform/exceptions.h"

namespace qv {
namespace {

// 01 02 03 ... so that every field read has a known value.
std::vector<uint8_t> Counting(size_t n) {
    // Byte i holds i + 1, so every read at a known offset has a known value; the buffers here hold
    // at most 12 bytes, so no value wraps past 255.
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i + 1);
    return b;
}

// Each row builds a buffer of its size, skips to its offset and makes one read. The rows pair a
// read that ends exactly at the end with one that needs one byte more: U64 from offset 2 of 10
// bytes uses bytes 2 to 9, while from offset 3 it would need an eleventh.
TEST(ByteCursor, EveryReadStaysInsideTheBuffer) {
    // Near the top of size_t, offset plus length wraps around: Skip(kHuge) from offset 1 sums to 0
    // and Sub(kHuge - 2) from offset 3 sums to 1, yet both rows must fail.
    constexpr size_t kHuge = std::numeric_limits<size_t>::max();
    // The Bytes rows capture this destination by reference; it holds more than any length they
    // copy.
    uint8_t out[16] = {};
    const struct {
        const char* name;
        size_t size; // of the buffer
        size_t at;   // where the cursor stands before the read
        std::function<void(TZAByteCursor&)> read;
        bool fails;
    } rows[] = {
        {"U8 of the last byte", 4, 3, [](TZAByteCursor& c) { c.U8(); }, false},
        {"U8 at the end", 4, 4, [](TZAByteCursor& c) { c.U8(); }, true},
        {"U8 of an empty buffer", 0, 0, [](TZAByteCursor& c) { c.U8(); }, true},
        {"U16 with one byte left", 4, 3, [](TZAByteCursor& c) { c.U16(); }, true},
        {"U32 up to the exact end", 4, 0, [](TZAByteCursor& c) { c.U32(); }, false},
        {"U32 one byte short", 3, 0, [](TZAByteCursor& c) { c.U32(); }, true},
        {"U64 up to the exact end", 10, 2, [](TZAByteCursor& c) { c.U64(); }, false},
        {"U64 one byte short", 10, 3, [](TZAByteCursor& c) { c.U64(); }, true},
        {"I64 one byte short", 7, 0, [](TZAByteCursor& c) { c.I64(); }, true},
        {"Bytes up to the exact end", 8, 4, [&](TZAByteCursor& c) { c.Bytes(out, 4); }, false},
        {"Bytes one past the end", 8, 5, [&](TZAByteCursor& c) { c.Bytes(out, 4); }, true},
        {"Bytes of zero length at the end", 8, 8, [&](TZAByteCursor& c) { c.Bytes(out, 0); },
         false},
        {"Skip to the exact end", 8, 1, [](TZAByteCursor& c) { c.Skip(7); }, false},
        {"Skip one past the end", 8, 1, [](TZAByteCursor& c) { c.Skip(8); }, true},
        {"Skip of a length near the top of size_t", 8, 1, [](TZAByteCursor& c) { c.Skip(kHuge); },
         true},
        {"Sub-range of the rest", 8, 3, [](TZAByteCursor& c) { c.Sub(5); }, false},
        {"Sub-range past the end", 8, 3, [](TZAByteCursor& c) { c.Sub(6); }, true},
        {"Sub-range of zero length at the end", 8, 8, [](TZAByteCursor& c) { c.Sub(0); }, false},
        {"Sub-range of a length near the top of size_t", 8, 3,
         [](TZAByteCursor& c) { c.Sub(kHuge - 2); }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> bytes = Counting(row.size);
        TZAByteCursor c(bytes.data(), bytes.size());
        // No row's offset is larger than its size, so this Skip never throws and any failure comes
        // from the row's read.
        c.Skip(row.at);
        if (row.fails) {
            EXPECT_THROW(row.read(c), EReadError);
            // A read that throws must also leave Offset exactly where Skip put it.
            EXPECT_EQ(c.Offset(), row.at) << "a failed read does not move the cursor";
        } else {
            EXPECT_NO_THROW(row.read(c));
            EXPECT_LE(c.Offset(), c.Size());
        }
    }
}

TEST(ByteCursor, TryReadsReportAMissingFieldWithoutMoving) {
    // Nine bytes. Each found row starts where its field ends at byte 9 (7 + 2, 5 + 4, 1 + 8), and
    // each missing row starts one byte later.
    const std::vector<uint8_t> bytes = Counting(9);
    const struct {
        const char* name;
        size_t at;
        std::function<bool(TZAByteCursor&)> read;
        bool found;
    } rows[] = {
        {"U16 with two bytes left", 7,
         [](TZAByteCursor& c) {
             uint16_t v;
             return c.TryU16(v);
         },
         true},
        {"U16 with one byte left", 8,
         [](TZAByteCursor& c) {
             uint16_t v;
             return c.TryU16(v);
         },
         false},
        {"U32 with four bytes left", 5,
         [](TZAByteCursor& c) {
             uint32_t v;
             return c.TryU32(v);
         },
         true},
        {"U32 with three bytes left", 6,
         [](TZAByteCursor& c) {
             uint32_t v;
             return c.TryU32(v);
         },
         false},
        {"U64 with eight bytes left", 1,
         [](TZAByteCursor& c) {
             uint64_t v;
             return c.TryU64(v);
         },
         true},
        {"U64 with seven bytes left", 2,
         [](TZAByteCursor& c) {
             uint64_t v;
             return c.TryU64(v);
         },
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TZAByteCursor c(bytes.data(), bytes.size());
        c.Skip(row.at);
        EXPECT_EQ(row.read(c), row.found);
        // A found field moves the cursor to bytes.size(); a missing one returns false without
        // throwing and leaves it at row.at.
        EXPECT_EQ(c.Offset(), row.found ? bytes.size() : row.at)
            << "a field read moves past it, a missing one moves nothing";
    }
}

TEST(ByteCursor, FieldsAreLittleEndianAndAdvance) {
    // Fifteen counting bytes and then nine bytes of 0xFF, so each field's byte order shows in its
    // value and the signed read sees all ones.
    const std::vector<uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                        0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xFF,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    TZAByteCursor c(bytes.data(), bytes.size());
    EXPECT_EQ(c.U8(), 0x01u);
    EXPECT_EQ(c.U16(), 0x0302u);
    EXPECT_EQ(c.U32(), 0x07060504u);
    EXPECT_EQ(c.U64(), 0x0F0E0D0C0B0A0908u);
    EXPECT_EQ(c.I32(), -1) << "signed reads keep the two's complement";
    // Reads of 1 + 2 + 4 + 8 + 4 bytes give offset 19, and 24 - 19 = 5 bytes remain.
    EXPECT_EQ(c.Offset(), 19u);
    EXPECT_EQ(c.Remaining(), 5u);
}

// A length-prefixed block read as its own cursor: reads inside it see only
// its bytes, and the parent goes on right after it.
TEST(ByteCursor, ASubCursorEndsWhereItsBlockEnds) {
    const std::vector<uint8_t> bytes = Counting(12);
    TZAByteCursor c(bytes.data(), bytes.size());
    c.Skip(2);
    // Sub(4) at offset 2 takes the bytes with values 03 to 06 and moves the parent past them to
    // offset 6.
    TZAByteCursor block = c.Sub(4);
    EXPECT_EQ(c.Offset(), 6u);
    EXPECT_EQ(block.Size(), 4u);
    EXPECT_EQ(block.U16(), 0x0403u);
    // With two bytes left in the block, the four-byte read fails even though the parent still has
    // six.
    EXPECT_THROW(block.U32(), EReadError) << "the parent's later bytes are not the block's";
    EXPECT_THROW(block.Sub(3), EReadError);
    // The failed U32 and Sub moved nothing, so the block's last two bytes still read as 0x0605.
    EXPECT_EQ(block.U16(), 0x0605u);
    EXPECT_FALSE(block.Has(1));
    // The parent resumes at offset 6, whose value is 0x07.
    EXPECT_EQ(c.U8(), 0x07u);
}

// No data: nothing to read, whatever size the caller names.
TEST(ByteCursor, NullDataHoldsNothing) {
    // A null pointer gives size 0 whatever length is passed; Has(0) still holds, so a need of zero
    // bytes is met even with no data.
    TZAByteCursor none(nullptr, 10);
    EXPECT_EQ(none.Size(), 0u);
    EXPECT_TRUE(none.Has(0));
    EXPECT_FALSE(none.Has(1));
    EXPECT_THROW(none.U8(), EReadError);
    uint16_t v = 0;
    EXPECT_FALSE(none.TryU16(v));
    // A default-constructed cursor is also empty, and skipping zero bytes of it does not throw.
    TZAByteCursor defaulted;
    EXPECT_EQ(defaulted.Remaining(), 0u);
    EXPECT_NO_THROW(defaulted.Skip(0));
}

} // namespace
} // namespace qv
