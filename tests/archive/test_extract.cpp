// The extraction engine: selection over a loaded directory, the batch loop
// with its events and failure protocol, extraction to files with the
// overwrite policy, and the decompression of one entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "archive/ZADecompress.h"
#include "archive/ZADirManager.h"
#include "archive/ZAErrors.h"
#include "archive/ZASelection.h"
#include "archive/ZAUsedRanges.h"
#include "archive/ZipArchiver.h"
#include "platform/dialogs.h"
#include "platform/filesys.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Compressible;
using test::ZipBuilder;
using testsupport::TempDir;

// Reads the whole file into a string, so file contents can be compared directly with EXPECT_EQ.
std::string Slurp(const fs::path& p) {
    const Bytes b = test::ReadFile(p.string());
    return std::string(b.begin(), b.end());
}

// Raw deflate made only of stored blocks, so its length is known exactly:
// 5 bytes per block plus the data.
std::string StoredDeflate(const std::string& data, int blocks) {
    // Builds a raw deflate stream of Blocks stored blocks, each a 5-byte header followed by its
    // slice of the data.
    std::string out;
    // Slice length is the ceiling of size / blocks, e.g. 1048491 bytes in 17 blocks gives 61676
    // per block, the last taking the remaining 61675.
    const size_t per = (data.size() + blocks - 1) / blocks;
    for (int b = 0; b < blocks; ++b) {
        // From and len are computed per block; the last slice is shorter whenever the size does
        // not divide evenly.
        const size_t from = b * per, len = std::min(per, data.size() - from);
        // The first header byte is 1 for the final block and 0 for the others; with the stored
        // block type the other bits stay zero.
        out += static_cast<char>(b + 1 == blocks ? 1 : 0);
        // LEN and its one's complement NLEN follow as 16-bit little-endian values; callers keep
        // every slice at or below 65535 bytes, since the length is cast to 16 bits.
        out += test::LE16(static_cast<uint16_t>(len)) + test::LE16(static_cast<uint16_t>(~len));
        out += data.substr(from, len);
    }
    return out;
}

// A stream over the archive bytes that records every read.
class RecordingStream : public TMemoryStream {
  public:
    // The stream position before the read and the count requested, not the count the base stream
    // returned.
    struct ReadCall {
        int64_t at, asked;
    };
    // Filled by every Read; tests clear it after opening so it holds only the extraction's reads.
    std::vector<ReadCall> reads;
    // Logs each call before delegating, so tests can check how many reads an extraction makes,
    // their sizes and that none passes a given offset.
    int64_t Read(void* buffer, int64_t count) override {
        reads.push_back({Position(), count});
        return TMemoryStream::Read(buffer, count);
    }
};

// A destination that records write sizes and can run out of space.
class LimitedStream : public TMemoryStream {
  public:
    // Requested counts, one per Write call, including the part that did not fit.
    std::vector<int64_t> writes;
    int64_t room = INT64_MAX; // bytes it still accepts
    // Accepts at most Room bytes and returns what the base stream wrote of them, so a short count
    // tells the extractor the disk is full; raising Room lets a later write through.
    int64_t Write(const void* buffer, int64_t count) override {
        writes.push_back(count);
        const int64_t n = std::min(count, room);
        room -= n;
        return TMemoryStream::Write(buffer, n);
    }
};

// The component with its internals reachable for tests.
class TestArchiver : public TZipArchiver {
  public:
    // The Name puts "Archiver: " in front of the messages that the expectations spell out.
    TestArchiver() : TZipArchiver(nullptr) { Name = u"Archiver"; }
    using TZABaseArchiver::ExtractItemToStream;
    using TZABaseArchiver::FindItemIndex;
    using TZABaseArchiver::ProcessItems;
    // Entries the last batch counted as finished; the tests expect skipped and kept files to count
    // and failed or cancelled ones not to.
    int32_t ProcessedFileNo() const { return FProcessedFileNo; }
    // Whether the last batch ended by a Cancel answer.
    bool ProgressCancel() const { return FProgressCancel; }
    // The loaded directory in archive order; ItemsPtr(i) is the i-th central directory entry.
    TZADirArray& Dir() { return DirManager()->CDir; }
    // The largest entry size the whole-entry decoder takes; 0 sends every entry down the streaming
    // road, as the decompression tests use it.
    void SetWholeEntryCap(int64_t cap) { FWholeEntryCap = cap; }
    // The progress events of a single extraction, as inside a batch.
    void EnableProgress() {
        FProgressEnabled = true;
        FProgressCancel = false;
    }
    // Gives the next batch a work area the test can look into afterwards.
    std::shared_ptr<TZAExtractBuffers> LendWork() {
        FExtractBuffers = std::make_shared<TZAExtractBuffers>();
        return FExtractBuffers;
    }
};

// %g keeps six significant digits, so a third of 100 prints as 33.3333 and 100 as 100, the forms
// the expected logs hold.
std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Any phase other than start and process is logged as end.
const char* PhaseName(TZAProgressPhase p) {
    return p == ppStart ? "start" : p == ppProcess ? "process" : "end";
}

// An archive on disk, the component on it and a log of its events.
struct Bench {
    // Each Bench gets its own temporary folder, holding the archive and the out folder extraction
    // writes to.
    TempDir dir{"extract"};
    // Declared before the component, which closes over it when destroyed.
    std::unique_ptr<RecordingStream> stream;
    // Declared after stream, so the component is destroyed first while the stream it may still
    // refer to is alive.
    TestArchiver arc;
    // Event lines: "O" overall progress, "F" file progress, "X" failures with name and native
    // number; most tests compare the whole vector.
    std::vector<std::string> log;
    // Set only by OpenStream; it stays null for archives opened from a file.
    RecordingStream* recorded = nullptr;

    // Writes the built archive into the temp folder, opens it and points extraction at out. The
    // out folder is not created here, so tests can check it stays absent when nothing is written.
    void OpenFile(ZipBuilder& zb, const std::string& file = "a.zip") {
        test::WriteFile(dir.Path(file).string(), zb.Build());
        arc.SetFileName(dir.File(file));
        arc.OpenArchive(64);
        arc.SetBaseDir(dir.File("out"));
    }
    // Opens from a memory stream that records the reads of the extraction.
    void OpenStream(ZipBuilder& zb) {
        // Replaces any earlier stream; the old one is released only after the component has
        // reopened on the new one.
        stream = std::make_unique<RecordingStream>();
        test::Fill(*stream, zb.Build());
        arc.OpenArchive(*stream, false);
        // Drops the reads made while loading the directory, so only the extraction's reads remain.
        stream->reads.clear();
        recorded = stream.get();
        arc.SetBaseDir(dir.File("out"));
    }
    // Both progress handlers become loggers; neither touches the cancel flag, so an unwrapped run
    // never cancels.
    void Record() {
        arc.OnOverallProgress = [this](TZABaseArchiver*, double p, TZAProcessOperation,
                                       TZAProgressPhase ph, bool&) {
            log.push_back("O " + Num(p) + " " + PhaseName(ph));
        };
        arc.OnFileProgress = [this](TZABaseArchiver*, const TZAString& n, double p,
                                    TZAProcessOperation, TZAProgressPhase ph, bool&) {
            log.push_back("F " + ToUtf8(n) + " " + Num(p) + " " + PhaseName(ph));
        };
    }
    // Records the events and answers Cancel at the file progress events When
    // picks.
    void RecordAndCancelWhen(std::function<bool(const TZAString&, double, TZAProgressPhase)> when) {
        // Installs the logging handler first; the replacement below captures it by value and calls
        // it before deciding on Cancel.
        Record();
        arc.OnFileProgress = [record = arc.OnFileProgress,
                              when](TZABaseArchiver* s, const TZAString& n, double p,
                                    TZAProcessOperation op, TZAProgressPhase ph, bool& cancel) {
            record(s, n, p, op, ph, cancel);
            // Cancel is only ever set, never cleared, so the logger's choice (none) is kept unless
            // When picks the event.
            if (when(n, p, ph))
                cancel = true;
        };
    }
    // Answers each failure from Answers in order and with fxaIgnore once the list runs out; n is
    // the handler's own counter, hence mutable.
    void RecordFailures(std::vector<TZAAction> answers) {
        arc.OnProcessFileFailure = [this, answers,
                                    n = size_t(0)](TZABaseArchiver*, const TZAString& name,
                                                   TZAProcessOperation, int32_t native, int32_t,
                                                   const TZAString&, TZAAction& action) mutable {
            // The log keeps the name as the component reports it, with '\' separators, and the
            // native error number.
            log.push_back("X " + ToUtf8(name) + " " + std::to_string(native));
            action = n < answers.size() ? answers[n++] : fxaIgnore;
        };
    }
    fs::path Out(const std::string& name) const { return dir.Path("out") / name; }
    bool Exists(const std::string& name) const { return fs::exists(Out(name)); }
};

// Runs f and returns the NativeError of a thrown EZAException, or -1 when f returns normally;
// exceptions of other types pass through.
template <typename F> int32_t NativeOf(F&& f) {
    try {
        f();
    } catch (const EZAException& e) {
        return e.NativeError;
    }
    return -1;
}

// Like NativeOf but catches the Exception base, so any component exception yields its full
// message; a marker text means nothing was thrown.
template <typename F> UString MessageOf(F&& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return u"(no exception)";
}

// ---------------------------------------------------------------- selection

ZipBuilder SelectionArchive() {
    // Twelve entries that the mask cases need: a folder entry, readme.txt at two depths, names
    // with no dot, a trailing dot or a three-letter extension, a deflated entry two folders deep,
    // h.txt with attributes the selection treats as hidden, and a.txt both at the root and under
    // x.
    ZipBuilder zb;
    zb.Add("a.txt", "a");
    zb.Add("docs/", "").externalAttr = 0x10;
    zb.Add("docs/b.txt", "b");
    zb.Add("docs/readme.txt", "r1");
    zb.Add("readme.txt", "r2");
    zb.Add("abc", "x");
    zb.Add("abc.", "y");
    zb.Add("abc.txt", "z");
    zb.Add("docs/sub/c.txt", Compressible(5000), 8);
    zb.Add("h.txt", "hidden").externalAttr = 0x22;
    zb.Add("Makefile", "all:");
    zb.Add("x/a.txt", "x");
    return zb;
}

// Runs a FindFirst/FindNext search and joins the directory names of the hits with spaces, in the
// order found; names come from the directory, so they keep their '/' separators.
std::string Found(TestArchiver& arc, const UString& mask, int32_t attr, const UString& excl) {
    std::string r;
    TZAArchiveItem F;
    for (bool ok = arc.FindFirst(mask, F, attr, excl); ok; ok = arc.FindNext(F))
        r += (r.empty() ? "" : " ") + ToUtf8(arc.Dir().ItemsPtr(F.Handle.ItemNo)->Name);
    return r;
}

