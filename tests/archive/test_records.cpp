/*
 * Tests how central-directory records are decoded: fixed-size records are read from raw bytes, and
 * ZADecodeEntry turns one central header plus its name, extra field and comment into a TDirItem.
 * Header builds a CentralHeader whose lengths come from the strings it will be written with.
 * Decode serializes that header, appends a four-byte marker, reads the fixed record, then decodes
 * the rest into a one-item TZADirArray. It checks the stream position, the extra-field bookkeeping
 * and the name lookup before it returns the item. Nu and Aes build the data of Unicode-name and
 * AES blocks, and each test varies header fields or extra blocks and checks what the decoded item
 * holds.
 */
#include <gtest/gtest.h>

#include "archive/ZADirArray.h"
#include "archive/ZARecords.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "tests/support/zip_builder.h"

using namespace qv;
using namespace qv::test;

namespace {

// The three lengths are taken from the same strings later passed to CentralHeaderBytes, so the
// header and the bytes written after it agree. Sizes and offset are small plain values, so the
// Zip64 cases must put the sentinel in themselves on the returned copy.
CentralHeader Header(const std::string& name, const std::string& extra,
                     const std::string& comment = "") {
    CentralHeader cd;
    cd.signature = ZACentralDirSignature;
    cd.versionMadeBy = 20;
    cd.extractVersion = 20;
    cd.compMethod = 8;
    cd.compSize = 10;
    cd.unCompSize = 20;
    cd.nameLength = static_cast<uint16_t>(name.size());
    cd.extraLength = static_cast<uint16_t>(extra.size());
    cd.commentLength = static_cast<uint16_t>(comment.size());
    cd.externalAttr = 0x20;
    cd.relOffsetLH = 100;
    return cd;
}

// Decodes one central header followed by the marker "NEXT"; checks that
// decoding stops exactly at the marker.
TDirItem Decode(CentralHeader cd, const std::string& name, const std::string& extra,
                const std::string& comment = "", TZAEntryDecodeContext ctx = {}) {
    Bytes bytes = CentralHeaderBytes(cd, name, extra, comment);
    // next is measured before the marker is appended, so it is the exact size of the header with
    // its name, extra field and comment.
    const auto next = static_cast<int64_t>(bytes.size());
    bytes.insert(bytes.end(), {'N', 'E', 'X', 'T'});
    TMemoryStream ms;
    Fill(ms, bytes);
    TZADirArray dir;
    dir.SetCount(1);
    // The fixed record is consumed first, so ZADecodeEntry starts reading at the name bytes that
    // follow it.
    dir.GetItemPtr(0)->CentralDir = ZAReadRecord<TZAZipCentralDir>(ms);
    ZADecodeEntry(dir, 0, ms, ctx);
    EXPECT_EQ(ms.Position(), next) << "the next central header is read at the wrong place";
    const TDirItem item = dir.GetItem(0);
    size_t used = 0;
    // Each kept block must own exactly dataSize bytes. Each block also costs 4 header bytes plus
    // its data, and the total may be below extraLength when trailing bytes are dropped: 4+2 = 6 of
    // 9 stored bytes in the clamping test.
    for (const auto& b : item.ExtraFields) {
        EXPECT_EQ(b.pData.size(), b.dataSize);
        used += 4 + b.dataSize;
    }
    EXPECT_LE(used, cd.extraLength);
    // row starts at -1, so a pass shows that FileExists set it and found the decoded name at index
    // 0.
    int32_t row = -1;
    EXPECT_TRUE(dir.FileExists(item.Name, row));
    EXPECT_EQ(row, 0);
    return item;
}

// Unicode-name block data: a four-byte signature, or another value when signature is false, then a
// signed 32-bit count, then the UTF-16 units little-endian. The count is written apart from units,
// so a test can claim more or fewer units than are present.
std::string Nu(int32_t count, const std::u16string& units, bool signature = true) {
    std::string d = signature ? LE32(ZAUnicodeNameSignature) : LE32(0x11111111);
    d += LE32(static_cast<uint32_t>(count));
    for (char16_t u : units)
        d += LE16(u);
    return d;
}

// AES block data, 7 bytes: version 2 as 16 bits, the ID "AE", one strength byte, then the 16-bit
// compression method.
std::string Aes(uint8_t strength, uint16_t method) {
    return LE16(2) + std::string("AE") + std::string(1, static_cast<char>(strength)) + LE16(method);
}

} // namespace

