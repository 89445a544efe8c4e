// One entry to memory: to a stream, a buffer range or text.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "archive/ZADecompress.h"
#include "archive/ZAErrors.h"
#include "archive/ZASelection.h"
#include "archive/ZipArchiver.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "tests/support/test_util.h"
#include "tests/support/zip_builder.h"

namespace qv {
namespace {

using test::ZipBuilder;
using testsupport::MessageOf;

std::string Text(TMemoryStream& ms) {
    return std::string(ms.Data().begin(), ms.Data().end());
}

template <typename F> bool RaisesReadError(F&& f) {
    try {
        f();
    } catch (const EReadError&) {
        return true;
    }
    return false;
}

class TestArchiver : public TZipArchiver {
  public:
    TestArchiver() : TZipArchiver(nullptr) { Name = u"Archiver"; }
    using TZABaseArchiver::ExtractItemToStream;
    using TZABaseArchiver::FindItemIndex;
};

// The component opened on an archive held in memory.
struct Opened {
    std::unique_ptr<TMemoryStream> stream = std::make_unique<TMemoryStream>();
    TestArchiver arc;
    std::vector<std::string> log;

    explicit Opened(ZipBuilder& zb) {
        test::Fill(*stream, zb.Build());
        arc.OpenArchive(*stream, false);
    }
    void Record() {
        arc.OnOverallProgress = [this](TZABaseArchiver*, double p, TZAProcessOperation op,
                                       TZAProgressPhase ph, bool&) {
            char line[64];
            std::snprintf(line, sizeof line, "O %g %d %d", p, op, ph);
            log.push_back(line);
        };
        arc.OnFileProgress = [this](TZABaseArchiver*, const TZAString& n, double p,
                                    TZAProcessOperation op, TZAProgressPhase ph, bool&) {
            char line[64];
            std::snprintf(line, sizeof line, " %g %d %d", p, op, ph);
            log.push_back("F " + ToUtf8(n) + line);
        };
    }
};

ZipBuilder Named() {
    ZipBuilder zb;
    zb.Add("sub/first.txt", "in a folder");
    zb.Add("Docs/ReadMe.TXT", "read me", 8);
    zb.Add("notes.txt", "root notes");
    zb.Add("later.txt", "later root");
    return zb;
}

TEST(MemoryCalls, NameLookupIgnoresCaseAndMasksLookInTheRoot) {
    ZipBuilder zb = Named();
    Opened o(zb);
    UString text;
    o.arc.ExtractToString(u"docs\\readme.txt", text);
    EXPECT_EQ(text, u"read me");

    // A wildcard gives the first root entry in directory order.
    TMemoryStream out;
    o.arc.ExtractToStream(u"*.txt", out);
    EXPECT_EQ(Text(out), "root notes");

    EXPECT_EQ(MessageOf([&] { o.arc.ExtractToString(u"first.txt", text); }),
              u"Archiver: File \"first.txt\" not found - Native error: 00015");
    // Recurse was off for the calls only, also for the one that failed.
    EXPECT_TRUE(o.arc.Options().Recurse);
    o.arc.Options().Recurse = false;
    o.arc.ExtractToString(u"NOTES.TXT", text);
    EXPECT_FALSE(o.arc.Options().Recurse);
}

TEST(MemoryCalls, StreamAppendsAndRaisesItsEvents) {
    ZipBuilder zb = Named();
    Opened o(zb);
    o.Record();
    TMemoryStream out;
    out.WriteBuffer("xy", 2);
    o.arc.ExtractToStream(u"DOCS/readme.txt", out);
    EXPECT_EQ(Text(out), "xyread me");
    EXPECT_EQ(out.Position(), 9); // left where the entry ends
    const std::vector<std::string> expected = {
        "O 0 4 0", "F Docs\\ReadMe.TXT 0 4 1", "O 0 4 1", "F Docs\\ReadMe.TXT 100 4 2", "O 100 4 2",
    };
    EXPECT_EQ(o.log, expected);

    // The start event comes before the lookup, and a cancel there ends the call.
    o.log.clear();
    EXPECT_EQ(MessageOf([&] { o.arc.ExtractToStream(u"none", out); }),
              u"Archiver: File \"none\" not found - Native error: 00015");
    EXPECT_EQ(o.log, (std::vector<std::string>{"O 0 4 0"}));
    o.arc.OnOverallProgress = [](TZABaseArchiver*, double, TZAProcessOperation, TZAProgressPhase,
                                 bool& cancel) { cancel = true; };
    TMemoryStream none;
    o.arc.ExtractToStream(u"notes.txt", none);
    EXPECT_EQ(none.Size(), 0);
    // Cancelled at the start, a missing name is not even looked up.
    o.arc.ExtractToStream(u"none", none);

    // The buffer and text forms raise no progress events.
    o.Record();
    o.log.clear();
    UString text;
    o.arc.ExtractToString(u"notes.txt", text);
    char four[4];
    o.arc.ExtractToBuffer(u"notes.txt", four, 4, 0);
    EXPECT_TRUE(o.log.empty());
}

TEST(MemoryCalls, BufferRanges) {
    ZipBuilder zb;
    const std::string big = test::Compressible(3000000, 5);
    zb.Add("big", big, 8);
    zb.Add("five", "01234");
    zb.Add("bad", "0123456789").rawData = "0123X56789";
    Opened o(zb);

    char four[4] = {};
    o.arc.ExtractToBuffer(u"big", four, 4, 2000000); // deep inside, past the first block
    EXPECT_EQ(std::string(four, 4), big.substr(2000000, 4));
    o.arc.ExtractToBuffer(u"five", four, 4, 1);
    EXPECT_EQ(std::string(four, 4), "1234");

    // Ranges that do not lie wholly inside the entry.
    char ten[10];
    struct Range {
        const char* name;
        int32_t count;
        int64_t start;
    };
    for (const Range& r :
         {Range{"five", 10, 0}, Range{"five", 4, 3}, Range{"five", 4, 5}, Range{"five", 4, 10},
          Range{"big", 4, 3000000}, Range{"five", -1, 0}, Range{"five", 4, -1},
          // Ends that overflow a 64-bit position must not wrap to the start.
          Range{"five", 10, INT64_MAX - 1}, Range{"big", 10, INT64_MAX - 1},
          Range{"five", 1, INT64_MAX}})
        EXPECT_TRUE(RaisesReadError([&] {
            o.arc.ExtractToBuffer(FromUtf8(r.name), ten, r.count, r.start);
        })) << r.name
            << " " << r.count << " at " << r.start;

    // Count 0 verifies the whole entry; a range is not verified.
    o.arc.ExtractToBuffer(u"big", nullptr, 0, 0);
    EXPECT_EQ(MessageOf([&] { o.arc.ExtractToBuffer(u"bad", nullptr, 0, 0); }),
              u"Archiver: Invalid size or check sum of file or unsupported compression format - "
              u"Native error: 00008");
    o.arc.ExtractToBuffer(u"bad", ten, 10, 0);
    EXPECT_EQ(std::string(ten, 10), "0123X56789");
}

TEST(MemoryCalls, TextKeepsMarksAndDamageRaises) {
    ZipBuilder zb;
    const std::string marked = "\xEF\xBB\xBFtext";
    zb.Add("marked.txt", marked, 8);
    zb.Add("bad", "0123456789").rawData = "0123X56789";
    zb.Add("deflate64", "x").method = 9;
    Opened o(zb);
    UString text;
    o.arc.ExtractToString(u"marked.txt", text);
    EXPECT_EQ(text.size(), marked.size()); // three characters for the mark
    EXPECT_EQ(text, AnsiToUnicode(marked));
    EXPECT_EQ(text.substr(3), u"text");

    EXPECT_EQ(MessageOf([&] { o.arc.ExtractToString(u"bad", text); }),
              u"Archiver: Invalid size or check sum of file or unsupported compression format - "
              u"Native error: 00008");
    EXPECT_EQ(MessageOf([&] { o.arc.ExtractToString(u"deflate64", text); }),
              u"Deflate64 compression method is not supported - Native error: 00055");
    o.arc.SetExtractCorruptedFiles(true);
    o.arc.ExtractToString(u"bad", text);
    EXPECT_EQ(text, u"0123X56789");
}

TEST(MemoryCalls, ACancelledBatchLeavesNothingBehind) {
    ZipBuilder zb;
    const std::string big = test::Compressible(3000000, 5);
    zb.Add("big.txt", big, 8);
    Opened o(zb);
    // A handler that answers Cancel once and afterwards leaves the answer alone.
    bool cancelNow = true;
    o.arc.OnFileProgress = [&](TZABaseArchiver*, const TZAString&, double, TZAProcessOperation,
                               TZAProgressPhase ph, bool& cancel) {
        if (cancelNow && ph == ppProcess)
            cancel = true;
    };
    o.arc.TestFiles(u"*.*", ZADefaultSearchAttr, u"");
    cancelNow = false;

    UString text;
    o.arc.ExtractToString(u"big.txt", text);
    EXPECT_EQ(ToUtf8(text), big);
    TMemoryStream out;
    o.arc.ExtractToStream(u"big.txt", out);
    EXPECT_EQ(Text(out), big);
}

TEST(MemoryCalls, AClosedComponentReadsNothing) {
    TestArchiver closed;
    UString text;
    EXPECT_EQ(MessageOf([&] { closed.ExtractToString(u"a", text); }),
              u"Archiver: Archive is not open - Native error: 00013");

    // An open that fails after loading the directory leaves it behind, with
    // a pointer to the caller's stream, which the caller may then free.
    ZipBuilder zb;
    zb.Add("a", "first");
    zb.Add("b", "second").patchCentral = [](test::CentralHeader& cd) { cd.compSize = 0x7FFFFFFF; };
    auto stream = std::make_unique<TMemoryStream>();
    test::Fill(*stream, zb.Build());
    TestArchiver arc;
    arc.SetOpenCorruptedArchives(false);
    EXPECT_THROW(arc.OpenArchive(*stream, false), EZAException);
    stream.reset();
    TMemoryStream out;
    EXPECT_EQ(MessageOf([&] { arc.ExtractItemToStream(0, out, 0, 0); }),
              u"Archiver: Archive is not open - Native error: 00013");
    EXPECT_EQ(MessageOf([&] { arc.ExtractToStream(u"a", out); }),
              u"Archiver: Archive is not open - Native error: 00013");
    int32_t index = -1;
    EXPECT_FALSE(arc.FindItemIndex(u"a", index));
    TZAArchiveItem F;
    EXPECT_FALSE(arc.FindFirst(u"*.*", F, ZADefaultSearchAttr, u""));
}

} // namespace
} // namespace qv