// Each row runs one direct search with an attribute mask and an exclusion. Folder masks given with
// '\' reach the '/' names, yet an exclusion is compared in stored form, so a '\' exclusion
// excludes nothing.
TEST(Selection, MasksOverADirectory) {
    Bench b;
    ZipBuilder zb = SelectionArchive();
    b.OpenStream(zb);
    struct Case {
        const char* label;
        const char16_t* mask;
        bool recurse;
        TZAStorePathMode storePath;
        int32_t attr;
        const char16_t* excl;
        const char* expected;
    } const cases[] = {
        {"all entries", u"*.*", true, spRelativePath, 10431, u"",
         "a.txt docs/ docs/b.txt docs/readme.txt readme.txt abc abc. abc.txt docs/sub/c.txt h.txt "
         "Makefile x/a.txt"},
        {"extension, every folder", u"*.txt", true, spRelativePath, 10431, u"",
         "a.txt docs/b.txt docs/readme.txt readme.txt abc.txt docs/sub/c.txt h.txt x/a.txt"},
        {"extension, root only", u"*.txt", false, spRelativePath, 10431, u"",
         "a.txt readme.txt abc.txt h.txt"},
        {"exact lookup ignores case", u"README.TXT", false, spRelativePath, 10431, u"",
         "readme.txt"},
        {"a bare name in every folder", u"README.TXT", true, spRelativePath, 10431, u"",
         "docs/readme.txt readme.txt"},
        {"backslash mask crosses folders", u"docs\\*.txt", true, spRelativePath, 10431, u"",
         "docs/b.txt docs/readme.txt docs/sub/c.txt"},
        {"folder mask without Recurse", u"docs\\*.txt", false, spRelativePath, 10431, u"",
         "docs/b.txt docs/readme.txt"},
        {"drive dropped, rooted rest", u"C:\\x\\*.txt", true, spRelativePath, 10431, u"", ""},
        {"drive kept", u"C:\\x\\*.txt", true, spFullPathWithDrive, 10431, u"", ""},
        {"UNC prefix dropped", u"\\\\srv\\share\\x\\*.txt", true, spRelativePath, 10431, u"", ""},
        {"no-extension mask", u"abc.", true, spRelativePath, 10431, u"", "abc abc."},
        {"names without extension", u"*.", true, spRelativePath, 10431, u"",
         "docs/ abc abc. Makefile"},
        {"hidden entry needs the hidden bit", u"*.txt", false, spRelativePath, 32, u"",
         "a.txt readme.txt abc.txt"},
        {"folders only with the folder bit", u"*.*", true, spRelativePath, 16, u"",
         "a.txt docs/ docs/b.txt docs/readme.txt readme.txt abc abc. abc.txt docs/sub/c.txt "
         "Makefile x/a.txt"},
        {"exclusion in stored form", u"*.txt", true, spRelativePath, 10431, u"docs/*",
         "a.txt readme.txt abc.txt h.txt x/a.txt"},
        {"exclusion with backslash excludes nothing", u"*.txt", true, spRelativePath, 10431,
         u"docs\\*",
         "a.txt docs/b.txt docs/readme.txt readme.txt abc.txt docs/sub/c.txt h.txt x/a.txt"},
        {"exact lookup skips attributes and exclusion", u"h.txt", false, spRelativePath, 32, u"h*",
         "h.txt"},
        {"empty mask", u"", true, spRelativePath, 10431, u"", ""},
    };
    // All rows share one component and its options, so each row sets Recurse and StorePath itself
    // before searching.
    for (const Case& c : cases) {
        b.arc.Options().Recurse = c.recurse;
        b.arc.Options().StorePath = c.storePath;
        EXPECT_EQ(Found(b.arc, c.mask, c.attr, c.excl), c.expected) << c.label;
    }
    // A mask longer than the record holds selects nothing.
    b.arc.Options().Recurse = true;
    // Recurse is on for this search, so the empty result cannot come from the root-only rule.
    EXPECT_EQ(Found(b.arc, UString(300, u'*'), 10431, u""), "");
}

// A hit fills the search record: the name and its stored path are split, the path with '\'
// separators, and sizes, CRC and the entry's date and time are copied. The second half drives the
// search from the FileMasks and ExclusionMasks properties instead of arguments.
TEST(Selection, SearchRecordAndPropertyBasedSearch) {
    Bench b;
    ZipBuilder zb = SelectionArchive();
    b.OpenStream(zb);
    TZAArchiveItem F;
    ASSERT_TRUE(b.arc.FindFirst(u"c.txt", F, 10431, u""));
    EXPECT_EQ(F.FileName, u"c.txt");
    EXPECT_EQ(F.StoredPath, u"docs\\sub\\");
    EXPECT_EQ(F.UncompressedSize, 5000);
    EXPECT_GT(F.CompressedSize, 0);
    EXPECT_LT(F.CompressedSize, 5000);
    // CompressionRate is the percentage saved, (1 - compressed / uncompressed) * 100, e.g. 1000 of
    // 5000 bytes would give 80.
    EXPECT_NEAR(F.CompressionRate, (1.0 - F.CompressedSize / 5000.0) * 100, 1e-9);
    EXPECT_EQ(static_cast<uint32_t>(F.CRC), test::Crc32(Compressible(5000)));
    EXPECT_EQ(F.LastModFileDate, 0x5821);
    EXPECT_EQ(F.LastModFileTime, 0x6000);
    EXPECT_FALSE(b.arc.FindNext(F));

    // The folder entry docs/ is found by its bare name; it has no data and the test expects a rate
    // of 100 for it.
    ASSERT_TRUE(b.arc.FindFirst(u"docs", F, 10431, u""));
    EXPECT_EQ(F.FileName, u"docs"); // the folder entry, without its separator
    EXPECT_EQ(F.StoredPath, u"");
    EXPECT_EQ(F.CompressionRate, 100.0);

    // After an exact-lookup hit the search is over.
    b.arc.Options().Recurse = false;
    ASSERT_TRUE(b.arc.FindFirst(u"abc.txt", F, 10431, u""));
    EXPECT_FALSE(b.arc.FindNext(F));

    // Property-based: the lines are used in "\" form, as given.
    b.arc.SetFileMasks({u"*.txt", u"Makefile"});
    b.arc.SetExclusionMasks({u"docs\\*", u"h*"});
    // The property-based search gives the same result with Recurse on and off. Here the '\'
    // exclusion docs\* does remove the entries under docs, unlike the direct search above, and h*
    // removes h.txt.
    for (bool recurse : {true, false}) {
        b.arc.Options().Recurse = recurse;
        std::string r;
        for (bool ok = b.arc.FindFirst(F); ok; ok = b.arc.FindNext(F))
            r += ToUtf8(F.StoredPath + F.FileName) + " ";
        EXPECT_EQ(r, "a.txt readme.txt abc.txt Makefile x\\a.txt ") << recurse;
    }
    // With no file masks FindFirst selects nothing.
    b.arc.SetFileMasks({});
    EXPECT_FALSE(b.arc.FindFirst(F));

    // A closed component has nothing to find.
    TestArchiver closed;
    int32_t i = 0;
    EXPECT_FALSE(closed.FindFirst(u"*.*", F, 10431, u""));
    EXPECT_FALSE(closed.FindItemIndex(u"a.txt", i));
}

// FileCount with Recurse off is expected to be 4: a, d1/b, c and hid/. Entries in folders still
// count, the plain folder entries d1/ and d2/ do not, and the Recurse setting is left as it was.
TEST(Selection, FileCountAndItemIndex) {
    Bench b;
    ZipBuilder zb;
    zb.Add("a", "1");
    zb.Add("d1/", "").externalAttr = 0x10;
    zb.Add("d1/b", "2");
    zb.Add("d2/", "").externalAttr = 0x10;
    zb.Add("c", "3");
    zb.Add("hid/", "").externalAttr = 0x12; // a hidden folder counts as a file
    b.OpenStream(zb);
    b.arc.Options().Recurse = false;
    EXPECT_EQ(b.arc.FileCount(), 4);
    EXPECT_FALSE(b.arc.Options().Recurse);

    int32_t i = -1;
    // The lookup ignores case, and the index is the entry's position in the directory, so d1/b is
    // 2.
    EXPECT_TRUE(b.arc.FindItemIndex(u"D1/B", i));
    EXPECT_EQ(i, 2);
    EXPECT_TRUE(b.arc.FindItemIndex(u"d1\\b", i)); // the mask lookup turns "\" into "/"
    EXPECT_EQ(i, 2);
    EXPECT_TRUE(b.arc.FindItemIndex(u"?", i)); // first root match in directory order
    EXPECT_EQ(i, 0);
    EXPECT_FALSE(b.arc.FindItemIndex(u"b", i)); // not in the root
}

// ---------------------------------------------------------------- the batch

TEST(Batch, PlainBatchEventsAndFiles) {
    // A stored file reports process once, after its only piece, and the folder entry reports only
    // start and end. The deflated file reports 0 before its one inflate call. Overall progress is
    // (finished entries + the current entry's fraction) / 3, e.g. 33.3333 after a.txt's piece and
    // 66.6667 when b.txt starts with two finished.
    Bench b;
    ZipBuilder zb;
    zb.Add("a.txt", "0123456789");
    zb.Add("docs/", "").externalAttr = 0x10;
    zb.Add("docs/b.txt", "hello hello hello", 8);
    b.OpenFile(zb);
    b.Record();
    b.arc.ExtractFiles(u"*.*", 10431, u"");
    const std::vector<std::string> expected = {
        "O 0 start",
        "F a.txt 0 start",
        "F a.txt 100 process", // after the one stored piece
        "O 33.3333 process",
        "F a.txt 100 end",
        "F docs\\ 0 start",
        "F docs\\ 100 end",
        "F docs\\b.txt 0 start",
        "F docs\\b.txt 0 process", // before the one inflate call
        "O 66.6667 process",
        "F docs\\b.txt 100 end",
        "O 100 end",
    };
    EXPECT_EQ(b.log, expected);
    EXPECT_EQ(Slurp(b.Out("a.txt")), "0123456789");
    EXPECT_EQ(Slurp(b.Out("docs/b.txt")), "hello hello hello");
    // The written file carries the entry's date and time, kEntryDosTime below, in the packed form
    // FileAge returns.
    EXPECT_EQ(FileAge(b.dir.File("out/a.txt")), 0x58216000);
    // The folder entry counts as processed, hence 3 and not 2.
    EXPECT_EQ(b.arc.ProcessedFileNo(), 3);
}

// A mask matching nothing still raises the overall start and end events, but no out folder is
// created.
TEST(Batch, MaskMatchingNothingAndFolderEntries) {
    Bench b;
    ZipBuilder zb;
    zb.Add("empty/", "").externalAttr = 0x10;
    zb.Add("tree/sub/", "").externalAttr = 0; // a folder by its trailing "/"
    zb.Add("a.txt", "a");
    b.OpenFile(zb);
    b.Record();
    b.arc.ExtractFiles(u"*.none", 10431, u"");
    EXPECT_EQ(b.log, (std::vector<std::string>{"O 0 start", "O 100 end"}));
    EXPECT_FALSE(fs::exists(b.dir.Path("out")));

    // The single-entry path: nothing found, no event at all.
    b.log.clear();
    // Recurse is off for this exact-name lookup, as in the single-entry test below, and on again
    // before the full extraction.
    b.arc.Options().Recurse = false;
    b.arc.ExtractFiles(u"missing.txt", 10431, u"");
    EXPECT_TRUE(b.log.empty());

    b.arc.Options().Recurse = true;
    b.arc.ExtractFiles(u"*.*", 10431, u"");
    // Each folder entry creates its folder, tree/sub too, which is marked only by its trailing
    // '/', and the folders stay empty.
    EXPECT_TRUE(fs::is_directory(b.Out("empty")));
    EXPECT_TRUE(fs::is_directory(b.Out("tree/sub")));
    EXPECT_TRUE(fs::is_empty(b.Out("tree/sub")));

    // With CreateDirs off folder entries make nothing and files land flat.
    TempDir flat("extract");
    b.arc.SetBaseDir(flat.File());
    // CreateDirs stays off for the rest of this test.
    b.arc.Options().CreateDirs = false;
    ZipBuilder zb2;
    zb2.Add("d/", "").externalAttr = 0x10;
    zb2.Add("d/x.txt", "x");
    b.OpenFile(zb2, "b.zip");
    // OpenFile points the base folder back at out, so the flat folder is set again after opening.
    b.arc.SetBaseDir(flat.File());
    b.arc.ExtractFiles(u"*.*", 10431, u"");
    EXPECT_EQ(Slurp(flat.Path("x.txt")), "x");
    // No folder d is made, and x.txt lands directly in the base folder.
    EXPECT_FALSE(fs::exists(flat.Path("d")));
}