// Byte i holds i+1, so each expected value shows where it was read from. For example, the
// signature is bytes 1..4 read little-endian, 0x04030201, and crc32 at offset 16 is 0x14131211.
TEST(Records, FixedRecordsReadLittleEndianAtTheirStoredOffsets) {
    Bytes b(46);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(i + 1);
    const auto cd = TZAZipCentralDir::FromBytes(b.data(), b.size());
    EXPECT_EQ(cd.signature, 0x04030201u);
    EXPECT_EQ(cd.extractVersion, 0x0807);
    EXPECT_EQ(cd.crc32, 0x14131211u);
    EXPECT_EQ(cd.nameLength, 0x1E1D);
    EXPECT_EQ(cd.diskNumberStart, 0x2423);
    EXPECT_EQ(cd.externalAttr, 0x2A292827u);
    EXPECT_EQ(cd.relOffsetLH, 0x2E2D2C2Bu);
    // Writing the record back must give all 46 input bytes, so no field is skipped or reordered on
    // either path.
    uint8_t back[46];
    cd.ToBytes(back);
    EXPECT_TRUE(std::equal(back, back + 46, b.begin()));

    // Each record is read from the start of the same buffer. entriesCentralDir comes from offset
    // 10 (bytes 11 and 12), which gives 0x0C0B.
    const auto end = TZAZipCentralDirEnd::FromBytes(b.data(), 22);
    EXPECT_EQ(end.entriesCentralDir, 0x0C0B);
    EXPECT_EQ(end.offsetStartDir, 0x14131211u);
    EXPECT_EQ(end.commentLength, 0x1615);
    // The locator's 64-bit offset is taken from offsets 8..15, which gives 0x100F0E0D0C0B0A09.
    const auto loc = TZAZip64CentralDirEndLocator::FromBytes(b.data(), 20);
    EXPECT_EQ(loc.offsetStartDirEnd, 0x100F0E0D0C0B0A09);
    EXPECT_EQ(loc.totalNumberOfDisks, 0x14131211u);
    Bytes z(56, 0);
    z[32] = 0x05;
    z[36] = 0x01; // only the low 32 bits are the entry count; the high ones are kept
    // The low byte 5 sits at offset 32 and the 1 at offset 36, so the expected value
    // 0x0000000100000005 shows that all 8 bytes from offset 32 end up in entriesCentralDir.
    const auto z64 = TZAZip64CentralDirEnd::FromBytes(z.data(), z.size());
    EXPECT_EQ(z64.entriesCentralDir, 0x0000000100000005);
    // A buffer shorter than the record is a read error, never a read past it.
    EXPECT_THROW(TZAZipCentralDir::FromBytes(b.data(), 45), EReadError);
}

// With the encrypted flag set and no AES block, the classic algorithm is chosen. An empty extra
// field leaves no blocks and no Zip64 data.
TEST(Records, EncryptionMethodNameAndComment) {
    CentralHeader cd = Header("dir/a.txt", "", "note");
    cd.genPurposeFlag = ZAFlagEncrypted;
    const TDirItem item = Decode(cd, "dir/a.txt", "", "note");
    EXPECT_EQ(item.Name, u"dir/a.txt");
    EXPECT_EQ(item.Comment, "note");
    EXPECT_EQ(item.ZAEncryptionAlgorithm, caPkzipClassic);
    EXPECT_EQ(item.CompressionMethod, 8);
    EXPECT_FALSE(item.bHugeFile);
    EXPECT_TRUE(item.ExtraFields.empty());
    EXPECT_FALSE(item.Tagged);
}

// Decoding still follows the stored lengths when the signature is wrong, so the name is read as
// usual.
TEST(Records, WrongCentralSignatureIsDecodedAnyway) {
    CentralHeader cd = Header("x", "");
    cd.signature = 0xDEADBEEF;
    EXPECT_EQ(Decode(cd, "x", "").Name, u"x");
}

