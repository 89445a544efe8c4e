// Archives in the shapes of other ZIP readers' own test archives: what
// `unfurl` lists, tests and writes from each, and its exit codes, the same
// with the work ahead on and off (-s).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "platform/filesys.h"
#include "tests/support/reader_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_util.h"
#include "tests/support/zip_builder.h"
#include "tools/unfurl/commands.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

struct Result {
    int code;
    std::string out, err;
};

// A folder in the written files is its name with "/"; "?" stands for any
// content.
using Files = std::map<std::string, std::string>;

struct Row {
    const char* name;
    test::Bytes (*archive)();
    std::vector<std::string> listed; // names as `unfurl l` shows them
    int listCode;
    Result tested;               // what `unfurl t` says
    Files written;               // and what `unfurl x` writes
    Result extracted;            // and says
    std::string listedText = ""; // a text the listing also shows
};

class UnfurlReaders : public ::testing::Test {
  protected:
    // Runs a command; DIR stands for the test's folder in what it says.
    Result Call(int (*run)(const unfurl::Args&, std::ostream&, std::ostream&),
                const unfurl::Args& args) const {
        std::ostringstream out, err;
        const int code = run(args, out, err);
        return {code, Dir(out.str()), Dir(err.str())};
    }
    std::string Dir(std::string text) const {
        const std::string folder = ToUtf8(dir_.File());
        for (size_t at; (at = text.find(folder)) != std::string::npos;)
            text.replace(at, folder.size(), "DIR");
        return text;
    }
    // Every file and folder below out/, and removes them.
    Files TakeOut() const {
        Files files;
        const fs::path out = dir_.Path("out");
        if (!fs::exists(out))
            return files;
        for (const auto& e : fs::recursive_directory_iterator(out)) {
            const std::u8string u8 = e.path().lexically_relative(out).generic_u8string();
            const std::string rel(u8.begin(), u8.end());
            if (e.is_directory()) {
                files[rel + "/"] = "";
                continue;
            }
            const test::Bytes b = testsupport::ReadFileBytes(e.path());
            files[rel] = std::string(b.begin(), b.end());
        }
        fs::remove_all(out);
        return files;
    }

    TempDir dir_{"unfurl_readers"};
};

// Names as `unfurl l` prints them, after the fixed columns.
std::vector<std::string> ListedNames(const std::string& listing) {
    constexpr size_t NameColumn = 66;
    std::vector<std::string> names;
    std::istringstream lines(listing);
    std::string line;
    int dashes = 0;
    while (std::getline(lines, line)) {
        if (line.starts_with("----------")) {
            ++dashes;
            continue;
        }
        if (dashes == 1 && line.size() > NameColumn)
            names.push_back(line.substr(NameColumn));
    }
    return names;
}

// A path below the test's folder as the component composes it.
std::string At(const std::string& rel) {
    std::string p = "DIR" + std::string(1, static_cast<char>(PathDelim)) + rel;
    for (char& c : p)
        if (c == '/' || c == '\\')
            c = static_cast<char>(PathDelim);
    return p;
}

std::string Failed(const std::string& name, const std::string& message) {
    return "unfurl: " + name + ": " + message + "\n";
}

const std::string kUnsupported =
    "Invalid size or check sum of file or unsupported compression format - Native error: 00008";

std::string SameFile(const std::string& target) {
    return "Cannot create output file. File \"" + At(target) +
           "\" was already extracted from another entry - Native error: 00069";
}

const std::string kRebuilt = "unfurl: " + At("a.zip") +
                             ": the central directory is missing or damaged (truncated "
                             "archive?); rebuilt from the local headers, 3 entries found by "
                             "scanning\n";

// Windows compares names without regard to case; the file systems of
// Linux keep "Case.txt" and "CASE.TXT" apart. ESC cannot stand in a
// Windows file name.
#ifdef _WIN32
constexpr bool kCaseBlind = true;
constexpr bool kControlCharactersInNames = false;
#else
constexpr bool kCaseBlind = false;
constexpr bool kControlCharactersInNames = true;
#endif

