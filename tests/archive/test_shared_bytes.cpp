// Bytes of the archive that two entries, or an entry and the directory,
// would both be read from: the record of used ranges and the entries it
// refuses.
#include <gtest/gtest.h>

#include "archive/ZAUsedRanges.h"
#include "tests/archive/recorded_extraction.h"

namespace qv {
namespace {

using namespace extraction;

// A local header with its name and stored data, as a writer would put it.
std::string StoredLocal(const std::string& name, const std::string& data) {
    return test::LE32(ZALocalFileHeaderSignature) + test::LE16(20) + test::LE16(0) + test::LE16(0) +
           test::LE16(0x6000) + test::LE16(0x5821) + test::LE32(test::Crc32(data)) +
           test::LE32(static_cast<uint32_t>(data.size())) +
           test::LE32(static_cast<uint32_t>(data.size())) +
           test::LE16(static_cast<uint16_t>(name.size())) + test::LE16(0) + name + data;
}

// Entries that point at bytes another entry was read from.
TEST(SharedBytes, EntriesOverlappingAnotherOrTheDirectoryFail) {
    // One deflate stream behind every entry of the directory: only the
    // first entry read gives its output.
    const std::string payload(1 << 20, 'z');
    {
        RecordedExtraction b;
        ZipBuilder zb;
        zb.Add("bomb0.bin", payload, 8);
        for (int i = 1; i < 20; ++i)
            zb.Add("bomb" + std::to_string(i) + ".bin", "").patchCentral =
                [&zb](test::CentralHeader& cd) {
                    const test::ZipEntry& first = zb.Entries().front();
                    cd.compMethod = 8;
                    cd.crc32 = test::Crc32(first.data);
                    cd.unCompSize = static_cast<uint32_t>(first.data.size());
                    cd.compSize = static_cast<uint32_t>(test::Deflate(first.data).size());
                    cd.relOffsetLH = 0;
                };
        b.OpenOnDisk(zb);
        b.RecordFailures({});
        b.arc.TestFiles(u"*.*", ZADefaultSearchAttr, u"");
        ASSERT_EQ(b.log.size(), 19u);
        EXPECT_EQ(b.log.front(), "X bomb1.bin 8");
        EXPECT_EQ(b.log.back(), "X bomb19.bin 8");
        // A setting that keeps damaged output does not let them through,
        // and nothing of theirs is written.
        b.log.clear();
        b.arc.SetExtractCorruptedFiles(true);
        b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
        EXPECT_EQ(b.log.size(), 19u);
        EXPECT_EQ(ReadFileText(b.Out("bomb0.bin")), payload);
        EXPECT_FALSE(b.Exists("bomb1.bin"));
        EXPECT_FALSE(b.Exists("bomb19.bin"));
    }

    struct Case {
        const char* label;
        bool innerFirst;     // the entry inside the other one comes first in the directory
        std::string refused; // the entry that fails
    };
    for (const Case& c : {Case{"inner entry read second", false, "X in.txt 8"},
                          Case{"inner entry read first", true, "X outer.bin 8"}}) {
        SCOPED_TRACE(c.label);
        // The data of outer.bin is itself a local header and data of
        // in.txt, and in.txt's directory entry points there.
        RecordedExtraction b;
        ZipBuilder zb;
        const std::string inner = StoredLocal("in.txt", "inner");
        auto addOuter = [&] { zb.Add("outer.bin", inner); };
        auto addInner = [&] {
            zb.Add("in.txt", "inner").patchCentral = [&zb](test::CentralHeader& cd) {
                for (const test::ZipEntry& e : zb.Entries())
                    if (e.name == "outer.bin")
                        cd.relOffsetLH = static_cast<uint32_t>(e.localHeaderPos + 30 + 9);
            };
        };
        if (c.innerFirst) {
            addInner();
            addOuter();
        } else {
            addOuter();
            addInner();
        }
        b.OpenOnDisk(zb);
        b.RecordFailures({});
        b.arc.TestFiles(u"*.*", ZADefaultSearchAttr, u"");
        EXPECT_EQ(b.log, std::vector<std::string>{c.refused});
    }
}

// The record of used bytes, claimed in the order of the data and out of it.
TEST(SharedBytes, RangesClaimedInAnyOrder) {
    TZAUsedRanges r;
    const int a = 0, b = 0, c = 0, d = 0;
    r.ReserveFrom(1000);
    const struct {
        const void* owner;
        int64_t start, end;
        bool granted;
    } steps[] = {
        {&a, 100, 200, true},   // the first range
        {&b, 300, 400, true},   // after every other one
        {&c, 250, 300, true},   // in the gap before the last one
        {&d, 150, 160, false},  // inside an earlier range, not the last
        {&d, 399, 450, false},  // across the end of the last
        {&d, 50, 101, false},   // across the start of the first
        {&a, 100, 200, true},   // the owner again
        {&d, 990, 1001, false}, // into the reserved end
        {&d, 200, 250, true},   // exactly between two
        {&d, 5, 5, true},       // nothing at all
    };
    for (const auto& s : steps)
        EXPECT_EQ(r.Claim(s.owner, s.start, s.end), s.granted) << s.start << "-" << s.end;
    // Given free by its owner only; then another owner may have the bytes.
    r.Release(&b, 100);
    EXPECT_FALSE(r.Claim(&b, 120, 130));
    r.Release(&a, 100);
    EXPECT_TRUE(r.Claim(&b, 120, 130));
    r.Clear();
    EXPECT_FALSE(r.Reserved());
    EXPECT_TRUE(r.Claim(&d, 990, 1001));
}

TEST(SharedBytes, EntriesThatShareNothingAreNeverRefused) {
    RecordedExtraction b;
    ZipBuilder zb;
    zb.Add("a.txt", "aaaa");
    // Damaged: its stated size runs over b.txt's header. Its output is
    // thrown away, so the bytes stay b.txt's.
    zb.Add("long.bin", "llll").patchCentral = [](test::CentralHeader& cd) { cd.compSize = 200; };
    zb.Add("b.txt", "bbbb");
    zb.Add("empty.txt", "");
    zb.Add("dir/", "").externalAttr = 0x10;
    b.OpenOnDisk(zb);
    b.RecordFailures({fxaRetry, fxaIgnore});
    b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
    EXPECT_EQ(b.log, (std::vector<std::string>{"X long.bin 8", "X long.bin 8"}));
    EXPECT_EQ(ReadFileText(b.Out("b.txt")), "bbbb");
    // The same entries read again, by another batch or another kind of
    // batch, are the same entries.
    b.log.clear();
    b.arc.ExtractFiles(u"*.txt", ZADefaultSearchAttr, u"");
    b.arc.TestFiles(u"*.txt", ZADefaultSearchAttr, u"");
    EXPECT_TRUE(b.log.empty());
    EXPECT_EQ(ReadFileText(b.Out("a.txt")), "aaaa");
}

TEST(SharedBytes, LocalHeaderInTheCentralDirectoryFails) {
    RecordedExtraction b;
    ZipBuilder zb;
    zb.Add("a.txt", "aaaa");
    zb.Add("ghost.txt", "");
    zb.Build();
    const auto dirAt = static_cast<uint32_t>(zb.centralDirPos);
    zb.Entries().back().patchCentral = [dirAt](test::CentralHeader& cd) { cd.relOffsetLH = dirAt; };
    b.OpenOnDisk(zb);
    b.RecordFailures({});
    b.arc.TestFiles(u"*.*", ZADefaultSearchAttr, u"");
    EXPECT_EQ(b.log, std::vector<std::string>{"X ghost.txt 8"});
}

} // namespace
} // namespace qv