TEST(Records, ExtraFieldClampingAndTrailingBytes) {
    {
        // 6 bytes: one header announcing 10 data bytes, 2 present.
        const std::string extra = LE16(0x7777) + LE16(10) + "ab";
        // Only the 2 present bytes are kept, and dataSize is lowered to match them, so the stream
        // still ends at the marker.
        const TDirItem item = Decode(Header("n", extra), "n", extra);
        ASSERT_EQ(item.ExtraFields.size(), 1u);
        EXPECT_EQ(item.ExtraFields[0].headerID, 0x7777);
        EXPECT_EQ(item.ExtraFields[0].dataSize, 2);
        EXPECT_EQ(std::string(item.ExtraFields[0].pData.begin(), item.ExtraFields[0].pData.end()),
                  "ab");
    }
    {
        // A whole block, then 3 bytes too few for another header.
        const std::string extra = ExtraBytes({{0x1234, "xy", {}}}) + "abc";
        // The 3 trailing bytes are too few for a 4-byte block header, so they produce no block.
        const TDirItem item = Decode(Header("n", extra), "n", extra);
        ASSERT_EQ(item.ExtraFields.size(), 1u);
        EXPECT_EQ(item.ExtraFields[0].dataSize, 2);
    }
    {
        // Unknown blocks are kept in stored order; an empty block has no data.
        const std::string extra = ExtraBytes({{0x0A0A, "", {}}, {0x0B0B, "123", {}}});
        const TDirItem item = Decode(Header("n", extra), "n", extra);
        ASSERT_EQ(item.ExtraFields.size(), 2u);
        EXPECT_EQ(item.ExtraFields[0].headerID, 0x0A0A);
        EXPECT_TRUE(item.ExtraFields[0].pData.empty());
        EXPECT_EQ(item.ExtraFields[1].headerID, 0x0B0B);
    }
}