// Extracting one entry by exact name leaves the Tagged flag of other entries as it found it and
// extracts that entry alone; the overall start and end events are still raised.
TEST(Batch, SingleEntryPathKeepsOtherTags) {
    Bench b;
    ZipBuilder zb;
    zb.Add("a.txt", "a");
    zb.Add("b.txt", "b");
    b.OpenFile(zb);
    b.arc.Dir().ItemsPtr(0)->Tagged = true;
    b.arc.Options().Recurse = false;
    b.Record();
    b.arc.ExtractFiles(u"B.TXT", 10431, u"");
    EXPECT_TRUE(b.arc.Dir().ItemsPtr(0)->Tagged);
    EXPECT_FALSE(b.Exists("a.txt"));
    EXPECT_EQ(Slurp(b.Out("b.txt")), "b");
    EXPECT_EQ(b.log.front(), "O 0 start");
    EXPECT_EQ(b.log.back(), "O 100 end");
}

TEST(Batch, CancelAtHalfOfAnEntry) {
    Bench b;
    ZipBuilder zb;
    for (const char* n : {"1.bin", "2.bin", "3.bin"})
        zb.Add(n, std::string(200000, n[0]));
    b.OpenFile(zb);
    b.RecordAndCancelWhen([](const TZAString& n, double p, TZAProgressPhase ph) {
        // 200000 stored bytes arrive in 65535-byte pieces, so the first report at or above 50 is
        // 65.535, after the second piece.
        return n == u"2.bin" && ph == ppProcess && p >= 50;
    });
    b.arc.ExtractFiles(u"*.*", 10431, u"");
    EXPECT_EQ(Slurp(b.Out("1.bin")), std::string(200000, '1'));
    EXPECT_FALSE(b.Exists("2.bin"));
    EXPECT_FALSE(b.Exists("3.bin"));
    ASSERT_GE(b.log.size(), 3u);
    EXPECT_EQ(b.log[b.log.size() - 2], "F 2.bin 100 end");
    EXPECT_EQ(b.log.back(), "O 100 end");
    EXPECT_TRUE(b.arc.ProgressCancel());
    EXPECT_EQ(b.arc.ProcessedFileNo(), 1);
    for (const auto& line : b.log)
        EXPECT_EQ(line.find("3.bin"), std::string::npos);
}

TEST(Batch, CancelAtTheLastReportOfAnEntry) {
    // Stored data is counted and checksummed a piece before it is written:
    // cancelled at its last piece's report, the entry's size and CRC-32 pass,
    // yet it is cancelled: no file, no failure, and the batch ends.
    Bench b;
    ZipBuilder zb;
    zb.Add("a.bin", "one piece");
    zb.Add("b.bin", "next");
    b.OpenFile(zb);
    b.RecordAndCancelWhen(
        [](const TZAString&, double, TZAProgressPhase ph) { return ph == ppProcess; });
    b.RecordFailures({});
    b.arc.ExtractFiles(u"*.*", 10431, u"");
    EXPECT_EQ(b.log,
              (std::vector<std::string>{"O 0 start", "F a.bin 0 start", "F a.bin 100 process",
                                        "F a.bin 100 end", "O 100 end"}));
    EXPECT_FALSE(b.Exists("a.bin"));
    EXPECT_FALSE(b.Exists("b.bin"));
    EXPECT_TRUE(b.arc.ProgressCancel());
    // The cancelled entry is not counted, though its data was complete and correct.
    EXPECT_EQ(b.arc.ProcessedFileNo(), 0);
}

TEST(Batch, CancelAtTheStartEvents) {
    Bench b;
    ZipBuilder zb;
    zb.Add("a.txt", "a");
    zb.Add("b.txt", "b");
    b.OpenFile(zb);
    // Cancelled by the batch's own start event: nothing else happens.
    b.Record();
    b.arc.OnOverallProgress = [&](TZABaseArchiver*, double p, TZAProcessOperation,
                                  TZAProgressPhase ph, bool& cancel) {
        b.log.push_back("O " + Num(p) + " " + PhaseName(ph));
        // Cancel only at the start phase, so the test expects the batch to stop before any entry
        // or end event.
        cancel = ph == ppStart;
    };
    b.arc.ExtractFiles(u"*.*", 10431, u"");
    EXPECT_EQ(b.log, (std::vector<std::string>{"O 0 start"}));
    // Cancelled by an entry's start event: no end event for it, the batch ends.
    b.log.clear();
    b.Record();
    b.arc.OnFileProgress = [&](TZABaseArchiver*, const TZAString& n, double p, TZAProcessOperation,
                               TZAProgressPhase ph, bool& cancel) {
        b.log.push_back("F " + ToUtf8(n) + " " + Num(p) + " " + PhaseName(ph));
        // Every file event cancels, so a.txt's start event ends the batch before any data is
        // written; the overall end still follows.
        cancel = true;
    };
    b.arc.ExtractFiles(u"*.*", 10431, u"");
    EXPECT_EQ(b.log, (std::vector<std::string>{"O 0 start", "F a.txt 0 start", "O 100 end"}));
    EXPECT_FALSE(b.Exists("a.txt"));
}

// b.txt's central CRC has its low bit flipped, so its data checks as damaged (native 8) while
// a.txt and c.txt are intact.
ZipBuilder ThreeWithDamagedMiddle() {
    ZipBuilder zb;
    zb.Add("a.txt", "aaaa");
    zb.Add("b.txt", "bbbb").patchCentral = [](test::CentralHeader& cd) { cd.crc32 ^= 1; };
    zb.Add("c.txt", "cccc");
    return zb;
}

TEST(Batch, IgnoredFailureRefusalAndRetry) {
    {
        Bench b;
        ZipBuilder zb = ThreeWithDamagedMiddle();
        b.OpenFile(zb);
        b.Record();
        b.RecordFailures({fxaIgnore});
        b.arc.ExtractFiles(u"*.*", 10431, u"");
        // A failed entry gets the failure call instead of an end event and does not count as
        // finished. c.txt's report therefore reads (1 + 1) / 3 = 66.6667 again.
        const std::vector<std::string> expected = {
            "O 0 start",       "F a.txt 0 start", "F a.txt 100 process", "O 33.3333 process",
            "F a.txt 100 end", "F b.txt 0 start", "F b.txt 100 process", "O 66.6667 process",
            "X b.txt 8",       "F c.txt 0 start", "F c.txt 100 process", "O 66.6667 process",
            "F c.txt 100 end", "O 100 end",
        };
        EXPECT_EQ(b.log, expected);
        EXPECT_FALSE(b.Exists("b.txt")); // the damaged file is not left behind
        EXPECT_EQ(Slurp(b.Out("c.txt")), "cccc");
        EXPECT_EQ(b.arc.ProcessedFileNo(), 2);
    }
    {
        Bench b;
        ZipBuilder zb = ThreeWithDamagedMiddle();
        b.OpenFile(zb);
        b.Record();
        // Refusing b.txt at confirmation keeps it out of every event, yet it stays in the total of
        // 3 behind the percentages.
        b.arc.OnConfirmProcessFile = [&](TZABaseArchiver*, const TZAString& n, TZAProcessOperation,
                                         bool& confirm) { confirm = n != u"b.txt"; };
        b.arc.ExtractFiles(u"*.*", 10431, u"");
        for (const auto& line : b.log)
            EXPECT_EQ(line.find("b.txt"), std::string::npos) << line;
        EXPECT_EQ(b.log[b.log.size() - 3],
                  "O 66.6667 process"); // c.txt: 1 of 3 finished, plus its own
        EXPECT_EQ(b.arc.ProcessedFileNo(), 2);
        EXPECT_FALSE(b.Exists("b.txt"));
    }
    {
        Bench b;
        ZipBuilder zb = ThreeWithDamagedMiddle();
        b.OpenFile(zb);
        // Two retries and then Abort: each retry takes b.txt up again from its confirmation, and
        // Abort stops the batch before c.txt.
        b.RecordFailures({fxaRetry, fxaRetry, fxaAbort});
        int confirmations = 0;
        b.arc.OnConfirmProcessFile = [&](TZABaseArchiver*, const TZAString& n, TZAProcessOperation,
                                         bool&) { confirmations += n == u"b.txt"; };
        b.arc.ExtractFiles(u"*.*", 10431, u"");
        EXPECT_EQ(b.log, (std::vector<std::string>{"X b.txt 8", "X b.txt 8", "X b.txt 8"}));
        EXPECT_EQ(confirmations, 3);     // each retry starts again with the confirmation
        EXPECT_FALSE(b.Exists("c.txt")); // aborted
    }
}

// What the batch reports: one outcome per entry it took up and how it
// ended, whatever the answers were.
TEST(Batch, ReportSaysWhatBecameOfEachEntry) {
    using O = TZAEntryOutcome;
    using E = TZABatchEnd;
    const struct {
        const char* name;
        TZAProcessOperation operation;
        TZAAction answer;     // to the failure of b.txt
        const char* refused;  // refused by the confirmation event
        const char* existing; // a file there already, kept (omNever)
        const char* cancelAt; // its start event answers Cancel
        std::vector<O> outcomes;
        E end;
    } cases[] = {
        {"ignored", poExtract, fxaIgnore, "", "", "", {O::Done, O::Damaged, O::Done}, E::Completed},
        {"aborted", poExtract, fxaAbort, "", "", "", {O::Done, O::Damaged}, E::Aborted},
        {"refused and kept",
         poExtract,
         fxaIgnore,
         "a.txt",
         "c.txt",
         "",
         {O::Skipped, O::Damaged, O::Kept},
         E::Completed},
        {"cancelled",
         poExtract,
         fxaIgnore,
         "",
         "",
         "c.txt",
         {O::Done, O::Damaged, O::Cancelled},
         E::Cancelled},
        {"tested", poTest, fxaIgnore, "", "", "", {O::Done, O::Damaged, O::Done}, E::Completed},
    };
    // A fresh bench per case. Refusing a.txt gives Skipped, and an existing c.txt under omNever
    // gives Kept. A Cancel at c.txt's start gives Cancelled and a Cancelled end. After Abort at
    // b.txt no outcome for c.txt is recorded.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        ZipBuilder zb = ThreeWithDamagedMiddle();
        b.OpenFile(zb);
        b.RecordFailures({c.answer});
        b.arc.OnConfirmProcessFile = [&](TZABaseArchiver*, const TZAString& n, TZAProcessOperation,
                                         bool& confirm) { confirm = n != FromUtf8(c.refused); };
        b.arc.OnFileProgress = [&](TZABaseArchiver*, const TZAString& n, double,
                                   TZAProcessOperation, TZAProgressPhase ph, bool& cancel) {
            if (ph == ppStart && n == FromUtf8(c.cancelAt))
                cancel = true;
        };
        // A one-byte file 'o' placed at out/c.txt before extraction, so omNever has something to
        // keep.
        if (*c.existing) {
            std::filesystem::create_directories(b.dir.Path("out"));
            test::WriteFile(b.dir.Path("out/" + std::string(c.existing)).string(),
                            test::Bytes{'o'});
            b.arc.Options().OverwriteMode = omNever;
        }
        if (c.operation == poExtract)
            b.arc.ExtractFiles(u"*.*", 10431, u"");
        else
            b.arc.TestFiles(u"*.*", 10431, u"");
        const TZABatchReport& r = b.arc.LastBatch();
        std::vector<O> outcomes;
        for (const auto& e : r.Entries)
            outcomes.push_back(e.Outcome);
        EXPECT_EQ(outcomes, c.outcomes);
        EXPECT_EQ(r.End, c.end);
        // Selected stays 3 in every case, also when Abort leaves only two outcomes; AllDone is
        // false whenever an entry was damaged.
        EXPECT_EQ(r.Selected, 3);
        EXPECT_EQ(r.Operation, c.operation);
        EXPECT_EQ(r.Entries.at(1).NativeError, ZA_ER_ENTRY_DAMAGED);
        EXPECT_FALSE(r.AllDone());
    }

    // An exception that is not the component's ends the batch as such.
    Bench b;
    ZipBuilder zb;
    zb.Add("a.txt", "a");
    b.OpenFile(zb);
    b.arc.OnFileProgress = [](TZABaseArchiver*, const TZAString&, double, TZAProcessOperation,
                              TZAProgressPhase, bool&) { throw std::runtime_error("handler"); };
    EXPECT_THROW(b.arc.ExtractFiles(u"*.*", 10431, u""), std::runtime_error);
    // The report is filled even when a handler's exception ends the batch, with End set to
    // Excepted.
    EXPECT_EQ(b.arc.LastBatch().End, TZABatchEnd::Excepted);
    b.arc.OnFileProgress = nullptr;
    b.arc.ExtractFiles(u"*.*", 10431, u"");
    // With the throwing handler removed, the next batch on the same component completes every
    // entry.
    EXPECT_TRUE(b.arc.LastBatch().AllDone());
}

