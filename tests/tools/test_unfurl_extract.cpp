// `unfurl t` and `unfurl x`, driven through the command library.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/support/temp_dir.h"
#include "tests/support/test_util.h"
#include "tests/support/zip_builder.h"
#include "tools/unfurl/commands.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::ZipBuilder;
using testsupport::TempDir;

struct Result {
    int code;
    std::string out, err;
};

class UnfurlBatch : public ::testing::Test {
  protected:
    // Builds zb, writes it under name in the test's folder and returns the full path.
    UString Archive(ZipBuilder& zb, const char* name = "setup.exe") {
        test::WriteFile(dir_.Path(name).string(), zb.Build());
        return U(name);
    }
    UString U(const std::string& rel) const { return dir_.File(rel); }
    // The whole file as raw bytes in a std::string.
    std::string Read(const std::string& rel) const {
        const test::Bytes b = testsupport::ReadFileBytes(dir_.Path(rel));
        return std::string(b.begin(), b.end());
    }
    bool Exists(const std::string& rel) const { return fs::exists(dir_.Path(rel)); }

    // Runs any Run* command that takes args and two streams, and captures its code and output.
    static Result Call(int (*run)(const unfurl::Args&, std::ostream&, std::ostream&),
                       const unfurl::Args& args) {
        std::ostringstream out, err;
        const int code = run(args, out, err);
        return {code, out.str(), err.str()};
    }

    TempDir dir_{"unfurl_tx"};
};

// Four entries after a 3000-byte stub: a directory, two deflated files and one stored file. Most
// tests add to it.
ZipBuilder Sample() {
    ZipBuilder zb;
    zb.stub = "MZ" + std::string(3000, '\x90');
    zb.Add("docs/", "").externalAttr = 0x10;
    zb.Add("docs/readme.txt", "read me", 8);
    zb.Add("docs/manual.html", std::string(20000, 'm'), 8);
    zb.Add("app.exe", "binary");
    return zb;
}

TEST_F(UnfurlBatch, ExtractsEverythingOrWhatTheMasksSelect) {
    ZipBuilder zb = Sample();
    const UString archive = Archive(zb);
    // The archive operand may come before -d DEST. The count of 4 includes the directory entry.
    Result r = Call(unfurl::RunExtract, {archive, u"-d", U("all")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "unfurl: 4 entries written\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Read("all/docs/readme.txt"), "read me");
    EXPECT_EQ(Read("all/docs/manual.html"), std::string(20000, 'm'));
    EXPECT_EQ(Read("all/app.exe"), "binary");

    // Two masks selecting the same entry process it once.
    r = Call(unfurl::RunExtract, {archive, u"*.txt", u"-d", U("some"), u"docs\\*"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "unfurl: 2 entries written\n");
    EXPECT_TRUE(Exists("some/docs/readme.txt"));
    EXPECT_TRUE(Exists("some/docs/manual.html"));
    EXPECT_FALSE(Exists("some/app.exe"));
}

TEST_F(UnfurlBatch, ReplacesExistingFilesUnlessToldNot) {
    ZipBuilder zb = Sample();
    const UString archive = Archive(zb);
    fs::create_directories(dir_.Path("out"));
    test::WriteFile(dir_.Path("out/app.exe").string(), {'o', 'l', 'd'});
    // '-nd' groups -n with -d, whose value is the next argument. The existing app.exe is counted
    // as kept, not written.
    Result r = Call(unfurl::RunExtract, {u"-nd", U("out"), archive});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "unfurl: 3 entries written, 1 kept\n");
    EXPECT_EQ(Read("out/app.exe"), "old");
    // The last of -n and -o wins.
    r = Call(unfurl::RunExtract, {archive, u"-n", u"-o", u"-dout-ignored", u"-d", U("out")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "unfurl: 4 entries written\n");
    EXPECT_EQ(Read("out/app.exe"), "binary");
}

TEST_F(UnfurlBatch, GoesOnPastFailedAndRefusedEntries) {
    ZipBuilder zb = Sample();
    // Flipping the low bit of the central CRC makes the check fail when the entry is extracted.
    zb.Add("bad.bin", "damaged").patchCentral = [](test::CentralHeader& cd) { cd.crc32 ^= 1; };
    // A name that climbs out of DEST is refused.
    zb.Add("../escape.txt", "out of bounds");
    zb.Add("last.txt", "still extracted");
    const UString archive = Archive(zb);

    Result r = Call(unfurl::RunExtract, {archive, u"-d", U("out")});
    // Code 1 means some entries failed but the rest were processed: 5 are the four sample entries
    // plus last.txt.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "unfurl: 5 entries written, 2 failed\n");
    // The message prefix shows the name with a backslash, while the quoted stored name keeps '/'.
    EXPECT_EQ(r.err, "unfurl: bad.bin: Invalid size or check sum of file or unsupported "
                     "compression format - Native error: 00008\n"
                     "unfurl: ..\\escape.txt: Entry \"../escape.txt\" lies outside the "
                     "destination folder - Native error: 00068\n");
    EXPECT_FALSE(Exists("out/bad.bin"));
    EXPECT_FALSE(Exists("escape.txt"));
    EXPECT_EQ(Read("out/last.txt"), "still extracted");
    // On one thread, or with each file closed before the next entry, the
    // report and the files are the same.
    for (const std::string option : {"-s", "-c"}) {
        const std::string dest = "out" + option;
        // Each option writes to its own DEST, so results from the runs cannot mix.
        const Result single = Call(unfurl::RunExtract, {archive, FromUtf8(option), u"-d", U(dest)});
        EXPECT_EQ(single.code, r.code);
        EXPECT_EQ(single.out, r.out);
        EXPECT_EQ(single.err, r.err);
        EXPECT_EQ(Read(dest + "/docs/manual.html"), Read("out/docs/manual.html"));
        EXPECT_FALSE(Exists(dest + "/bad.bin"));
    }

    // Testing covers all 7 entries. The escaping name passes, and only bad.bin fails.
    r = Call(unfurl::RunTest, {archive});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "unfurl: 1 of 7 entries failed the test\n");
    EXPECT_EQ(r.err, "unfurl: bad.bin: Invalid size or check sum of file or unsupported "
                     "compression format - Native error: 00008\n");
    // These masks leave bad.bin out, so the test ends with code 0.
    r = Call(unfurl::RunTest, {archive, u"docs\\*", u"*.exe"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "unfurl: 3 entries tested, no errors\n");
}

// An archive cut at an entry boundary has no directory: it is rebuilt from
// the local headers, the entries found are listed, tested and extracted,
// and each command says so on stderr and ends with 1, as for damage.
TEST_F(UnfurlBatch, RebuiltDirectoryIsReportedAndFails) {
    ZipBuilder zb = Sample();
    test::Bytes bytes = zb.Build();
    // Cutting at app.exe's local header drops that entry, the central directory and the end
    // record, leaving three complete entries.
    bytes.resize(static_cast<size_t>(zb.Entries()[3].localHeaderPos)); // app.exe is cut off
    test::WriteFile(dir_.Path("cut.zip").string(), bytes);
    const UString archive = U("cut.zip");
    const std::string said = "unfurl: " + ToUtf8(archive) +
                             ": the central directory is missing or damaged (truncated "
                             "archive?); rebuilt from the local headers, 3 entries found by "
                             "scanning\n";

    Result r = Call(unfurl::RunList, {archive});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, said);
    EXPECT_NE(r.out.find("3 entries"), std::string::npos) << r.out;
    r = Call(unfurl::RunTest, {archive});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, said);
    EXPECT_EQ(r.out, "unfurl: 3 entries found and tested, no errors in them\n");
    r = Call(unfurl::RunExtract, {archive, u"-d", U("out")});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, said);
    EXPECT_EQ(r.out, "unfurl: 3 entries written\n");
    EXPECT_EQ(Read("out/docs/readme.txt"), "read me");
    EXPECT_FALSE(Exists("out/app.exe"));
}