std::vector<Row> Rows() {
    const std::string twoTested = "unfurl: 2 entries tested, no errors\n";
    const std::string oneTested = "unfurl: 1 entry tested, no errors\n";
    const std::string twoWritten = "unfurl: 2 entries written\n";
    const std::string oneWrittenOneFailed = "unfurl: 1 entry written, 1 failed\n";
    const std::string oneOfTwoFailed = "unfurl: 1 of 2 entries failed the test\n";
    const std::string open70 =
        "unfurl: Cannot open archive file. Its central directory is encrypted - Native error: "
        "00070\n";

    // The last end record is the archive's, its comment cut short; the one
    // inside inner.zip's data is not.
    Row hidden{"hidden end record", test::HiddenEndRecordArchive, {"inner.zip", "real.txt"}, 0};
    hidden.tested = {0, twoTested, ""};
    hidden.written = {{"inner.zip", "?"}, {"real.txt", test::kRealText}};
    hidden.extracted = {0, twoWritten, ""};

    Row folder{"folder without trailing slash",
               test::FolderWithoutSlashArchive,
               {"docs", "readme.txt"},
               0};
    folder.tested = {0, twoTested, ""};
    folder.written = {{"docs/", ""}, {"readme.txt", "read me"}};
    folder.extracted = {0, twoWritten, ""};

    Row rebuilt{"rebuilt empty file and folder",
                test::RebuiltEmptyEntriesArchive,
                {"empty.txt", "folder/", "data.txt"},
                1};
    rebuilt.tested = {1, "unfurl: 3 entries found and tested, no errors in them\n", kRebuilt};
    rebuilt.written = {{"empty.txt", ""}, {"folder/", ""}, {"data.txt", "data"}};
    rebuilt.extracted = {1, "unfurl: 3 entries written\n", kRebuilt};

    const std::string strongFailed =
        Failed("secret.bin", kUnsupported + " (strong encryption is not supported)");
    Row strong{"strong encryption", test::StrongEncryptionArchive, {"secret.bin", "plain.txt"}, 0};
    strong.tested = {1, oneOfTwoFailed, strongFailed};
    strong.written = {{"plain.txt", "plain"}};
    strong.extracted = {1, oneWrittenOneFailed, strongFailed};

    Row masked{"encrypted directory", test::MaskedHeadersArchive, {}, 3};
    masked.tested = {3, "", open70};
    masked.extracted = {3, "", open70};

    // CP437's "≡≥" and "≥≡", two names once both "??".
    Row oem{"OEM names", test::OemNamesArchive, {"\u2261\u2265.txt", "\u2265\u2261.txt"}, 0};
    oem.tested = {0, twoTested, ""};
    oem.written = {{"\u2261\u2265.txt", "first"}, {"\u2265\u2261.txt", "second"}};
    oem.extracted = {0, twoWritten, ""};

    Row twice{"one file twice", test::SameFileTwiceArchive, {"same.txt", "./same.txt"}, 0};
    twice.tested = {0, twoTested, ""};
    twice.written = {{"same.txt", "first"}};
    twice.extracted = {1, oneWrittenOneFailed, Failed(".\\same.txt", SameFile("out/./same.txt"))};

    Row cased{"names that differ in case", test::CaseOnlyArchive, {"Case.txt", "CASE.TXT"}, 0};
    cased.tested = {0, twoTested, ""};
    if (kCaseBlind) {
        cased.written = {{"Case.txt", "first"}};
        cased.extracted = {1, oneWrittenOneFailed, Failed("CASE.TXT", SameFile("out/CASE.TXT"))};
    } else {
        cased.written = {{"Case.txt", "first"}, {"CASE.TXT", "second"}};
        cased.extracted = {0, twoWritten, ""};
    }

    Row size{
        "compressed size 0xFFFFFFFF", test::Size0xFFFFFFFFArchive, {"small.txt", "big.txt"}, 0};
    size.listedText = "4294967295";
    size.tested = {0, twoTested, ""};
    size.written = {{"small.txt", "small"}, {"big.txt", test::Compressible(5000, 7)}};
    size.extracted = {0, twoWritten, ""};

    Row locator{
        "locator bytes before the end record", test::LocatorBytesBeforeEndArchive, {"a.txt"}, 0};
    locator.tested = {0, oneTested, ""};
    locator.written = {{"a.txt", "just a file"}};
    locator.extracted = {0, "unfurl: 1 entry written\n", ""};

    const std::string lzmaFailed =
        Failed("packed.lzma", kUnsupported + " (method LZMA (14) is not supported)");
    Row lzma{"LZMA", test::LzmaEntryArchive, {"packed.lzma", "plain.txt"}, 0};
    lzma.tested = {1, oneOfTwoFailed, lzmaFailed};
    lzma.written = {{"plain.txt", "plain"}};
    lzma.extracted = {1, oneWrittenOneFailed, lzmaFailed};

    Row escaped{"escape in a name", test::ControlCharacterNameArchive, {"\\x1b[31mred.txt"}, 0};
    escaped.tested = {0, oneTested, ""};
    if (kControlCharactersInNames) {
        escaped.written = {{"\x1b[31mred.txt", "red"}};
        escaped.extracted = {0, "unfurl: 1 entry written\n", ""};
    } else {
        escaped.extracted = {
            1, "unfurl: 0 entries written, 1 failed\n",
            Failed("\\x1b[31mred.txt", "Cannot create file \"" + At("out/") +
                                           "\\x1b[31mred.txt\" - Native error: 00019")};
    }
    return {hidden, folder, rebuilt, strong,  masked, oem,
            twice,  cased,  size,    locator, lzma,   escaped};
}