// Without a failure handler the damaged entry opens the default dialog. Retry reads b.txt again
// and it fails again, then Ignore moves on, so two dialogs appear and c.txt is written. The text
// is the full exception message plus the disk-full hint.
TEST(Batch, DefaultFailureDialog) {
    Bench b;
    ZipBuilder zb = ThreeWithDamagedMiddle();
    b.OpenFile(zb);
    ScriptedDialogs dialogs;
    dialogs.answers = {mrRetry, mrIgnore};
    ScopedDialogs scope(dialogs);
    b.arc.ExtractFiles(u"*.*", 10431, u"");
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].text,
              u"Archiver: Invalid size or check sum of file or unsupported compression format - "
              u"Native error: 00008. File processing error, possibly disk is full");
    EXPECT_EQ(dialogs.shown[0].type, mtConfirmation);
    EXPECT_EQ(dialogs.shown[0].buttons, (TMsgDlgButtons{mbAbort, mbRetry, mbIgnore}));
    EXPECT_EQ(Slurp(b.Out("c.txt")), "cccc");

    // Abort ends the batch after the failed entry.
    fs::remove_all(b.dir.Path("out"));
    dialogs.answers = {mrAbort};
    // a.txt was written before b.txt failed; Abort ends the batch so c.txt is never reached.
    b.arc.ExtractFiles(u"*.*", 10431, u"");
    EXPECT_TRUE(b.Exists("a.txt"));
    EXPECT_FALSE(b.Exists("c.txt"));
}

// A name leading out of the base folder fails with native 68 through the failure handler and is
// never written, not even beside out; the next entry is extracted.
TEST(Batch, RefusedNamesGoThroughTheFailureProtocol) {
    Bench b;
    ZipBuilder zb;
    zb.Add("../evil.txt", "x");
    zb.Add("ok.txt", "ok");
    b.OpenFile(zb);
    b.RecordFailures({});
    b.arc.ExtractFiles(u"*.*", 10431, u"");
    // The failure reports the name with '\' separators, as the component stores it.
    EXPECT_EQ(b.log, (std::vector<std::string>{"X ..\\evil.txt 68"}));
    EXPECT_FALSE(fs::exists(b.dir.Path("evil.txt")));
    EXPECT_EQ(Slurp(b.Out("ok.txt")), "ok");
}

// Device names are failed with native 68, in a subfolder as well as at the root; only ok.txt is
// written and counted.
TEST(Batch, DeviceNamesFailInsteadOfVanishing) {
    Bench b;
    ZipBuilder zb;
    zb.Add("logs/nul.txt", "lost");
    zb.Add("COM1", "blocks");
    zb.Add("ok.txt", "ok");
    b.OpenFile(zb);
    b.RecordFailures({});
    b.arc.ExtractFiles(u"*.*", 10431, u"");
    EXPECT_EQ(b.log, (std::vector<std::string>{"X logs\\nul.txt 68", "X COM1 68"}));
    EXPECT_EQ(Slurp(b.Out("ok.txt")), "ok");
    EXPECT_EQ(b.arc.ProcessedFileNo(), 1);
}

// A non-component exception from a handler leaves ExtractFiles, and the lock must be released on
// the way out. Another thread could not take the recursive ArchiverLock while this thread still
// held it, so a join that returns proves the release.
TEST(Batch, OtherExceptionsEndTheBatchAndReleaseTheLock) {
    Bench b;
    ZipBuilder zb;
    zb.Add("a.txt", "a");
    b.OpenFile(zb);
    b.arc.OnFileProgress = [](TZABaseArchiver*, const TZAString&, double, TZAProcessOperation,
                              TZAProgressPhase, bool&) { throw std::runtime_error("handler"); };
    EXPECT_THROW(b.arc.ExtractFiles(u"*.*", 10431, u""), std::runtime_error);
    // Another thread can take the lock again.
    std::atomic<bool> took{false};
    std::thread t([&] {
        const std::lock_guard<std::recursive_mutex> lock(ArchiverLock);
        took = true;
    });
    t.join();
    EXPECT_TRUE(took);
}

