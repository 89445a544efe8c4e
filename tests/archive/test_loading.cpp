// Loading the central directory: the end record and its search, stubs in
// front, Zip64 records, and the damage that sends the loading to the rebuild
// from the local headers (whose own rules are in test_rebuild.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>

#include "archive/ZADirManager.h"
#include "archive/ZAErrors.h"
#include "archive/ZipArchiver.h"
#include "platform/exceptions.h"
#include "tests/archive/opened_archive.h"
#include "tests/support/test_util.h"
#include "tests/support/zip_builder.h"

using namespace qv;
using namespace qv::test;
using namespace qv::opened;

namespace {

std::string Random(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

void ExpectOffsetsAtLocalHeaders(Opened& o, const ZipBuilder& zb, bool foldersKeepStored) {
    const auto& entries = const_cast<ZipBuilder&>(zb).Entries();
    ASSERT_EQ(o.dir().Count(), static_cast<int32_t>(entries.size()));
    const int64_t base =
        zb.offsets == ZipBuilder::Offsets::Relative ? static_cast<int64_t>(zb.stub.size()) : 0;
    for (int32_t i = 0; i < o.dir().Count(); ++i) {
        const ZipEntry& e = entries[static_cast<size_t>(i)];
        const bool folder = (e.externalAttr & 0x10) != 0;
        const int64_t expected =
            folder && foldersKeepStored ? e.localHeaderPos - base : e.localHeaderPos;
        EXPECT_EQ(o.item(i).LocalHeaderOffset(), expected) << e.name;
    }
}

} // namespace

TEST(Loading, PlainArchive) {
    ZipBuilder zb = Sample();
    zb.Entries()[0].comment = "first";
    zb.comment = "archive comment";
    Opened o(zb.Build());
    EXPECT_EQ(o.dm().StubSize, 0);
    EXPECT_EQ(o.dm().CentralDirOffset, zb.centralDirPos);
    EXPECT_EQ(o.dm().ArchiveComment, "archive comment");
    EXPECT_EQ(o.arc.Comment(), "archive comment");
    EXPECT_FALSE(o.dm().IsZip64());
    ExpectOffsetsAtLocalHeaders(o, zb, true);
    EXPECT_EQ(o.item(0).Name, u"readme.txt");
    EXPECT_EQ(o.item(0).Comment, "first");
    EXPECT_EQ(o.item(2).Name, u"dir/data.bin");
    EXPECT_EQ(o.item(2).CentralDir.unCompSize, 5000u);
    EXPECT_EQ(o.item(2).CentralDir.crc32, Crc32(std::string(5000, 'x')));
    EXPECT_FALSE(o.dm().IsSFXArchive());
    EXPECT_FALSE(o.dm().IsEncrypted());
    int32_t row = -1;
    EXPECT_TRUE(o.dir().FileExists(u"DIR/LAST.TXT", row));
    EXPECT_EQ(row, 3);
}

TEST(Loading, StubWithRelativeOrAbsoluteOffsets) {
    for (auto offsets : {ZipBuilder::Offsets::Relative, ZipBuilder::Offsets::Absolute}) {
        ZipBuilder zb = Sample();
        // A stub whose own bytes spell the local-header signature: the scan
        // must pass over it, since it does not match the first entry.
        zb.stub = "MZ" + std::string(3000, '\0') + "PK\x03\x04" + std::string(30, 'q') +
                  Random(9000, 1) + "PK\x03\x04" + std::string(2000, 's');
        zb.offsets = offsets;
        Opened o(zb.Build());
        EXPECT_EQ(o.dm().StubSize, static_cast<int64_t>(zb.stub.size()));
        // Folder entries keep their stored offsets when the offsets are raised.
        ExpectOffsetsAtLocalHeaders(o, zb, offsets == ZipBuilder::Offsets::Relative);
        EXPECT_TRUE(o.dm().IsSFXArchive());
        EXPECT_EQ(o.dm().CentralDirOffset, zb.centralDirPos);
    }
}

TEST(Loading, EmptyArchiveBehindAStub) {
    ZipBuilder zb;
    zb.stub = std::string(777, 'S');
    Opened o(zb.Build());
    EXPECT_EQ(o.dir().Count(), 0);
    EXPECT_EQ(o.dm().StubSize, zb.endRecordPos);
}

// A streaming writer leaves the first entry's CRC-32 and sizes to a data
// descriptor, so no local header matches it: the directory's own position
// tells the stub then.
TEST(Loading, FirstEntryWithDataDescriptorBehindAStub) {
    struct Case {
        const char* label;
        ZipBuilder::Offsets offsets;
        bool zip64;
        int64_t stubSize; // as found
    };
    for (const Case& c : {Case{"relative", ZipBuilder::Offsets::Relative, false, 512},
                          Case{"relative, Zip64", ZipBuilder::Offsets::Relative, true, 512},
                          Case{"absolute", ZipBuilder::Offsets::Absolute, false, 0},
                          Case{"absolute, Zip64", ZipBuilder::Offsets::Absolute, true, 0}}) {
        SCOPED_TRACE(c.label);
        ZipBuilder zb = Sample();
        zb.stub = std::string(512, 'S');
        zb.offsets = c.offsets;
        zb.zip64 = c.zip64;
        for (auto& e : zb.Entries())
            e.dataDescriptor = (e.externalAttr & 0x10) == 0;
        Opened o(zb.Build());
        EXPECT_EQ(o.dm().StubSize, c.stubSize);
        ExpectOffsetsAtLocalHeaders(o, zb, c.offsets == ZipBuilder::Offsets::Relative);
        EXPECT_EQ(testsupport::FailuresOf(
                      o.arc, [&] { o.arc.TestFiles(u"*.*", ZADefaultSearchAttr, u""); }),
                  0);
    }
    // A stated directory offset that the stub size would put nowhere near a
    // local header tells nothing: the offsets stay as stored.
    ZipBuilder zb = Sample();
    zb.stub = std::string(512, 'S');
    zb.Entries()[0].dataDescriptor = true;
    zb.patchEnd = [](test::EndRecord& e) { e.offsetStartDir -= 3; };
    Opened o(zb.Build());
    EXPECT_EQ(o.dm().StubSize, 0);
    EXPECT_EQ(o.item(0).LocalHeaderOffset(), 0);
}

// The 16-bit entry count may be 0 when the Zip64 record holds the count.
TEST(Loading, Zip64WithZeroIn16BitCount) {
    for (const bool stub : {false, true}) {
        SCOPED_TRACE(stub ? "behind a stub" : "plain");
        ZipBuilder zb = Sample();
        zb.zip64 = true;
        if (stub)
            zb.stub = std::string(300, 'S');
        zb.patchEnd = [](test::EndRecord& e) { e.entriesCentralDir = e.entriesOnDisk = 0; };
        Opened o(zb.Build());
        ASSERT_EQ(o.dir().Count(), 4);
        EXPECT_EQ(o.dm().StubSize, static_cast<int64_t>(zb.stub.size()));
        ExpectOffsetsAtLocalHeaders(o, zb, true);
    }
}

TEST(Loading, EndRecordSearch) {
    {
        ZipBuilder zb = Sample();
        zb.comment = std::string(65535, 'c');
        Opened o(zb.Build());
        EXPECT_EQ(o.dm().ArchiveComment.size(), 65535u);
        EXPECT_EQ(o.dir().Count(), 4);
    }
    {
        ZipBuilder zb = Sample();
        zb.comment = "c";
        zb.junk = "trailing junk after the comment";
        Opened o(zb.Build());
        EXPECT_EQ(o.dir().Count(), 4);
        EXPECT_EQ(o.dm().ArchiveComment, "c");
    }
    {
        // A second valid end record nearer the end wins: here that of an
        // empty archive.
        ZipBuilder zb = Sample();
        ZipBuilder empty;
        empty.comment = "second";
        Bytes bytes = zb.Build();
        const Bytes tail = empty.Build();
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        Opened o(bytes);
        EXPECT_EQ(o.dir().Count(), 0);
        EXPECT_EQ(o.dm().ArchiveComment, "second");
    }
    {
        // An end record whose comment runs past the end of the file is the
        // last one, its comment cut short, as other readers take it: here
        // that of an empty archive.
        ZipBuilder zb = Sample();
        Bytes bytes = zb.Build();
        ZipBuilder cut;
        cut.comment = "cut";
        cut.patchEnd = [](test::EndRecord& e) { e.commentLength = 100; };
        const Bytes tail = cut.Build();
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        Opened o(bytes);
        EXPECT_EQ(o.dir().Count(), 0);
        EXPECT_EQ(o.dm().ArchiveComment, "cut");
    }
    {
        // An end-record signature whose directory is not where it says
        // (here in the archive comment) is passed over for the real one.
        ZipBuilder zb = Sample();
        zb.comment = std::string("PK\x05\x06", 4) + std::string(6, '\0') + LE16(1) + LE32(46) +
                     LE32(0) + LE16(0);
        Opened o(zb.Build());
        EXPECT_EQ(o.dir().Count(), 4);
        EXPECT_FALSE(o.dm().Rebuilt);
    }
}

TEST(Loading, Zip64RecordsWithAndWithoutStub) {
    for (const bool stub : {false, true}) {
        ZipBuilder zb = Sample();
        zb.zip64 = true;
        if (stub)
            zb.stub = std::string(4096, 'S');
        for (auto& e : zb.Entries()) {
            e.zip64Sizes = true;
            e.zip64Offset = true;
        }
        Opened o(zb.Build());
        EXPECT_TRUE(o.dm().IsZip64());
        EXPECT_EQ(o.dm().StubSize, static_cast<int64_t>(zb.stub.size()));
        EXPECT_EQ(o.item(2).UncompressedSize(), 5000);
        EXPECT_EQ(o.item(2).CentralDir.relOffsetLH, ZAZip64Sentinel32);
        // The 64-bit offsets of files are corrected for the stub.
        for (int32_t i = 0; i < o.dir().Count(); ++i) {
            const ZipEntry& e = zb.Entries()[static_cast<size_t>(i)];
            if ((e.externalAttr & 0x10) == 0) {
                EXPECT_EQ(o.item(i).LocalHeaderOffset(), e.localHeaderPos) << e.name;
            }
        }
    }
}

TEST(Loading, Zip64WithMoreThan65535EntriesBehindAStub) {
    ZipBuilder zb;
    zb.stub = std::string(10000, 'S');
    zb.zip64 = true;
    for (int i = 0; i < 70000; ++i)
        zb.Add("f" + std::to_string(i), std::to_string(i));
    Opened o(zb.Build());
    ASSERT_EQ(o.dir().Count(), 70000);
    EXPECT_EQ(o.dm().StubSize, 10000);
    for (int32_t i : {0, 65535, 65536, 69999}) {
        EXPECT_EQ(o.item(i).Name, FromUtf8("f" + std::to_string(i)));
        EXPECT_EQ(o.item(i).LocalHeaderOffset(),
                  zb.Entries()[static_cast<size_t>(i)].localHeaderPos);
    }
}

TEST(Loading, StubCorrectionBeyond32BitsMovesToTheZip64Field) {
    ZipBuilder zb = Sample();
    Opened o(zb.Build());
    TZADirManager& dm = o.dm();
    dm.StubSize = 0xFFFFFFF0; // as if a 4 GiB stub stood in front
    dm.ApplyStubOffset();
    const TDirItem& last = o.item(3);
    EXPECT_EQ(last.CentralDir.relOffsetLH, ZAZip64Sentinel32);
    EXPECT_EQ(last.Zip64ExtInfo.relOffsetLH, zb.Entries()[3].localHeaderPos + 0xFFFFFFF0);
    EXPECT_EQ(o.item(0).CentralDir.relOffsetLH, 0xFFFFFFF0u) << "still fits 32 bits";
    EXPECT_EQ(o.item(1).CentralDir.relOffsetLH,
              static_cast<uint32_t>(zb.Entries()[1].localHeaderPos))
        << "folder entries keep theirs";
}

TEST(Loading, UnreadableZip64EndRecordIsZip64End) {
    ZipBuilder zb = Sample();
    zb.zip64 = true;
    zb.patchZip64End = [](test::Zip64EndRecord& z) { z.signature = 0x01020304; };
    EXPECT_EQ(OpenError(zb.Build(), true), ZA_ER_ZIP64_END);
    EXPECT_EQ(OpenError(zb.Build(), false), ZA_ER_ZIP64_END);
}

TEST(Loading, CountOf0xFFFFWithoutZip64IsRebuilt) {
    ZipBuilder zb = Sample();
    zb.stub = std::string(100, 'S');
    zb.patchEnd = [](test::EndRecord& e) { e.entriesCentralDir = e.entriesOnDisk = 0xFFFF; };
    Opened o(zb.Build());
    ASSERT_EQ(o.dir().Count(), 4);
    EXPECT_EQ(o.dm().CentralDirOffset, o.ms.Size());
    EXPECT_EQ(o.dm().StubSize, 0);
    ExpectOffsetsAtLocalHeaders(o, zb, false);
}

TEST(Loading, CentralDirectoryCutShort) {
    ZipBuilder zb = Sample();
    zb.patchEnd = [](test::EndRecord& e) { e.entriesCentralDir = e.entriesOnDisk = 5; };
    const Bytes bytes = zb.Build();
    {
        Opened o(bytes, true);
        EXPECT_EQ(o.dir().Count(), 4) << "rebuilt from the local headers";
        EXPECT_EQ(o.dm().CentralDirOffset, o.ms.Size());
    }
    TMemoryStream ms;
    Fill(ms, bytes);
    TZipArchiver arc(nullptr);
    arc.SetOpenCorruptedArchives(false);
    EXPECT_THROW(arc.OpenArchive(ms, false), EReadError);
    EXPECT_FALSE(arc.Active());
}

TEST(Loading, FileCutBeforeItsLast65600Bytes) {
    ZipBuilder zb;
    zb.Add("one.txt", "1");
    zb.Add("two.bin", Random(80000, 2), 8);
    // The cut falls inside this entry's data; its size is still below the
    // size of what is left, so its header passes.
    zb.Add("big.bin", Random(70000, 3));
    Bytes bytes = zb.Build();
    bytes.resize(bytes.size() - 65600);
    Opened o(bytes);
    ASSERT_EQ(o.dir().Count(), 3);
    EXPECT_EQ(o.item(2).Name, u"big.bin");
    EXPECT_EQ(o.item(2).LocalHeaderOffset(), zb.Entries()[2].localHeaderPos);
    EXPECT_EQ(o.dm().CentralDirOffset, static_cast<int64_t>(bytes.size()));
    EXPECT_TRUE(o.dm().ArchiveComment.empty());
}

TEST(Loading, EmptyNameMeetsTheIndexAsNameIndexClash) {
    ZipBuilder zb;
    zb.Add("", "x");
    zb.Add("b", "y");
    EXPECT_EQ(OpenError(zb.Build(), false), ZA_ER_NAME_INDEX_CLASH);
    EXPECT_EQ(OpenError(zb.Build(), true), ZA_ER_NAME_INDEX_CLASH)
        << "the rebuild meets the same name";
}

TEST(Loading, CompressedSizesBeyondTheStreamAreCompressedTotal) {
    ZipBuilder zb = Sample();
    zb.Entries()[0].patchCentral = [](test::CentralHeader& cd) { cd.compSize = 0x7FFFFFFF; };
    EXPECT_EQ(OpenError(zb.Build(), false), ZA_ER_COMPRESSED_TOTAL);
    EXPECT_EQ(OpenError(zb.Build(), true), ZA_ER_UNKNOWN)
        << "only checked with OpenCorruptedArchives off";
}

TEST(Loading, HostileZip64ValuesLeadToTheRebuild) {
    // A count the stream cannot hold, and a directory size that would place
    // the directory before the stream start (or overflow getting there).
    const std::function<void(test::Zip64EndRecord&)> patches[] = {
        [](test::Zip64EndRecord& z) { z.entriesCentralDir = 0x7FFFFFF0; },
        [](test::Zip64EndRecord& z) { z.centralDirSize = INT64_MIN + 332; },
        [](test::Zip64EndRecord& z) { z.centralDirSize = INT64_MAX; },
    };
    for (const auto& patch : patches) {
        ZipBuilder zb = Sample();
        zb.zip64 = true;
        zb.patchZip64End = patch;
        Opened o(zb.Build());
        EXPECT_EQ(o.dir().Count(), 4) << "rebuilt from the local headers";
    }
    // A 64-bit local-header offset far beyond the stream, behind a stub.
    ZipBuilder zb = Sample();
    zb.stub = std::string(300, 'S');
    zb.Entries()[3].zip64Offset = true;
    zb.Entries()[3].patchCentral = [](test::CentralHeader& cd) { cd.relOffsetLH = 0xFFFFFFFF; };
    Bytes bytes = zb.Build();
    Opened plain(bytes);
    ASSERT_EQ(plain.dir().Count(), 4);
    TDirItem* last = plain.dir().GetItemPtr(3);
    last->Zip64ExtInfo.relOffsetLH = INT64_MAX - 10;
    plain.dm().StubSize = 300;
    plain.dm().ApplyStubOffset();
    EXPECT_EQ(last->Zip64ExtInfo.relOffsetLH, INT64_MAX - 10) << "left alone, not overflowed";
}

TEST(Loading, WrongCentralSignatureAndEncryption) {
    ZipBuilder zb = Sample();
    zb.Entries()[0].flags = ZAFlagEncrypted;
    zb.Entries()[1].patchCentral = [](test::CentralHeader& cd) { cd.signature = 0; };
    Opened o(zb.Build());
    EXPECT_EQ(o.item(1).Name, u"dir/");
    EXPECT_TRUE(o.dm().IsEncrypted());
}

TEST(Loading, ReloadStartsAfresh) {
    ZipBuilder zb = Sample();
    zb.stub = std::string(64, 'S');
    Opened o(zb.Build());
    o.dm().LoadDir(o.arc.OpenCorruptedArchives());
    EXPECT_EQ(o.dir().Count(), 4);
    EXPECT_EQ(o.dm().StubSize, 64);
    ExpectOffsetsAtLocalHeaders(o, zb, true);
    int32_t row = -1;
    EXPECT_TRUE(o.dir().FileExists(u"dir/last.txt", row));
    EXPECT_EQ(row, 3);
}
