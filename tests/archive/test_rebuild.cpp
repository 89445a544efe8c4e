// The rebuild of the directory from the local headers, when the central
// directory is missing, cut or not to be trusted: which headers it accepts,
// what it takes from them, and when it gives up.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "archive/ZADirManager.h"
#include "archive/ZAErrors.h"
#include "archive/ZipArchiver.h"
#include "platform/streams.h"
#include "tests/archive/opened_archive.h"
#include "tests/support/test_util.h"
#include "tests/support/zip_builder.h"

using namespace qv;
using namespace qv::test;
using namespace qv::opened;

namespace {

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

TEST(Rebuild, NoLocalHeaderIsRebuildNoHeaderAndSpanningIsRebuildSpanned) {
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
        EXPECT_EQ(testsupport::FailuresOf(
                      o.arc, [&] { o.arc.TestFiles(u"*.*", ZADefaultSearchAttr, u""); }),
                  0);
    }
}

TEST(Rebuild, NoAcceptedHeaderIsRebuildNoHeaderAndZip64SizesComeFromTheLocalBlock) {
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
    EXPECT_EQ(
        testsupport::FailuresOf(o.arc, [&] { o.arc.TestFiles(u"*.*", ZADefaultSearchAttr, u""); }),
        0);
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

} // namespace