// A batch started from a handler on the same thread runs at once because ArchiverLock is
// recursive. A batch started from another thread during the outer start event must wait until the
// outer batch has raised its end event and released the lock.
TEST(Batch, LockIsReentrantAndSerialisesThreads) {
    Bench b;
    ZipBuilder zb;
    zb.Add("a.txt", "a");
    zb.Add("b.txt", "b");
    b.OpenFile(zb);
    Bench other;
    ZipBuilder zb2;
    zb2.Add("c.txt", "c");
    other.OpenFile(zb2);

    // A batch started from inside an event handler on the same thread runs.
    bool nestedRan = false;
    b.arc.OnConfirmProcessFile = [&](TZABaseArchiver*, const TZAString& n, TZAProcessOperation,
                                     bool&) {
        if (n == u"a.txt") {
            other.arc.ExtractFiles(u"*.*", 10431, u"");
            nestedRan = true;
        }
    };
    // Meanwhile a batch on another thread waits for the whole outer batch.
    std::atomic<bool> outerDone{false}, threadSawOuterDone{false};
    std::thread waiter;
    b.arc.OnOverallProgress = [&](TZABaseArchiver*, double, TZAProcessOperation,
                                  TZAProgressPhase ph, bool&) {
        if (ph == ppEnd)
            outerDone = true; // still under the lock
        if (ph != ppStart)
            return;
        // The waiter starts inside the outer start event. The 100 ms sleep gives it time to reach
        // ExtractFiles while the outer batch holds the lock.
        waiter = std::thread([&] {
            Bench third;
            ZipBuilder zb3;
            zb3.Add("d.txt", "d");
            third.OpenFile(zb3);
            third.arc.OnOverallProgress = [&](TZABaseArchiver*, double, TZAProcessOperation,
                                              TZAProgressPhase p, bool&) {
                // third's start event can come only once it holds the lock, so outerDone must
                // already be true here.
                if (p == ppStart)
                    threadSawOuterDone = outerDone.load();
            };
            third.arc.ExtractFiles(u"*.*", 10431, u"");
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    b.arc.ExtractFiles(u"*.*", 10431, u"");
    // Joined only after the outer batch, whose start event assigned the thread.
    waiter.join();
    EXPECT_TRUE(nestedRan);
    EXPECT_TRUE(other.Exists("c.txt"));
    EXPECT_TRUE(b.Exists("b.txt"));
    EXPECT_TRUE(threadSawOuterDone);
}

// ---------------------------------------------------------------- overwriting

constexpr uint32_t kEntryDosTime = 0x58216000; // 2024-01-01 12:00:00
constexpr uint32_t kDayBefore = 0x579F6000;    // 2023-12-31 12:00:00
constexpr uint32_t kDayAfter = 0x58226000;     // 2024-01-02 12:00:00

// Creates out/name with the given content and date-time ahead of extraction; the inner scope
// closes the stream before the extraction opens the file.
void MakeTarget(Bench& b, const std::string& name, const std::string& content, uint32_t dosTime) {
    fs::create_directories(b.Out(name).parent_path());
    {
        TFileStream f(b.dir.File("out/" + name), fmCreate);
        f.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
        f.SetDosDateTime(dosTime);
    }
}

// Handlers that try to close or replace the archive, or start another
// batch on it, from every event an extraction batch raises.
TEST(Batch, HandlersCannotPullTheArchiveFromUnderABatch) {
    // Every event an extraction batch raises; in each run the handler acts at exactly one of them.
    enum Where {
        Confirm,
        FileStart,
        FileProcess,
        FileEnd,
        OverallStart,
        OverallProcess,
        OverallEnd,
        ExtractFile,
        Overwrite,
        Failure
    };
    // What the handler tries. Every action except NestedTest must be refused with ZA_ER_IN_UPDATE,
    // while a nested test batch may run.
    enum What { Close, Reopen, ReopenStream, Deactivate, NestedTest };
    const char* whereNames[] = {"confirm",       "file start",      "file process", "file end",
                                "overall start", "overall process", "overall end",  "extract file",
                                "overwrite",     "failure"};
    const char* whatNames[] = {"close", "reopen", "reopen stream", "deactivate", "nested test"};
    // Stored and longer than one input block: the events between its blocks
    // come while the entry is half read.
    const std::string big = Compressible(static_cast<size_t>(ZAInputBlockSize) + 100000, 7);

    for (int where = Confirm; where <= Failure; ++where)
        for (int what = Close; what <= NestedTest; ++what) {
            SCOPED_TRACE(std::string(whereNames[where]) + ", " + whatNames[what]);
            Bench b;
            ZipBuilder zb;
            zb.Add("a.txt", "aaaa");
            zb.Add("big.bin", big);
            zb.Add("bad.txt", "bbbb").patchCentral = [](test::CentralHeader& cd) { cd.crc32 ^= 1; };
            b.OpenFile(zb);
            // An existing a.txt under omPrompt makes the batch raise OnConfirmOverwrite, so that
            // event gets its turn too.
            MakeTarget(b, "a.txt", "old", 0);
            b.arc.Options().OverwriteMode = omPrompt;
            TMemoryStream other;
            ZipBuilder zb2;
            zb2.Add("other.txt", "other");
            test::Fill(other, zb2.Build());

            // acted makes the action happen once per run; inside stops the nested test batch's own
            // events from acting again while it runs.
            bool acted = false, inside = false;
            std::vector<int32_t> refused;
            std::vector<std::string> failures;
            auto act = [&](int at) {
                if (at != where || acted || inside)
                    return;
                acted = inside = true;
                try {
                    switch (what) {
                    case Close:
                        b.arc.CloseArchive();
                        break;
                    case Reopen:
                        b.arc.OpenArchive(64);
                        break;
                    case ReopenStream:
                        b.arc.OpenArchive(other, false);
                        break;
                    case Deactivate:
                        b.arc.SetActive(false);
                        break;
                    case NestedTest:
                        b.arc.TestFiles(u"*.*", 10431, u"");
                        break;
                    }
                } catch (const EZAException& e) {
                    refused.push_back(e.NativeError);
                }
                inside = false;
            };
            b.arc.OnConfirmProcessFile = [&](TZABaseArchiver*, const TZAString&,
                                             TZAProcessOperation, bool&) { act(Confirm); };
            b.arc.OnFileProgress = [&](TZABaseArchiver*, const TZAString& n, double,
                                       TZAProcessOperation, TZAProgressPhase ph, bool&) {
                // Only big.bin's file events act, since its data spans more than one input block
                // and so raises events while it is half read.
                if (n == u"big.bin")
                    act(ph == ppStart ? FileStart : ph == ppProcess ? FileProcess : FileEnd);
            };
            b.arc.OnOverallProgress = [&](TZABaseArchiver*, double, TZAProcessOperation,
                                          TZAProgressPhase ph, bool&) {
                act(ph == ppStart ? OverallStart : ph == ppProcess ? OverallProcess : OverallEnd);
            };
            b.arc.OnExtractFile = [&](TZABaseArchiver*, TZAString&, uint32_t&, const std::string&) {
                act(ExtractFile);
            };
            b.arc.OnConfirmOverwrite = [&](TZABaseArchiver*, const TZAString&, TZAString&,
                                           bool& confirm) {
                act(Overwrite);
                confirm = true;
            };
            b.arc.OnProcessFileFailure = [&](TZABaseArchiver*, const TZAString& n,
                                             TZAProcessOperation op, int32_t native, int32_t,
                                             const TZAString&, TZAAction& action) {
                failures.push_back(ToUtf8(n) + (op == poTest ? " test " : " ") +
                                   std::to_string(native));
                act(Failure);
                // Ignore keeps the batch going past bad.txt, so the rest can be checked.
                action = fxaIgnore;
            };

            b.arc.ExtractFiles(u"*.*", 10431, u"");

            EXPECT_TRUE(acted);
            if (what == NestedTest)
                EXPECT_TRUE(refused.empty());
            else
                EXPECT_EQ(refused, std::vector<int32_t>{ZA_ER_IN_UPDATE});
            // The outer batch went on untouched.
            EXPECT_EQ(Slurp(b.Out("a.txt")), "aaaa");
            EXPECT_EQ(Slurp(b.Out("big.bin")), big);
            EXPECT_FALSE(b.Exists("bad.txt"));
            // The outer batch fails bad.txt exactly once; a nested test batch logs its failure
            // with " test " and is not counted here.
            EXPECT_EQ(std::count(failures.begin(), failures.end(), "bad.txt 8"), 1);
            EXPECT_EQ(b.arc.ProcessedFileNo(), 2);
            EXPECT_FALSE(b.arc.ProgressCancel());
            ASSERT_TRUE(b.arc.Active());
            // Still three entries: no close, reopen or deactivation took effect during the batch.
            EXPECT_EQ(b.arc.Dir().Count(), 3);
            // Once the batch is over the archive closes as usual.
            EXPECT_NO_THROW(b.arc.CloseArchive());
            EXPECT_FALSE(b.arc.Active());
        }
}

// A refusal thrown by the start event's handler escapes ExtractFiles as EZAException, and
// afterwards the component can still extract and close.
TEST(Batch, RefusalEscapingTheStartEventLeavesTheComponentUsable) {
    Bench b;
    ZipBuilder zb;
    zb.Add("a.txt", "aaaa");
    b.OpenFile(zb);
    b.arc.OnOverallProgress = [&](TZABaseArchiver* s, double, TZAProcessOperation,
                                  TZAProgressPhase ph, bool&) {
        if (ph == ppStart)
            s->CloseArchive();
    };
    EXPECT_EQ(NativeOf([&] { b.arc.ExtractFiles(u"*.*", 10431, u""); }), ZA_ER_IN_UPDATE);
    // The handler is still installed, so the second call is refused again, with the full message
    // this time.
    EXPECT_EQ(MessageOf([&] { b.arc.ExtractFiles(u"*.*", 10431, u""); }),
              u"Archiver: Cannot proceed when update is not ended. Preceding EndUpdate call is "
              u"required. - Native error: 00026");
    b.arc.OnOverallProgress = nullptr;
    b.arc.ExtractFiles(u"*.*", 10431, u"");
    EXPECT_EQ(Slurp(b.Out("a.txt")), "aaaa");
    b.arc.CloseArchive();
    EXPECT_FALSE(b.arc.Active());
}

// Each mode against a target whose date-time is equal to, a day before or a day after the entry's.
// omIfNewer replaces only an older file and omIfOlder only a newer one, and equal times keep the
// file.
TEST(Overwrite, ModesAndDateTimes) {
    struct Case {
        const char* label;
        TZAOverwriteMode mode;
        uint32_t fileTime;
        bool replaced;
    } const cases[] = {
        {"always", omAlways, kEntryDosTime, true},
        {"never", omNever, kEntryDosTime, false},
        {"if newer, equal", omIfNewer, kEntryDosTime, false},
        {"if newer, file older", omIfNewer, kDayBefore, true},
        {"if newer, file newer", omIfNewer, kDayAfter, false},
        {"if older, equal", omIfOlder, kEntryDosTime, false},
        {"if older, file newer", omIfOlder, kDayAfter, true},
        {"if older, file older", omIfOlder, kDayBefore, false},
    };
    for (const Case& c : cases) {
        Bench b;
        ZipBuilder zb;
        zb.Add("t.txt", "new");
        b.OpenFile(zb);
        MakeTarget(b, "t.txt", "old", c.fileTime);
        b.arc.Options().OverwriteMode = c.mode;
        b.Record();
        b.arc.ExtractFiles(u"*.*", 10431, u"");
        EXPECT_EQ(Slurp(b.Out("t.txt")), c.replaced ? "new" : "old") << c.label;
        // A kept file still counts as finished, so the count is 1 in every case.
        EXPECT_EQ(b.arc.ProcessedFileNo(), 1) << c.label; // a skipped entry counts as finished
        EXPECT_EQ(b.log.back(), "O 100 end");
    }
}

// A read-only target is replaced only with ReplaceReadOnly on, while hidden and system targets are
// replaced either way. ro.txt is read-only afterwards in both runs: kept as it was, or set again
// from the entry's attributes.
TEST(Overwrite, ReadOnlyAndHiddenTargets) {
    for (bool replace : {false, true}) {
        Bench b;
        ZipBuilder zb;
        zb.Add("ro.txt", "new").externalAttr = 0x21; // read-only again after extraction
        zb.Add("hid.txt", "new").externalAttr = 0x20;
        b.OpenFile(zb);
        MakeTarget(b, "ro.txt", "old", kEntryDosTime);
        MakeTarget(b, "hid.txt", "old", kEntryDosTime);
        // ASSERT, since the rest of the test means nothing unless the target really is read-only.
        ASSERT_TRUE(FileSetAttr(b.dir.File("out/ro.txt"), faReadOnly));
        FileSetAttr(b.dir.File("out/hid.txt"), faHidden | faSysFile);
        b.arc.Options().ReplaceReadOnly = replace;
        b.arc.ExtractFiles(u"*.*", 10431, u"");
        EXPECT_EQ(Slurp(b.Out("ro.txt")), replace ? "new" : "old") << replace;
        EXPECT_NE(FileGetAttr(b.dir.File("out/ro.txt")) & faReadOnly, 0) << replace;
        EXPECT_EQ(Slurp(b.Out("hid.txt")), "new") << replace;
    }
}

// Links in the destination are never written through. A link at an
// entry's final name is replaced by a regular file (or left, where the
// policy leaves files), and what it points to keeps its content and mode; a
// link at a folder below the base folder fails the entry with native 68.
// Windows shows file links under Wine as plain files, so file links are
// planted only where the POSIX calls make them.
#ifndef _WIN32
TEST(Links, ALinkAtTheFinalNameIsReplacedNeverFollowed) {
    struct Case {
        const char* name;
        bool dangling;
        TZAOverwriteMode mode;
        bool replaceReadOnly;
        bool replaced; // the link gives way to the entry's file
    };
    const std::vector<Case> cases = {
        {"dangling, always", true, omAlways, true, true},
        {"dangling, never", true, omNever, true, false},
        {"read-only outside, always", false, omAlways, true, true},
        {"read-only outside, never", false, omNever, true, false},
        {"read-only outside, keep read-only", false, omAlways, false, true},
    };
    // Each case plants out/link.txt as a link to elsewhere/target.txt, which is either missing or
    // read-only holding "old". No failure may be reported, and the target must keep its content
    // and mode.
    for (const Case& c : cases) {
        Bench b;
        ZipBuilder zb;
        zb.Add("link.txt", "from the archive");
        b.OpenFile(zb);
        b.arc.Options().OverwriteMode = c.mode;
        b.arc.Options().ReplaceReadOnly = c.replaceReadOnly;
        fs::create_directories(b.dir.Path("out"));
        fs::create_directories(b.dir.Path("elsewhere"));
        const fs::path outside = b.dir.Path("elsewhere/target.txt");
        if (!c.dangling) {
            test::WriteFile(outside.string(), {'o', 'l', 'd'});
            // Owner and group read only, so the test can also see that the target's mode is left
            // as it was.
            fs::permissions(outside, fs::perms::owner_read | fs::perms::group_read);
        }
        fs::create_symlink(outside, b.Out("link.txt"));
        b.RecordFailures({});
        b.arc.ExtractFiles(u"*.*", 10431, u"");
        EXPECT_TRUE(b.log.empty()) << c.name;
        EXPECT_EQ(fs::is_symlink(b.Out("link.txt")), !c.replaced) << c.name;
        if (c.replaced) {
            EXPECT_EQ(Slurp(b.Out("link.txt")), "from the archive") << c.name;
        }
        if (c.dangling) {
            EXPECT_FALSE(fs::exists(outside)) << c.name;
        } else {
            EXPECT_EQ(Slurp(outside), "old") << c.name;
            EXPECT_EQ(fs::status(outside).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::group_read)
                << c.name;
        }
    }
}
#endif

TEST(Links, ALinkedFolderBelowTheBaseFailsItsEntries) {
    Bench b;
    ZipBuilder zb;
    zb.Add("a/b.txt", "b");
    zb.Add("a/c/d.txt", "d");
    zb.Add("a/", "").externalAttr = 0x10;
    zb.Add("real/e.txt", "e");
    zb.Add("f.txt", "f");
    b.OpenFile(zb);
    fs::create_directories(b.dir.Path("elsewhere"));
    fs::create_directories(b.dir.Path("base-real"));
    // base-real/a is a link to elsewhere and base is a link to base-real; extraction writes into
    // base.
    try {
        fs::create_directories(b.dir.Path("base-real/real"));
        fs::create_directory_symlink(b.dir.Path("elsewhere"), b.dir.Path("base-real/a"));
        // The base folder itself may be a link: the caller chose it.
        fs::create_directory_symlink(b.dir.Path("base-real"), b.dir.Path("base"));
    } catch (const fs::filesystem_error& e) {
        GTEST_SKIP() << "no folder links here: " << e.what();
    }
    b.arc.SetBaseDir(b.dir.File("base"));
    b.RecordFailures({});
    b.arc.ExtractFiles(u"*.*", 10431, u"");
    // Every entry under a fails with native 68, in directory order: its file, the nested folder's
    // file and the folder entry itself. real/e.txt and f.txt are written through the base link.
    const std::vector<std::string> failed = {"X a\\b.txt 68", "X a\\c\\d.txt 68", "X a\\ 68"};
    EXPECT_EQ(b.log, failed);
    // Nothing reached the folder the link points to.
    EXPECT_TRUE(fs::is_empty(b.dir.Path("elsewhere")));
    EXPECT_EQ(Slurp(b.dir.Path("base-real/real/e.txt")), "e");
    EXPECT_EQ(Slurp(b.dir.Path("base-real/f.txt")), "f");
}

// A handler may redirect the target: it gets confirm as false, sets dest to another file and
// confirms. The entry goes there and the original stays untouched.
TEST(Overwrite, PromptHandlerAndBuiltInPrompt) {
    {
        Bench b;
        ZipBuilder zb;
        zb.Add("t.txt", "new");
        b.OpenFile(zb);
        MakeTarget(b, "t.txt", "old", kEntryDosTime);
        b.arc.Options().OverwriteMode = omPrompt;
        const UString elsewhere = b.dir.File("elsewhere.txt");
        b.arc.OnConfirmOverwrite = [&](TZABaseArchiver*, const TZAString& src, TZAString& dest,
                                       bool& confirm) {
            EXPECT_FALSE(confirm);
            EXPECT_EQ(src, u"t.txt");
            dest = elsewhere;
            confirm = true;
        };
        b.arc.ExtractFiles(u"*.*", 10431, u"");
        EXPECT_EQ(Slurp(b.Out("t.txt")), "old");
        EXPECT_EQ(Slurp(b.dir.Path("elsewhere.txt")), "new");
    }
    struct Case {
        int answer;
        const char* content;
        TZAOverwriteMode after;
    } const cases[] = {
        {mrYes, "new", omPrompt},      {mrNo, "old", omPrompt},     {mrNoToAll, "old", omNever},
        {mrYesToAll, "new", omAlways}, {mrCancel, "old", omPrompt},
    };
    // The built-in prompt: Yes and No decide this file only, NoToAll and YesToAll also switch
    // OverwriteMode for later entries, and Cancel keeps both the file and the mode.
    for (const Case& c : cases) {
        Bench b;
        ZipBuilder zb;
        zb.Add("t.txt", "new");
        b.OpenFile(zb);
        MakeTarget(b, "t.txt", "old", kEntryDosTime);
        b.arc.Options().OverwriteMode = omPrompt;
        ScriptedDialogs dialogs;
        dialogs.answers = {c.answer};
        ScopedDialogs scope(dialogs);
        b.arc.ExtractFiles(u"*.*", 10431, u"");
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text,
                  u"Overwrite file \"" + b.dir.File("out") + PathDelim + u"t.txt\" with \"t.txt\"");
        EXPECT_EQ(dialogs.shown[0].buttons, (TMsgDlgButtons{mbYes, mbNo, mbNoToAll, mbYesToAll}));
        EXPECT_EQ(Slurp(b.Out("t.txt")), c.content) << c.answer;
        EXPECT_EQ(b.arc.Options().OverwriteMode, c.after) << c.answer;
    }
}

// ---------------------------------------------------------------- decompression

TEST(Decompress, EmptyEntriesAndStoredPieces) {
    Bench b;
    ZipBuilder zb;
    zb.Add("empty-stored", "");
    // rawData replaces the packed bytes with a deflate stream of no data, and the method is
    // switched to deflate on the next line.
    zb.Add("empty-deflated", "").rawData = std::string("\x03\x00", 2);
    zb.Entries().back().method = 8;
    zb.Add("stored", Compressible(200000));
    b.OpenStream(zb);
    b.Record();
    b.RecordFailures({});
    // empty* selects the two empty entries only. Overall progress is per one of two, so the
    // deflated entry's report reads (1 finished + 0) / 2 = 50.
    b.arc.TestFiles(u"empty*", 10431, u"");
    // The stored one reads no block; the deflated one has one inflate call.
    const std::vector<std::string> expected = {
        "O 0 start",
        "F empty-stored 0 start",
        "F empty-stored 100 end",
        "F empty-deflated 0 start",
        "F empty-deflated 0 process",
        "O 50 process",
        "F empty-deflated 100 end",
        "O 100 end",
    };
    EXPECT_EQ(b.log, expected);

    // ExtractItemToStream sends stored data to a stream in pieces of 65535 bytes: 200000 = 3 ×
    // 65535 + 3395.
    LimitedStream pieces;
    b.arc.ExtractItemToStream(2, pieces, 0, 0);
    EXPECT_EQ(pieces.writes, (std::vector<int64_t>{65535, 65535, 65535, 3395}));
    EXPECT_EQ(std::string(pieces.Data().begin(), pieces.Data().end()), Compressible(200000));
}

// Each report is the share written so far, e.g. 65535 of 200000 is 32.7675. Overall progress
// follows the same numbers because this is the only entry.
TEST(Decompress, ProgressPerPiece) {
    Bench b;
    ZipBuilder zb;
    zb.Add("stored", Compressible(200000));
    b.OpenFile(zb);
    b.Record();
    b.arc.ExtractFiles(u"*.*", 10431, u"");
    const std::vector<std::string> expected = {
        "O 0 start",
        "F stored 0 start",
        "F stored 32.7675 process",
        "O 32.7675 process",
        "F stored 65.535 process",
        "O 65.535 process",
        "F stored 98.3025 process",
        "O 98.3025 process",
        "F stored 100 process",
        "O 100 process",
        "F stored 100 end",
        "O 100 end",
    };
    EXPECT_EQ(b.log, expected);
}

// The extraction's own file takes a stored block in one write ahead of its
// pieces' events; the events, and where a full disk is met, are those of
// the piece by piece road any other destination takes.
TEST(Decompress, StoredBlockToItsOwnFileInOneWrite) {
    Bench b;
    ZipBuilder zb;
    const std::string data = Compressible(200000);
    zb.Add("stored", data);
    b.OpenStream(zb);
    b.Record();
    struct Run {
        std::vector<std::string> log;
        std::vector<int64_t> writes;
        std::string data;
    };
    enum Scenario { Plain, FullThenRoom, FullThenCancel, CancelAtSecondPiece };
    // Extracts entry 0 into a fresh LimitedStream with progress on; ownFile chooses the road.
    // Returns the event log, the write sizes and the data.
    const auto run = [&](bool ownFile, Scenario scenario) {
        b.log.clear();
        LimitedStream out;
        if (scenario == FullThenRoom || scenario == FullThenCancel)
            out.room = 100000; // the disk fills in the second piece
        b.arc.OnDiskFull = [&](TZABaseArchiver*, int32_t, const TZAString&, bool& cancel) {
            b.log.push_back("D " + std::to_string(out.Size()));
            out.room = INT64_MAX;
            // The handler always makes room; only FullThenCancel also answers Cancel.
            cancel = scenario == FullThenCancel;
        };
        b.arc.OnFileProgress = [&](TZABaseArchiver*, const TZAString&, double p,
                                   TZAProcessOperation, TZAProgressPhase, bool& cancel) {
            b.log.push_back("F " + Num(p));
            // Of the reports 32.7675, 65.535, 98.3025 and 100, only the second piece's lies
            // between 50 and 70.
            cancel = scenario == CancelAtSecondPiece && p > 50 && p < 70;
        };
        b.arc.EnableProgress();
        b.arc.ExtractItemToStream(0, out, 0, 0, ownFile);
        return Run{b.log, out.writes, std::string(out.Data().begin(), out.Data().end())};
    };
    for (Scenario scenario : {Plain, FullThenRoom, FullThenCancel, CancelAtSecondPiece}) {
        const Run pieces = run(false, scenario);
        const Run whole = run(true, scenario);
        // Both roads must log the same events, though the own-file road writes the whole block
        // before them.
        EXPECT_EQ(whole.log, pieces.log) << scenario;
        if (scenario != CancelAtSecondPiece) { // the file is removed then
            EXPECT_EQ(whole.data, pieces.data) << scenario;
        }
        if (scenario == Plain) {
            // Own file: one write of all 200000 bytes; any other stream: four pieces.
            EXPECT_EQ(whole.writes, std::vector<int64_t>{200000});
            EXPECT_EQ(pieces.writes, (std::vector<int64_t>{65535, 65535, 65535, 3395}));
            EXPECT_EQ(whole.data, data);
        }
    }
    // The disk-full call sees exactly the 100000 bytes the stream accepted.
    EXPECT_EQ(run(true, FullThenRoom).log[4], "D 100000"); // in the second piece
}

TEST(Decompress, BlocksAreReadWhole) {
    for (int64_t extra : {0, 1}) {
        Bench b;
        ZipBuilder zb;
        // 1048576 - 85 data bytes plus 17 block headers of 5 bytes make exactly 1048576 packed
        // bytes, or one more with extra.
        const std::string data = Compressible(1048576 - 85 + extra, 7);
        const std::string packed = StoredDeflate(data, 17);
        ASSERT_EQ(static_cast<int64_t>(packed.size()), 1048576 + extra);
        // The entry is declared deflated and its packed bytes are replaced by the stored-block
        // stream.
        zb.Add("big", data, 8).rawData = packed;
        b.OpenStream(zb);
        TNullStream out;
        b.arc.ExtractItemToStream(0, out, 0, 0);
        std::vector<int64_t> asked;
        for (const auto& r : b.recorded->reads)
            asked.push_back(r.asked);
        const std::vector<int64_t> expected =
            extra == 0 ? std::vector<int64_t>{30, 1048576} : std::vector<int64_t>{30, 1048576, 1};
        // After the 30-byte local header, the packed data is asked for in one read of 1048576
        // bytes, and then one more read for the leftover byte.
        EXPECT_EQ(asked, expected);
    }
}

TEST(Decompress, DamageMethodsAndMarks) {
    Bench b;
    ZipBuilder zb;
    // The stated CRC stays that of the original ten bytes while one stored byte differs.
    zb.Add("stored", "0123456789").rawData = "0123X56789";
    zb.Add("deflated", Compressible(3000), 8).patchCentral = [](test::CentralHeader& cd) {
        cd.crc32 ^= 0x80;
    };
    zb.Add("deflate64", "x").method = 9;
    zb.Add("bzip2", "x").method = 12;
    zb.Add("lzma", "x").method = 14;
    auto& mark = zb.Add("marked", "abc");
    // This extractVersion together with a zero central CRC is the mark tested at index 5, which
    // extracts without a CRC test.
    mark.extractVersion = 0x4114;
    mark.patchCentral = [](test::CentralHeader& cd) { cd.crc32 = 0; };
    zb.Add("encrypted", "abc").flags = 1;
    auto& early = zb.Add("ends-early", Compressible(3000), 8);
    early.rawData = test::Deflate(Compressible(3000)).substr(0, 100);
    b.OpenStream(zb);

    const UString damaged = u"Archiver: Invalid size or check sum of file or unsupported "
                            u"compression format - Native error: 00008";
    // Indexes 0, 1, 3, 4 and 7 all fail as native 8: bad stored data, a wrong CRC, methods 12 and
    // 14, and a stream cut short. Method 9 has its own error below.
    for (int32_t i : {0, 1, 3, 4, 7}) {
        TMemoryStream out;
        EXPECT_EQ(MessageOf([&] { b.arc.ExtractItemToStream(i, out, 0, 0); }), damaged) << i;
    }
    TMemoryStream out;
    {
        // An encrypted entry without a password is asked for one; refused,
        // it is skipped: nothing written and no error.
        ScriptedDialogs dialogs;
        ScopedDialogs scope(dialogs);
        b.arc.ExtractItemToStream(6, out, 0, 0);
        EXPECT_EQ(dialogs.asked.size(), 1u);
        EXPECT_EQ(out.Size(), 0);
    }
    EXPECT_EQ(MessageOf([&] { b.arc.ExtractItemToStream(2, out, 0, 0); }),
              u"Deflate64 compression method is not supported - Native error: 00055");
    EXPECT_EQ(out.Size(), 0);
    b.arc.ExtractItemToStream(5, out, 0, 0); // the mark: no CRC test
    EXPECT_EQ(out.Size(), 3);
    // An index past the directory fails with ZA_ER_ITEM_INDEX.
    EXPECT_EQ(NativeOf([&] { b.arc.ExtractItemToStream(99, out, 0, 0); }), ZA_ER_ITEM_INDEX);

    // With corrupted files kept, the bad stored bytes are written as they are. The bzip2 entry
    // still writes nothing, and Deflate64 still fails.
    b.arc.SetExtractCorruptedFiles(true);
    TMemoryStream kept;
    b.arc.ExtractItemToStream(0, kept, 0, 0);
    EXPECT_EQ(std::string(kept.Data().begin(), kept.Data().end()), "0123X56789");
    TMemoryStream none;
    b.arc.ExtractItemToStream(3, none, 0, 0);
    EXPECT_EQ(none.Size(), 0);
    EXPECT_EQ(NativeOf([&] { b.arc.ExtractItemToStream(2, none, 0, 0); }), ZA_ER_DEFLATE64);
}

// An entry whose data unpacks to more than its directory entry declares
// stops at the declared size: nothing beyond it reaches the file, the stream
// or memory, on every road (stored pieces, the whole-entry decoder, the
// streaming inflate across several output buffers, the batch's work ahead).
TEST(Decompress, OutputStopsAtTheDeclaredSize) {
    struct Case {
        const char* name;
        std::string data;
        uint16_t method;
        uint32_t declared;
    };
    // bomb-blocks declares 1048576 + 5 bytes, so the cut falls just past a full 1048576-byte
    // output write.
    const std::vector<Case> cases = {
        {"stored", std::string(5000, 's'), 0, 10},
        {"stored-none", std::string(70000, 's'), 0, 0},
        {"deflated", Compressible(5000), 8, 10},
        {"bomb", std::string(3 * 1048576 + 17, 'z'), 8, 10},
        {"bomb-blocks", std::string(3 * 1048576 + 17, 'z'), 8, 1048576 + 5},
    };
    ZipBuilder zb;
    for (const Case& c : cases)
        zb.Add(c.name, c.data, c.method).patchCentral = [d = c.declared](test::CentralHeader& cd) {
            // Only the central unCompSize is patched; the packed data still unpacks to the full
            // length.
            cd.unCompSize = d;
        };
    // The whole-entry decoder takes entries up to its cap; 0 sends every
    // entry down the streaming road.
    for (const int64_t cap : {int64_t{0}, int64_t{8} << 20}) {
        Bench b;
        b.OpenFile(zb);
        b.arc.SetWholeEntryCap(cap);
        for (size_t i = 0; i < cases.size(); ++i) {
            LimitedStream out;
            // Each case is damage (native 8), since the data runs past its declared size.
            EXPECT_EQ(
                NativeOf([&] { b.arc.ExtractItemToStream(static_cast<int32_t>(i), out, 0, 0); }),
                ZA_ER_ENTRY_DAMAGED)
                << cases[i].name << " cap " << cap;
            int64_t written = 0;
            for (int64_t w : out.writes)
                written += w;
            // The written total equals the declared size exactly, e.g. 10, 0 or 1048581 bytes, on
            // either road.
            EXPECT_EQ(written, cases[i].declared) << cases[i].name << " cap " << cap;
        }
        // Kept as damaged, the files hold the declared bytes and no more; the
        // batch's workers take the small entries.
        b.arc.SetExtractCorruptedFiles(true);
        b.arc.ExtractFiles(u"*.*", 10431, u"");
        for (const Case& c : cases) {
            ASSERT_TRUE(b.Exists(c.name)) << c.name;
            // The kept files hold exactly the declared bytes, the leading part of the data, with
            // the cap 0 and 8 MiB alike.
            EXPECT_EQ(fs::file_size(b.Out(c.name)), c.declared) << c.name << " cap " << cap;
            EXPECT_EQ(Slurp(b.Out(c.name)), c.data.substr(0, c.declared)) << c.name;
        }
    }
}

// Data is located by the local header's own name and extra lengths. A longer local extra (40 or
// 3000 bytes) or a longer central extra (100 bytes) must not shift it.
TEST(Decompress, LocalNameAndExtraAreSkippedWhateverTheirLength) {
    Bench b;
    ZipBuilder zb;
    const std::string data = Compressible(5000, 9);
    zb.Add("same", data, 8);
    zb.Add("longer", data, 8).localExtra = std::string(40, 'e');
    zb.Add("much-longer", data).localExtra = std::string(3000, 'e');
    zb.Add("shorter", data).centralExtra = std::string(100, '\0');
    auto& renamed = zb.Add("n", data, 8);
    renamed.patchLocal = [](test::LocalHeader& h) { h.nameLength = 0; }; // name read as data
    b.OpenStream(zb);
    for (int32_t i = 0; i < 4; ++i) {
        TMemoryStream out;
        b.arc.ExtractItemToStream(i, out, 0, 0);
        EXPECT_EQ(std::string(out.Data().begin(), out.Data().end()), data) << i;
    }
    TMemoryStream out;
    // With the local name length set to 0, the name's bytes are taken as packed data and the entry
    // fails as damaged.
    EXPECT_EQ(NativeOf([&] { b.arc.ExtractItemToStream(4, out, 0, 0); }), ZA_ER_ENTRY_DAMAGED);
}

TEST(Decompress, BytesAfterTheDeflateEnd) {
    // Read as a 4-byte check would be: up to 3 are swallowed, 4 are damage.
    for (size_t extra : {1u, 3u, 4u, 9u}) {
        Bench b;
        ZipBuilder zb;
        zb.Add("d", Compressible(3000), 8).rawData =
            test::Deflate(Compressible(3000)) + std::string(extra, '\x55');
        b.OpenStream(zb);
        TMemoryStream out;
        // -1 means success: 1 and 3 trailing bytes pass, while 4 and 9 fail as damage.
        EXPECT_EQ(NativeOf([&] { b.arc.ExtractItemToStream(0, out, 0, 0); }),
                  extra < 4 ? -1 : ZA_ER_ENTRY_DAMAGED)
            << extra;
    }
}

// Deflated entries that fit one block are decoded whole by libdeflate, the
// rest streams through zlib. Both roads must give the same events, writes,
// files and failures, for good entries and for every kind of damage; the
// cap chooses the road (0: zlib for all, 1 MiB: a mix).
TEST(Decompress, WholeEntryAndStreamingRoadsAgree) {
    // one-mib is exactly 1048576 bytes and two-mib-and-one is 2097153, one byte over twice that.
    const std::string mib = Compressible(1048576, 11), big = Compressible(2 * 1048576 + 1, 12);
    const std::string small = Compressible(5000, 13), deflated = test::Deflate(small);
    const Bytes archive = [&] {
        ZipBuilder zb;
        zb.Add("small", small, 8);
        zb.Add("empty", "", 8).rawData = std::string("\x03\x00", 2);
        zb.Add("one-mib", mib, 8);
        zb.Add("two-mib-and-one", big, 8);
        for (size_t extra : {1u, 3u, 4u, 9u})
            zb.Add("trailing-" + std::to_string(extra), small, 8).rawData =
                deflated + std::string(extra, '\x55');
        zb.Add("ends-early", small, 8).rawData = deflated.substr(0, deflated.size() / 2);
        zb.Add("not-deflate", small, 8).rawData = std::string(200, '\xFF');
        zb.Add("bad-crc", small, 8).patchCentral = [](test::CentralHeader& cd) { cd.crc32 ^= 1; };
        zb.Add("says-longer", small, 8).patchCentral = [](test::CentralHeader& cd) {
            ++cd.unCompSize;
        };
        zb.Add("says-shorter", small, 8).patchCentral = [](test::CentralHeader& cd) {
            --cd.unCompSize;
        };
        return zb.Build();
    }();
    struct Run {
        std::vector<std::string> log;
        std::map<std::string, std::string> files;
        std::vector<std::vector<int64_t>> writes; // per entry, to a stream
        size_t wholeSize = 0;
    };
    enum Scenario { Plain, KeepCorrupted, CancelMidway };
    // Extracts the shared archive with the given cap and scenario. It collects the event log and
    // every output file, and in Plain also each entry's writes to a stream that fills at 1500000
    // bytes.
    const auto run = [&](int64_t cap, Scenario scenario) {
        Bench b;
        test::WriteFile(b.dir.Path("a.zip").string(), archive);
        b.arc.SetFileName(b.dir.File("a.zip"));
        b.arc.OpenArchive(64);
        b.arc.SetBaseDir(b.dir.File("out"));
        // Every packed entry fits one input block, which the whole-entry road needs, so only the
        // cap decides the road.
        for (int32_t i = 0; i < b.arc.Dir().Count(); ++i)
            EXPECT_LE(b.arc.Dir().ItemsPtr(i)->CompressedSize(), ZAInputBlockSize);
        b.arc.SetWholeEntryCap(cap);
        b.arc.SetExtractCorruptedFiles(scenario == KeepCorrupted);
        b.Record();
        b.RecordFailures({});
        if (scenario == CancelMidway) {
            // Cancels at the second piece of the entry with three.
            b.arc.OnFileProgress = [&b](TZABaseArchiver*, const TZAString& n, double p,
                                        TZAProcessOperation, TZAProgressPhase ph, bool& cancel) {
                b.log.push_back("F " + ToUtf8(n) + " " + Num(p) + " " + PhaseName(ph));
                cancel = ToUtf8(n) == "two-mib-and-one" && p > 40 && p < 60;
            };
        }
        const auto work = b.arc.LendWork();
        b.arc.ExtractFiles(u"*.*", 10431, u"");
        Run r;
        r.log = b.log;
        // WholeSize, read from the lent work area, stays 0 when the whole-entry decoder was never
        // used.
        r.wholeSize = work->WholeSize;
        for (const auto& f : fs::directory_iterator(b.dir.Path("out")))
            r.files[f.path().filename().string()] = Slurp(f.path());
        if (scenario == Plain) {
            for (int32_t i = 0; i < b.arc.Dir().Count(); ++i) {
                LimitedStream out;
                out.room = 1500000; // the disk fills in the middle of the second piece
                b.arc.OnDiskFull = [](TZABaseArchiver*, int32_t, const TZAString&, bool& c) {
                    c = true;
                };
                // The outcome is ignored here; only the write sizes are compared across the roads.
                NativeOf([&] { b.arc.ExtractItemToStream(i, out, 0, 0); });
                r.writes.push_back(out.writes);
            }
        }
        return r;
    };
    for (Scenario scenario : {Plain, KeepCorrupted, CancelMidway}) {
        const Run streamed = run(0, scenario);
        EXPECT_EQ(streamed.wholeSize, 0u);
        for (int64_t cap : {ZAWholeEntryCap, int64_t{1048576}}) {
            const Run whole = run(cap, scenario);
            // The largest entry decoded whole: the road was taken.
            EXPECT_EQ(whole.wholeSize, cap == 1048576 ? mib.size() : big.size());
            EXPECT_EQ(whole.log, streamed.log) << scenario << " " << cap;
            EXPECT_EQ(whole.files, streamed.files) << scenario << " " << cap;
            EXPECT_EQ(whole.writes, streamed.writes) << scenario << " " << cap;
        }
        if (scenario == Plain) {
            // Good entries and the few trailing bytes that are swallowed
            // arrive; every other damage fails with native 8.
            std::vector<std::string> names;
            for (const auto& [name, data] : streamed.files)
                names.push_back(name);
            EXPECT_EQ(names, (std::vector<std::string>{"empty", "one-mib", "small", "trailing-1",
                                                       "trailing-3", "two-mib-and-one"}));
            EXPECT_EQ(streamed.files.at("two-mib-and-one"), big);
            const auto failed = std::count_if(streamed.log.begin(), streamed.log.end(),
                                              [](const std::string& l) { return l[0] == 'X'; });
            // Seven failures: trailing-4, trailing-9, ends-early, not-deflate, bad-crc,
            // says-longer and says-shorter.
            EXPECT_EQ(failed, 7);
            // Entry 3 (two-mib-and-one) is written in 1048576-byte pieces. The stream fills at
            // 1500000 bytes in the second piece, and the handler cancels there.
            EXPECT_EQ(streamed.writes[3], (std::vector<int64_t>{1048576, 1048576}));
        }
    }
}

TEST(Decompress, RangesStopEarly) {
    Bench b;
    ZipBuilder zb;
    const std::string data = Compressible(6000000, 3);
    zb.Add("big", data, 8).patchCentral = [](test::CentralHeader& cd) { cd.crc32 ^= 1; };
    b.OpenStream(zb);
    const int64_t packed = b.arc.DirManager()->CDir.ItemsPtr(0)->CompressedSize();
    // The packed data spans more than two input blocks, so stopping after one shows up in the read
    // count.
    ASSERT_GT(packed, 2 * ZAInputBlockSize);

    TMemoryStream first;
    // The third argument is the count and the fourth the offset, so this asks for the first 100
    // bytes and skips the CRC test that would fail on the flipped CRC.
    b.arc.ExtractItemToStream(0, first, 100, 0); // no CRC test with a range
    EXPECT_EQ(b.recorded->reads.size(), 2u);     // the header and one block
    ASSERT_GE(first.Size(), 100);
    EXPECT_EQ(std::string(first.Data().begin(), first.Data().begin() + 100), data.substr(0, 100));

    TMemoryStream mid;
    // Four bytes from offset 2000000, compared against the same slice of the source.
    b.arc.ExtractItemToStream(0, mid, 4, 2000000);
    char four[4];
    mid.ReadBuffer(four, 4);
    EXPECT_EQ(std::string(four, 4), data.substr(2000000, 4));
}

// Both central compressed sizes are 100000 bytes too large; no read may pass the central
// directory's offset.
TEST(Decompress, ReadsStopAtTheCentralDirectory) {
    Bench b;
    ZipBuilder zb;
    zb.Add("first", Compressible(4000), 8).patchCentral = [](test::CentralHeader& cd) {
        cd.compSize += 100000;
    };
    zb.Add("last", std::string(500, 'L')).patchCentral = [](test::CentralHeader& cd) {
        cd.compSize += 100000;
        cd.unCompSize += 100000;
    };
    b.OpenStream(zb);
    const int64_t cd = b.arc.DirManager()->CentralDirOffset;
    // The component found the directory at the offset the builder wrote it to.
    ASSERT_EQ(cd, zb.centralDirPos);
    TMemoryStream out;
    // The first runs into the second's local header: bytes after its end.
    EXPECT_EQ(NativeOf([&] { b.arc.ExtractItemToStream(0, out, 0, 0); }), ZA_ER_ENTRY_DAMAGED);
    // The last is cut at the directory and fails the size test.
    EXPECT_EQ(NativeOf([&] { b.arc.ExtractItemToStream(1, out, 0, 0); }), ZA_ER_ENTRY_DAMAGED);
    for (const auto& r : b.recorded->reads)
        EXPECT_LE(r.at + r.asked, cd);
}

// Without a central directory or end record the entries are found from their local headers. The
// second entry's data is 1000 bytes short, so it fails as damaged without any read at offset 0.
TEST(Decompress, TruncatedArchiveFailsWithoutWrapping) {
    Bench b;
    ZipBuilder zb;
    zb.writeCentral = false; // the directory is rebuilt from the local headers
    zb.writeEnd = false;
    zb.Add("pad", std::string(10000, 'p'));
    zb.Add("cut", std::string(5000, 'c'));
    Bytes bytes = zb.Build();
    bytes.resize(bytes.size() - 1000);
    b.stream = std::make_unique<RecordingStream>();
    test::Fill(*b.stream, bytes);
    b.arc.OpenArchive(*b.stream, false);
    ASSERT_EQ(b.arc.DirManager()->CDir.Count(), 2);
    b.stream->reads.clear();
    TMemoryStream out;
    EXPECT_EQ(NativeOf([&] { b.arc.ExtractItemToStream(1, out, 0, 0); }), ZA_ER_ENTRY_DAMAGED);
    for (const auto& r : b.stream->reads)
        EXPECT_GT(r.at, 0); // never back to the archive's start
}

// A local header that cannot be read whole is damage of its entry (native
// 8, with its name through the failure protocol), and the batch goes on:
// an offset inside the end record, and an archive cut short while the batch
// reads it.
TEST(Decompress, AnUnreadableLocalHeaderFailsOnlyItsEntry) {
    // cut false: bad.txt's offset lies inside the end record. cut true: the stream is truncated 10
    // bytes into bad.txt's header once first.txt ends, so last.txt fails as well.
    for (const bool cut : {false, true}) {
        Bench b;
        ZipBuilder zb;
        zb.Add("first.txt", "1");
        zb.Add("bad.txt", Compressible(2000), 8);
        zb.Add("last.txt", "3");
        if (!cut) {
            // 17 bytes before the archive ends: fewer than a header.
            zb.Build();
            const auto at = static_cast<uint32_t>(zb.endRecordPos + 5);
            zb.Entries()[1].patchCentral = [at](test::CentralHeader& cd) { cd.relOffsetLH = at; };
        }
        b.OpenStream(zb);
        // 10 bytes into bad.txt's local header, fewer than the 30 a header needs.
        int64_t cutAt = zb.Entries()[1].localHeaderPos + 10;
        b.Record();
        if (cut)
            b.arc.OnFileProgress = [&b, cutAt](TZABaseArchiver*, const TZAString& n, double,
                                               TZAProcessOperation, TZAProgressPhase ph, bool&) {
                if (n == u"first.txt" && ph == ppEnd)
                    b.stream->SetSize(cutAt);
            };
        b.RecordFailures({});
        b.arc.ExtractFiles(u"*.*", 10431, u"");
        std::vector<std::string> failed = {"X bad.txt 8"};
        if (cut)
            failed.push_back("X last.txt 8");
        std::vector<std::string> failures;
        for (const std::string& line : b.log)
            if (line[0] == 'X')
                failures.push_back(line);
        EXPECT_EQ(failures, failed) << cut;
        EXPECT_EQ(Slurp(b.Out("first.txt")), "1");
        EXPECT_FALSE(b.Exists("bad.txt"));
        EXPECT_EQ(b.Exists("last.txt"), !cut);
    }
}

TEST(Decompress, DiskFullProtocol) {
    Bench b;
    ZipBuilder zb;
    const std::string data = Compressible(300000, 5);
    zb.Add("d", data, 8);
    b.OpenStream(zb);

    LimitedStream full;
    full.room = 1000;
    // With no OnDiskFull handler, a stream that stops accepting bytes fails with native 65.
    EXPECT_EQ(MessageOf([&] { b.arc.ExtractItemToStream(0, full, 0, 0); }),
              u"Disk is full. There is not enough free space on disk. - Native error: 00065");

    // A handler that makes room: the short write is repeated from where it began.
    LimitedStream later;
    later.room = 1000;
    int asked = 0;
    b.arc.OnDiskFull = [&](TZABaseArchiver*, int32_t volume, const TZAString&, bool& cancel) {
        EXPECT_EQ(volume, 0);
        ++asked;
        later.room = INT64_MAX;
        cancel = false;
    };
    b.arc.ExtractItemToStream(0, later, 0, 0);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(std::string(later.Data().begin(), later.Data().end()), data);

    // A handler that cancels: no error, the batch counts as cancelled.
    LimitedStream cancelled;
    cancelled.room = 1000;
    b.arc.OnDiskFull = [](TZABaseArchiver*, int32_t, const TZAString&, bool& cancel) {
        cancel = true;
    };
    b.arc.ExtractItemToStream(0, cancelled, 0, 0);
    // Cancel leaves the 1000 bytes already accepted and raises nothing.
    EXPECT_EQ(cancelled.Size(), 1000);
}

// Testing decompresses and checks each entry but creates no out folder. The folder entry counts,
// so 3 of 4 are processed, with b.txt failing.
TEST(Decompress, TestingWritesNothingAndFindsDamage) {
    Bench b;
    ZipBuilder zb = ThreeWithDamagedMiddle();
    zb.Add("dir/", "").externalAttr = 0x10;
    b.OpenFile(zb);
    b.RecordFailures({});
    b.arc.TestFiles(u"*.*", 10431, u"");
    EXPECT_EQ(b.log, (std::vector<std::string>{"X b.txt 8"}));
    EXPECT_FALSE(fs::exists(b.dir.Path("out")));
    EXPECT_EQ(b.arc.ProcessedFileNo(), 3);

    b.log.clear();
    b.arc.SetFileMasks({u"*.txt"});
    b.arc.SetExclusionMasks({u"b*"});
    b.arc.TestFiles();
    EXPECT_TRUE(b.log.empty());
    // Masks from the properties: *.txt without b* selects a.txt and c.txt, both intact.
    EXPECT_EQ(b.arc.ProcessedFileNo(), 2);
}

// ---------------------------------------------------------------- shared bytes

// A local header with its name and stored data, as a writer would put it.
std::string StoredLocal(const std::string& name, const std::string& data) {
    // Fields in local header order: signature, version 20, flags, method 0 (stored), time, date,
    // CRC, both sizes, name length, extra length 0, then the name and the data.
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
        Bench b;
        ZipBuilder zb;
        zb.Add("bomb0.bin", payload, 8);
        // Entries 1 to 19 are built empty, but their central entries are patched to point at
        // offset 0 with bomb0's method, CRC and sizes.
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
        b.OpenFile(zb);
        b.RecordFailures({});
        b.arc.TestFiles(u"*.*", 10431, u"");
        // Only bomb0 gives output; each of the 19 others fails as native 8, in directory order.
        ASSERT_EQ(b.log.size(), 19u);
        EXPECT_EQ(b.log.front(), "X bomb1.bin 8");
        EXPECT_EQ(b.log.back(), "X bomb19.bin 8");
        // A setting that keeps damaged output does not let them through,
        // and nothing of theirs is written.
        b.log.clear();
        b.arc.SetExtractCorruptedFiles(true);
        b.arc.ExtractFiles(u"*.*", 10431, u"");
        EXPECT_EQ(b.log.size(), 19u);
        EXPECT_EQ(Slurp(b.Out("bomb0.bin")), payload);
        EXPECT_FALSE(b.Exists("bomb1.bin"));
        EXPECT_FALSE(b.Exists("bomb19.bin"));
    }

    struct Case {
        const char* label;
        bool innerFirst;     // the entry inside the other one comes first in the directory
        std::string refused; // the entry that fails
    };
    // Whichever of the two is read second fails, whether it is the inner or the outer entry.
    for (const Case& c : {Case{"inner entry read second", false, "X in.txt 8"},
                          Case{"inner entry read first", true, "X outer.bin 8"}}) {
        SCOPED_TRACE(c.label);
        // The data of outer.bin is itself a local header and data of
        // in.txt, and in.txt's directory entry points there.
        Bench b;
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
        b.OpenFile(zb);
        b.RecordFailures({});
        b.arc.TestFiles(u"*.*", 10431, u"");
        EXPECT_EQ(b.log, std::vector<std::string>{c.refused});
    }
}

// The record of used bytes, claimed in the order of the data and out of it.
TEST(SharedBytes, RangesClaimedInAnyOrder) {
    TZAUsedRanges r;
    // Four ints serve only as four distinct owner addresses; their values do not matter.
    const int a = 0, b = 0, c = 0, d = 0;
    // Bytes from 1000 on are reserved, and no claim may reach into them.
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
    // A claim is granted when it meets no other owner's range and stays below the reserved end.
    // The owner may claim its own range again, and an empty range is granted.
    for (const auto& s : steps)
        EXPECT_EQ(r.Claim(s.owner, s.start, s.end), s.granted) << s.start << "-" << s.end;
    // Given free by its owner only; then another owner may have the bytes.
    r.Release(&b, 100);
    EXPECT_FALSE(r.Claim(&b, 120, 130));
    r.Release(&a, 100);
    EXPECT_TRUE(r.Claim(&b, 120, 130));
    r.Clear();
    // Clear drops all ranges and the reservation, so 990 to 1001 is granted afterwards.
    EXPECT_FALSE(r.Reserved());
    EXPECT_TRUE(r.Claim(&d, 990, 1001));
}

TEST(SharedBytes, EntriesThatShareNothingAreNeverRefused) {
    Bench b;
    ZipBuilder zb;
    zb.Add("a.txt", "aaaa");
    // Damaged: its stated size runs over b.txt's header. Its output is
    // thrown away, so the bytes stay b.txt's.
    zb.Add("long.bin", "llll").patchCentral = [](test::CentralHeader& cd) { cd.compSize = 200; };
    zb.Add("b.txt", "bbbb");
    zb.Add("empty.txt", "");
    zb.Add("dir/", "").externalAttr = 0x10;
    b.OpenFile(zb);
    b.RecordFailures({fxaRetry, fxaIgnore});
    b.arc.ExtractFiles(u"*.*", 10431, u"");
    // long.bin is retried once and then ignored; its failures do not stop b.txt from being
    // extracted.
    EXPECT_EQ(b.log, (std::vector<std::string>{"X long.bin 8", "X long.bin 8"}));
    EXPECT_EQ(Slurp(b.Out("b.txt")), "bbbb");
    // The same entries read again, by another batch or another kind of
    // batch, are the same entries.
    b.log.clear();
    b.arc.ExtractFiles(u"*.txt", 10431, u"");
    b.arc.TestFiles(u"*.txt", 10431, u"");
    // Later batches over the same entries, extracting or testing, report no failure.
    EXPECT_TRUE(b.log.empty());
    EXPECT_EQ(Slurp(b.Out("a.txt")), "aaaa");
}

TEST(SharedBytes, LocalHeaderInTheCentralDirectoryFails) {
    Bench b;
    ZipBuilder zb;
    zb.Add("a.txt", "aaaa");
    zb.Add("ghost.txt", "");
    zb.Build();
    const auto dirAt = static_cast<uint32_t>(zb.centralDirPos);
    // ghost.txt's local header offset is the central directory's own position, so its entry fails
    // as native 8.
    zb.Entries().back().patchCentral = [dirAt](test::CentralHeader& cd) { cd.relOffsetLH = dirAt; };
    b.OpenFile(zb);
    b.RecordFailures({});
    b.arc.TestFiles(u"*.*", 10431, u"");
    EXPECT_EQ(b.log, std::vector<std::string>{"X ghost.txt 8"});
}

} // namespace
} // namespace qv
