#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>

#include "archive/ZADirManager.h"
#include "archive/ZAErrors.h"
#include "archive/ZipArchiver.h"
#include "platform/exceptions.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_util.h"
#include "tests/support/zip_builder.h"

using namespace qv;
using namespace qv::test;
namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// An archive opened from memory, as the component opens a caller's stream.
class Opened {
  public:
    explicit Opened(const Bytes& bytes, bool openCorrupted = true) {
        Fill(ms, bytes);
        arc.SetOpenCorruptedArchives(openCorrupted);
        arc.OpenArchive(ms, false);
    }
    TZADirManager& dm() { return *arc.DirManager(); }
    TZADirArray& dir() { return arc.DirManager()->CDir; }
    const TDirItem& item(int32_t i) { return *dir().GetItemPtr(i); }

    TMemoryStream ms; // declared first: the component closes over it
    TZipArchiver arc{nullptr};
};

// The native error of opening the bytes, 0 when it opens.
int32_t OpenError(const Bytes& bytes, bool openCorrupted) {
    try {
        Opened o(bytes, openCorrupted);
    } catch (const EZAException& e) {
        return e.NativeError;
    }
    return 0;
}

std::string Random(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

// Three files and a folder, one deflated.
ZipBuilder Sample() {
    ZipBuilder zb;
    zb.Add("readme.txt", "hello, world\n");
    zb.Add("dir/", "");
    zb.Add("dir/data.bin", std::string(5000, 'x'), 8);
    zb.Add("dir/last.txt", "last");
    return zb;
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
        int failures = 0;
        o.arc.OnProcessFileFailure = [&](TZABaseArchiver*, const TZAString&, TZAProcessOperation,
                                         int32_t, int32_t, const TZAString&,
                                         TZAAction&) { ++failures; };
        o.arc.TestFiles(u"*.*", ZADefaultSearchAttr, u"");
        EXPECT_EQ(failures, 0);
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

TEST(Loading, Zip64Native40) {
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

TEST(Loading, EmptyNameMeetsTheIndex59) {
    ZipBuilder zb;
    zb.Add("", "x");
    zb.Add("b", "y");
    EXPECT_EQ(OpenError(zb.Build(), false), ZA_ER_NAME_INDEX_CLASH);
    EXPECT_EQ(OpenError(zb.Build(), true), ZA_ER_NAME_INDEX_CLASH)
        << "the rebuild meets the same name";
}

TEST(Loading, CompressedTotalBeyondTheStream57) {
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

TEST(Rebuild, LocalHeaderRules) {
    ZipBuilder zb;
    zb.writeCentral = false;
    zb.writeEnd = false;
    zb.Add("empty-without-descriptor", "");
    zb.Add("empty-with-descriptor", "").dataDescriptor = true;
    auto& d = zb.Add("described.bin", std::string(300, 'd'), 8);
    d.dataDescriptor = true;
    zb.Add("extra261", "x").localExtra = ExtraBytes({{0x7777, std::string(257, 'e'), {}}});
    zb.Add("extra260", "y").localExtra = ExtraBytes({{0x7777, std::string(256, 'e'), {}}});
    auto& u = zb.Add("\xC3\xA9.txt", "u");
    u.flags = ZAFlagUtf8Name;
    // UTF-8 from a Unix writer without the flag, and bytes that are no UTF-8.
    zb.Add("app/Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85.txt", "p");
    zb.Add("caf\xE9.txt", "c");
    zb.Add("too-big", "z").patchLocal = [](LocalHeader& h) { h.compSize = 0xFFFFFF; };
    zb.Add("folder/", "");
    Opened o(zb.Build());
    ASSERT_EQ(o.dir().Count(), 8);
    // A local header has no attributes: a zero-length entry is a folder
    // only when its name ends in "/", an empty file otherwise.
    EXPECT_EQ(o.item(0).Name, u"empty-without-descriptor");
    EXPECT_EQ(o.item(0).CentralDir.externalAttr, 0x20u) << "zero length, no descriptor";
    EXPECT_EQ(o.item(1).CentralDir.externalAttr, 0x20u);
    EXPECT_EQ(o.item(7).CentralDir.externalAttr, 0x10u) << "zero length, name ends in /";
    EXPECT_EQ(o.item(2).Name, u"described.bin");
    EXPECT_EQ(o.item(2).CentralDir.crc32, Crc32(std::string(300, 'd')));
    EXPECT_EQ(o.item(2).CentralDir.unCompSize, 300u);
    EXPECT_EQ(o.item(2).CentralDir.compSize, Deflate(std::string(300, 'd')).size());
    EXPECT_EQ(o.item(3).Name, u"extra260") << "an extra field of 261 bytes is skipped";
    EXPECT_EQ(o.item(3).ExtraFields.size(), 1u);
    // Well-formed UTF-8 with a high byte reads as UTF-8, flag or not; other
    // bytes as the ANSI code page.
    EXPECT_EQ(o.item(4).Name, u"\u00E9.txt");
    EXPECT_EQ(o.item(5).Name, u"app/Za\u017C\u00F3\u0142\u0107 g\u0119\u015Bl\u0105.txt");
    EXPECT_EQ(o.item(6).Name, u"caf\u00E9.txt");
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_EQ(o.item(i).CentralDir.signature, ZALocalFileHeaderSignature);
    EXPECT_EQ(o.dm().CentralDirOffset, o.ms.Size());
}

TEST(Rebuild, NoLocalHeader35AndSpanning44) {
    const Bytes nothing(100, 'x');
    EXPECT_EQ(OpenError(nothing, true), ZA_ER_REBUILD_NO_HEADER);
    TZipArchiver arc(nullptr);
    arc.SetSpanningMode(smSplitting);
    TMemoryStream ms;
    Fill(ms, nothing);
    TZADirManager dm(&arc, &ms, false, true);
    try {
        dm.LoadDir(arc.OpenCorruptedArchives());
        FAIL() << "no exception";
    } catch (const EZAException& e) {
        EXPECT_EQ(e.NativeError, ZA_ER_REBUILD_SPANNED);
        EXPECT_EQ(
            e.Message(),
            u"Cannot open archive file. Opening aborted or invalid file - Native error: 00044");
    }
    // A signature with fewer than 30 bytes behind it is no header.
    Bytes shortTail(100, 'x');
    const Bytes sig = {'P', 'K', 3, 4};
    shortTail.insert(shortTail.end() - 20, sig.begin(), sig.end());
    EXPECT_EQ(OpenError(shortTail, true), ZA_ER_REBUILD_NO_HEADER);
}

// Counts the bytes read from it.
class CountingStream : public TMemoryStream {
  public:
    int64_t bytesRead = 0;
    int64_t Read(void* buffer, int64_t count) override {
        const int64_t n = TMemoryStream::Read(buffer, count);
        bytesRead += n;
        return n;
    }
};

TEST(Rebuild, DescriptorsThatNeverComeAreSearchedForOnce) {
    // Every header announces a data descriptor and none follows.
    ZipBuilder zb;
    zb.writeCentral = false;
    zb.writeEnd = false;
    for (int i = 0; i < 5000; ++i)
        zb.Add("f" + std::to_string(i), "data").patchLocal = [](LocalHeader& h) {
            h.genPurposeFlag |= ZAFlagDataDescriptor;
        };
    const Bytes bytes = zb.Build();
    CountingStream ms;
    Fill(ms, bytes);
    TZipArchiver arc(nullptr);
    arc.OpenArchive(ms, false);
    EXPECT_EQ(arc.DirManager()->CDir.Count(), 5000);
    // The headers' scan, the descriptors' scan and the end-record search
    // each read the file about once; every header its own few dozen bytes.
    EXPECT_LT(ms.bytesRead, 4 * static_cast<int64_t>(bytes.size()));
}

TEST(Rebuild, FileCutInsideTheLastHeaderKeepsTheEntriesBeforeIt) {
    ZipBuilder zb;
    zb.writeCentral = false;
    zb.writeEnd = false;
    zb.Add("a.txt", "aaaa");
    zb.Add("b.txt", "bbbb");
    zb.Add("last-entry-name.txt", "cccc").localExtra = ExtraBytes({{0x7777, "extra", {}}});
    const Bytes full = zb.Build();
    const auto last = static_cast<size_t>(zb.Entries()[2].localHeaderPos);
    for (const size_t cut : {last + 30 + 5, last + 30 + 19 + 3}) {
        SCOPED_TRACE(cut - last);
        Opened o(Bytes(full.begin(), full.begin() + static_cast<ptrdiff_t>(cut)));
        ASSERT_EQ(o.dir().Count(), 2);
        EXPECT_EQ(o.item(1).Name, u"b.txt");
        int failures = 0;
        o.arc.OnProcessFileFailure = [&](TZABaseArchiver*, const TZAString&, TZAProcessOperation,
                                         int32_t, int32_t, const TZAString&,
                                         TZAAction&) { ++failures; };
        o.arc.TestFiles(u"*.*", ZADefaultSearchAttr, u"");
        EXPECT_EQ(failures, 0);
    }
}

TEST(Rebuild, NoAcceptedHeaderIs35AndZip64SizesComeFromTheLocalBlock) {
    // Signatures, but not one header that passes: no empty archive.
    ZipBuilder rejected;
    rejected.writeCentral = false;
    rejected.writeEnd = false;
    rejected.Add("big-extra", "x").localExtra = ExtraBytes({{0x7777, std::string(300, 'e'), {}}});
    EXPECT_EQ(OpenError(rejected.Build(), true), ZA_ER_REBUILD_NO_HEADER);

    // A Zip64 writer's local headers hold the sentinel and a Zip64 block;
    // the file is cut before its directory.
    ZipBuilder zb = Sample();
    zb.zip64 = true;
    for (auto& e : zb.Entries()) {
        const std::string data = e.method == 8 ? Deflate(e.data) : e.data;
        e.localExtra = ExtraBytes({{ZAZip64ExtraID, LE64(e.data.size()) + LE64(data.size()), {}}});
        e.patchLocal = [](LocalHeader& h) { h.compSize = h.unCompSize = ZAZip64Sentinel32; };
    }
    const Bytes full = zb.Build();
    Opened o(Bytes(full.begin(), full.begin() + zb.centralDirPos));
    ASSERT_EQ(o.dir().Count(), 4);
    EXPECT_EQ(o.item(2).CompressedSize(),
              static_cast<int64_t>(Deflate(std::string(5000, 'x')).size()));
    EXPECT_EQ(o.item(2).UncompressedSize(), 5000);
    int failures = 0;
    o.arc.OnProcessFileFailure = [&](TZABaseArchiver*, const TZAString&, TZAProcessOperation,
                                     int32_t, int32_t, const TZAString&,
                                     TZAAction&) { ++failures; };
    o.arc.TestFiles(u"*.*", ZADefaultSearchAttr, u"");
    EXPECT_EQ(failures, 0);
}

TEST(Rebuild, StubBytesSpellingTheSignatureBecomeEntries) {
    ZipBuilder zb = Sample();
    // A signature followed by zeros and a one-byte name passes both tests:
    // an entry of its own, an empty file.
    zb.stub = "MZ" + std::string("PK\x03\x04", 4) + std::string(22, '\0') + LE16(1) + LE16(0) +
              "X" + std::string(20, '\0');
    zb.writeEnd = false;
    Opened o(zb.Build());
    ASSERT_EQ(o.dir().Count(), 5);
    EXPECT_EQ(o.item(0).LocalHeaderOffset(), 2);
    EXPECT_EQ(o.item(0).Name, u"X");
    EXPECT_EQ(o.item(0).CentralDir.externalAttr, 0x20u);
    EXPECT_EQ(o.item(1).Name, u"readme.txt");
}

// ---- the open routes of the component ----

class OpeningAFile : public ::testing::Test {
  protected:
    UString Write(const char* name, const Bytes& bytes) {
        WriteFile(dir_.Path(name).string(), bytes);
        return dir_.File(name);
    }
    TempDir dir_{"open"};
};

TEST_F(OpeningAFile, SelfExtractorAndPlainRoutesLoadTheDirectory) {
    ZipBuilder zb = Sample();
    zb.stub = std::string(2048, 'M');
    const Bytes bytes = zb.Build();
    for (const char* name : {"setup.exe", "Setup.EXE", "payload.zip", "noextension"}) {
        TZipArchiver arc(nullptr);
        int opened = 0;
        arc.AfterOpen = [&](TZABaseArchiver* sender) {
            EXPECT_EQ(sender, &arc);
            EXPECT_TRUE(arc.Active()) << "raised once the archive is open";
            ++opened;
        };
        arc.SetFileName(Write(name, bytes));
        arc.OpenArchive(fmOpenRead | fmShareDenyNone);
        EXPECT_EQ(opened, 1) << name;
        EXPECT_EQ(arc.SpanningMode(), smNone);
        EXPECT_TRUE(arc.OpenCorruptedArchives()) << "restored after the route";
        ASSERT_EQ(arc.DirManager()->CDir.Count(), 4) << name;
        EXPECT_EQ(arc.DirManager()->StubSize, 2048);
        arc.CloseArchive();
    }
    EXPECT_EQ(testsupport::ReadFileBytes(dir_.Path("setup.exe")), bytes)
        << "a read-only open writes nothing";
}

TEST_F(OpeningAFile, NoEndRecordIs48WithOpenCorruptedArchivesOff) {
    ZipBuilder zb = Sample();
    zb.writeEnd = false;
    TZipArchiver arc(nullptr);
    arc.Name = u"Archiver";
    arc.SetFileName(Write("damaged.exe", zb.Build()));
    arc.SetOpenCorruptedArchives(false);
    try {
        arc.OpenArchive(fmOpenRead | fmShareDenyNone);
        FAIL() << "no exception";
    } catch (const EZAException& e) {
        EXPECT_EQ(e.NativeError, ZA_ER_NO_END_RECORD);
        EXPECT_EQ(e.Message(), u"Archiver: Archive is damaged. Open failed - Native error: 00048");
    }
    EXPECT_FALSE(arc.Active());
    EXPECT_EQ(arc.DirManager(), nullptr);
    arc.SetOpenCorruptedArchives(true);
    arc.OpenArchive(fmOpenRead | fmShareDenyNone);
    EXPECT_EQ(arc.DirManager()->CDir.Count(), 4) << "rebuilt";
}

TEST_F(OpeningAFile, EndRecordOfAnotherDiskIsReportedAsDamaged) {
    ZipBuilder zb = Sample();
    zb.patchEnd = [](test::EndRecord& e) {
        e.diskNumber = 2;
        e.startDiskNumber = 0;
    };
    TZipArchiver arc(nullptr);
    arc.SetFileName(Write("part.zip", zb.Build()));
    try {
        arc.OpenArchive(fmOpenRead | fmShareDenyNone);
        FAIL() << "no exception";
    } catch (const EZAException& e) {
        EXPECT_EQ(e.NativeError, ZA_ER_NO_END_RECORD);
    }
    EXPECT_FALSE(arc.Active());
}

TEST_F(OpeningAFile, ExecutableWithoutArchive) {
    TZipArchiver arc(nullptr);
    arc.SetFileName(Write("plain.exe", Bytes(5000, 'M')));
    try {
        arc.OpenArchive(fmOpenRead | fmShareDenyNone);
        FAIL() << "no exception";
    } catch (const EZAException& e) {
        EXPECT_EQ(e.NativeError, ZA_ER_REBUILD_NO_HEADER) << "rebuild finds no local header";
    }
    EXPECT_FALSE(arc.Active());
}