TEST_F(UnfurlBatch, UsageAndArchiveErrors) {
    EXPECT_EQ(Call(unfurl::RunTest, {}).code, 2);
    EXPECT_EQ(Call(unfurl::RunExtract, {}).code, 2);
    // -z is unknown to x, and a -d at the end has no value to take.
    Result r = Call(unfurl::RunExtract, {U("a.zip"), u"-z"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "unfurl x: unknown option '-z'");
    r = Call(unfurl::RunExtract, {U("a.zip"), u"-d"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "unfurl x: option '-d' needs DEST");

    // An archive that cannot be opened has a code of its own.
    for (auto run : {unfurl::RunTest, unfurl::RunExtract}) {
        r = Call(run, {U("missing.zip")});
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.err, "unfurl: File \"" + ToUtf8(U("missing.zip")) +
                             "\" not found - Native error: 00012\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(UnfurlBatch, PrintWritesEntriesByteForByte) {
    ZipBuilder zb = Sample();
    // The length 17 is given so the embedded NUL stays in the string; line ends and non-text bytes
    // must come out unchanged.
    const std::string binary("line\r\nzero\0\xFF\x1A end", 17);
    zb.Add("data/raw.bin", binary, 8);
    const UString archive = Archive(zb);

    // Names match regardless of case and with a backslash for '/', and the output follows argument
    // order.
    Result r = Call(unfurl::RunPrint, {archive, u"DATA\\RAW.BIN", u"app.exe"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, binary + "binary");
    EXPECT_EQ(r.err, "");

    // A name that is not there is reported; the others are still written.
    r = Call(unfurl::RunPrint, {archive, u"none.txt", u"*.exe"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "binary");
    EXPECT_EQ(r.err, "unfurl: File \"none.txt\" not found - Native error: 00015\n");

    // No NAME is a usage error (2), and a missing archive gives 3.
    EXPECT_EQ(Call(unfurl::RunPrint, {archive}).code, 2);
    EXPECT_EQ(Call(unfurl::RunPrint, {U("missing.zip"), u"a"}).code, 3);
}

} // namespace
} // namespace qv