// The contents of the files the row lets be anything, as "?".
Files Masked(Files written, const Files& expected) {
    for (auto& [name, content] : written)
        if (expected.count(name) != 0 && expected.at(name) == "?")
            content = "?";
    return written;
}

void ExpectSaid(const Result& said, const Result& expected) {
    EXPECT_EQ(said.code, expected.code);
    EXPECT_EQ(said.out, expected.out);
    EXPECT_EQ(said.err, expected.err);
}

TEST_F(UnfurlReaders, ListTestAndExtractAsOtherReadersDo) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        test::WriteFile(dir_.Path("a.zip").string(), row.archive());
        const UString archive = dir_.File("a.zip");
        const UString out = dir_.File("out");

        const Result listed = Call(unfurl::RunList, {archive});
        EXPECT_EQ(listed.code, row.listCode) << listed.err;
        EXPECT_EQ(ListedNames(listed.out), row.listed) << listed.out;
        EXPECT_NE(listed.out.find(row.listedText), std::string::npos) << listed.out;

        // The password is given: an entry no password opens must not be
        // taken for one that the wrong password failed to open.
        const Result tested = Call(unfurl::RunTest, {archive, u"-P", u"secret"});
        ExpectSaid(tested, row.tested);
        const Result extracted = Call(unfurl::RunExtract, {archive, u"-P", u"secret", u"-d", out});
        ExpectSaid(extracted, row.extracted);
        const Files written = Masked(TakeOut(), row.written);
        EXPECT_EQ(written, row.written);

        // On one thread, nothing decoded ahead: the same in every respect.
        ExpectSaid(Call(unfurl::RunTest, {archive, u"-s", u"-P", u"secret"}), tested);
        ExpectSaid(Call(unfurl::RunExtract, {archive, u"-s", u"-P", u"secret", u"-d", out}),
                   extracted);
        EXPECT_EQ(Masked(TakeOut(), row.written), written);
    }
}

} // namespace
} // namespace qv