// Each case sets the sentinel in a chosen set of central fields. The Zip64 block's values are then
// taken in the order uncompressed, compressed, offset, disk, but only for the fields that hold the
// sentinel.
TEST(Records, Zip64BlockTakesOnlyTheSentinelFields) {
    struct Case {
        const char* label;
        bool uncomp, comp, offset, disk; // which central fields hold the sentinel
        std::string data;
        int64_t eUncomp, eComp, eOffset;
        uint32_t eDisk;
    } cases[] = {
        {"uncompressed size only", true, false, false, false, LE64(0x1'0000'0001) + LE64(7),
         0x1'0000'0001, 0, 0, 0},
        {"compressed size only", false, true, false, false, LE64(0x2'0000'0000), 0, 0x2'0000'0000,
         0, 0},
        {"offset only", false, false, true, false, LE64(0x3'0000'0000), 0, 0, 0x3'0000'0000, 0},
        {"all four, disk number 2 of its 4 bytes", true, true, true, true,
         LE64(1) + LE64(2) + LE64(3) + LE32(0xFFFF0102), 1, 2, 3, 0x0102},
        {"sizes, value cut short: not taken", true, true, false, false, LE64(5) + LE32(6), 5, 0, 0,
         0},
        {"first value cut short, disk after it not taken", true, false, false, true, LE32(9), 0, 0,
         0, 0},
        {"empty block", true, true, true, true, "", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const std::string extra = ExtraBytes({{ZAZip64ExtraID, c.data, {}}});
        CentralHeader cd = Header("big", extra);
        if (c.uncomp)
            cd.unCompSize = ZAZip64Sentinel32;
        if (c.comp)
            cd.compSize = ZAZip64Sentinel32;
        if (c.offset)
            cd.relOffsetLH = ZAZip64Sentinel32;
        if (c.disk)
            cd.diskNumberStart = ZAZip64Sentinel16;
        // In the first case the block also holds a 7 that no sentinel field asks for, and it is
        // not taken. In the "sizes" case 4 bytes are left after the first value, too few for the
        // second. In the "first value" case the short first value also stops the disk number after
        // it from being read.
        const TDirItem item = Decode(cd, "big", extra);
        // bHugeFile is expected in every case here, including the empty block and the cut-short
        // ones.
        EXPECT_TRUE(item.bHugeFile) << c.label;
        EXPECT_EQ(item.Zip64ExtInfo.uncompSize, c.eUncomp) << c.label;
        EXPECT_EQ(item.Zip64ExtInfo.compSize, c.eComp) << c.label;
        EXPECT_EQ(item.Zip64ExtInfo.relOffsetLH, c.eOffset) << c.label;
        // The all-four case stores 0xFFFF0102 and expects 0x0102, the first two of its four bytes.
        EXPECT_EQ(item.Zip64ExtInfo.diskNumberStart, c.eDisk) << c.label;
    }
}

// The stored name is plain.txt, and a block that fails to load leaves it in place. For example,
// uni has 7 units, or 14 bytes, so a count of 8 asks for 16 bytes and is refused. In the last
// case, "b" loads after "a" and the count of -5 fails, so "b" stays.
TEST(Records, UnicodeNameBlock) {
    const std::u16string uni = u"\u00C4\u00D6\u00DC.txt";
    struct Case {
        const char* label;
        std::vector<std::string> blocks;
        UString expected;
    } cases[] = {
        {"block wins over the stored name", {Nu(7, uni)}, uni},
        {"count 0 gives an empty name", {Nu(0, u"")}, u""},
        {"without NUCX the stored name stays", {Nu(7, uni, false)}, u"plain.txt"},
        {"negative count does not load", {Nu(-1, uni)}, u"plain.txt"},
        {"count beyond the block does not load", {Nu(8, uni)}, u"plain.txt"},
        {"huge count does not load", {Nu(0x7FFFFFFF, uni)}, u"plain.txt"},
        {"signature without count", {LE32(ZAUnicodeNameSignature) + "\x01\x00"}, u"plain.txt"},
        {"last block that loads wins", {Nu(1, u"a"), Nu(1, u"b"), Nu(-5, u"c")}, u"b"},
    };
    for (const auto& c : cases) {
        std::vector<ExtraBlock> blocks;
        for (const auto& b : c.blocks)
            blocks.push_back({ZAUnicodeNameExtraID, b, {}});
        const std::string extra = ExtraBytes(blocks);
        CentralHeader cd = Header("plain.txt", extra);
        const TDirItem item = Decode(cd, "plain.txt", extra);
        EXPECT_EQ(item.Name, c.expected) << c.label;
        // Every block is kept in ExtraFields, whether or not it loaded a name.
        EXPECT_EQ(item.ExtraFields.size(), c.blocks.size()) << c.label;
    }
}

// A Unicode-path block is taken here when its version is 1, its CRC-32 matches the stored name
// bytes and its name is valid UTF-8. Each refused case instead gives the same name as decoding
// with no block. A Unicode-name block wins over it in either order.
TEST(Records, UnicodePathBlock) {
    const std::string stored = "caf\x82.txt"; // "café" in the OEM code page
    const std::string utf8 = "caf\xC3\xA9-unicode.txt";
    const UString unicode = u"caf\u00E9-unicode.txt";
    // Block data: one version byte, the CRC-32 as four little-endian bytes, then the name bytes.
    auto up = [&](uint8_t version, uint32_t crc, const std::string& name) {
        return ExtraBlock{ZAUnicodePathExtraID,
                          std::string(1, static_cast<char>(version)) + LE32(crc) + name,
                          {}};
    };
    // The CRC-32 is taken over the stored name bytes, not over the UTF-8 name carried in the
    // block.
    const uint32_t crc = Crc32(stored);
    struct Case {
        const char* label;
        std::vector<ExtraBlock> blocks;
        bool takesUnicode;
        UString expected;
    } cases[] = {
        {"CRC-32 of the stored name matches", {up(1, crc, utf8)}, true, unicode},
        {"CRC-32 of another name: the stored name stays", {up(1, crc ^ 1, utf8)}, false, u""},
        {"unknown version", {up(2, crc, utf8)}, false, u""},
        {"not UTF-8", {up(1, crc, "caf\xE9")}, false, u""},
        {"cut before its CRC-32", {{ZAUnicodePathExtraID, "\x01\x02", {}}}, false, u""},
        {"the component's own block wins, before it",
         {{ZAUnicodeNameExtraID, Nu(3, u"own"), {}}, up(1, crc, utf8)},
         true,
         u"own"},
        {"the component's own block wins, after it",
         {up(1, crc, utf8), {ZAUnicodeNameExtraID, Nu(3, u"own"), {}}},
         true,
         u"own"},
    };
    // plain is whatever the decoder makes of the stored bytes without any block, so the refused
    // cases need not spell out the code-page conversion.
    const UString plain = Decode(Header(stored, ""), stored, "").Name;
    for (const auto& c : cases) {
        const std::string extra = ExtraBytes(c.blocks);
        const TDirItem item = Decode(Header(stored, extra), stored, extra);
        EXPECT_EQ(item.Name, c.takesUnicode ? c.expected : plain) << c.label;
        EXPECT_EQ(item.ExtraFields.size(), c.blocks.size()) << c.label;
    }
}

TEST(Records, UnicodeExtendedInfoRoundTrip) {
    TUnicodeExtendedInfo out;
    // The name starts with a character outside the 16-bit range, so it is stored as a surrogate
    // pair.
    out.SetName(u"\U0001F600 x");
    TMemoryStream ms;
    out.SaveToStream(ms);
    TUnicodeExtendedInfo in;
    EXPECT_TRUE(in.LoadFromStream(ms));
    EXPECT_EQ(in.Name(), out.Name());
    EXPECT_EQ(in.AdditionalSignature(), ZAUnicodeNameSignature);
    // Load with a null buffer and a length of 0 reports failure.
    EXPECT_FALSE(in.Load(nullptr, 0));
}

// Every case starts with compMethod 99 and the encrypted flag set. So a 99 that survives means the
// block was ignored, and any other method came from the block. Strengths 1..3 give 128, 192 and
// 256 bits, while an unknown strength keeps the classic algorithm but still takes the method.
TEST(Records, AesBlock) {
    struct Case {
        const char* label;
        uint16_t version;
        std::string data;
        TZACryptoAlgorithm algorithm;
        uint16_t method;
    } cases[] = {
        {"128-bit", 20, Aes(1, 8), caAES_128, 8},
        {"192-bit", 20, Aes(2, 0), caAES_192, 0},
        {"256-bit, bytes after the 7 ignored", 51, Aes(3, 8) + "zz", caAES_256, 8},
        {"unknown strength keeps the algorithm, takes the method", 20, Aes(9, 8), caPkzipClassic,
         8},
        {"own format from 0x4114: block ignored", 0x4114, Aes(3, 8), caPkzipClassic, 99},
        {"block under 7 bytes ignored", 20, Aes(3, 8).substr(0, 6), caPkzipClassic, 99},
    };
    for (const auto& c : cases) {
        const std::string extra = ExtraBytes({{ZAAesExtraID, c.data, {}}});
        CentralHeader cd = Header("s", extra);
        cd.compMethod = 99;
        cd.genPurposeFlag = ZAFlagEncrypted;
        cd.extractVersion = c.version;
        const TDirItem item = Decode(cd, "s", extra);
        EXPECT_EQ(item.ZAEncryptionAlgorithm, c.algorithm) << c.label;
        EXPECT_EQ(item.CompressionMethod, c.method) << c.label;
    }
}

// Name, extra and comment take 4, 8 and 3 bytes after the 46-byte record, which makes 61 in all.
// The cuts at 48, 52, 58 and 60 end inside the name, the extra field and the comment (twice). Each
// must raise EReadError rather than return a partly filled item.
TEST(Records, ShortReadsFailWithTheStreamError) {
    const std::string extra = ExtraBytes({{0x1234, "abcd", {}}});
    const CentralHeader cd = Header("name", extra, "cmt");
    const Bytes full = CentralHeaderBytes(cd, "name", extra, "cmt");
    // Cut inside the name, the extra field and the comment in turn.
    for (size_t cut : {size_t{48}, size_t{52}, size_t{58}, full.size() - 1}) {
        TMemoryStream ms;
        // The stream holds only the first cut bytes, so the fixed record still reads in full and
        // the failure comes from ZADecodeEntry.
        Fill(ms, Bytes(full.begin(), full.begin() + static_cast<long>(cut)));
        TZADirArray dir;
        dir.SetCount(1);
        dir.GetItemPtr(0)->CentralDir = ZAReadRecord<TZAZipCentralDir>(ms);
        EXPECT_THROW(ZADecodeEntry(dir, 0, ms, {}), EReadError) << "cut at " << cut;
    }
}
