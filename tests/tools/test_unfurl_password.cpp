// `unfurl t` and `unfurl x` on encrypted entries: -P opens them; a missing
// or wrong password skips the entry, names it on stderr, leaves no file and
// makes the exit code non-zero.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/crypto_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_util.h"
#include "tools/unfurl/commands.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testsupport::CryptoFixture;
using testsupport::kFixturePassword;
using testsupport::ReadFileText;

// Exit code and both output streams of one command run, kept so each test can compare them whole.
struct Result {
    int code;
    std::string out, err;
};

// Runs a command entry point such as RunExtract or RunTest against in-memory streams instead of
// the console, so its messages come back as strings.
Result Call(int (*run)(const unfurl::Args&, std::ostream&, std::ostream&),
            const unfurl::Args& args) {
    std::ostringstream out, err;
    const int code = run(args, out, err);
    return {code, out.str(), err.str()};
}

TEST(UnfurlPassword, ExtractWithTheRightPassword) {
    testsupport::TempDir dir("unfurl_pw");
    const Result r = Call(unfurl::RunExtract, {FromUtf8(CryptoFixture("7z-aes128.zip")), u"-P",
                                               FromUtf8(kFixturePassword), u"-d", dir.File()});
    // Streaming r.err on failure shows why the entry could not be opened.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "unfurl: 5 entries written\n");
    // Comparing one nested entry against its fixture source checks the decrypted bytes, not just
    // the count of five.
    EXPECT_EQ(ReadFileText(dir.Path("sub/noise.bin")),
              ReadFileText(CryptoFixture("src/sub/noise.bin")));
}

TEST(UnfurlPassword, MissingOrWrongPasswordSkipsAndFails) {
    const UString archive = FromUtf8(CryptoFixture("mixed.zip"));
    // Each case adds its own password options after the base arguments; "none" adds nothing.
    struct Case {
        const char* name;
        unfurl::Args extra;
        const char* err;
    } cases[] = {
        {"none", {}, "unfurl: sub\\text.txt: skipped, no password\n"},
        {"wrong", {u"-P", u"wrong"}, "unfurl: sub\\text.txt: skipped, wrong password\n"},
    };
    // Each case runs extract and then test on the same archive, and both commands must name the
    // skipped entry with the same stderr line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("unfurl_pw");
        // A file of the same name already there does not survive the skip.
        fs::create_directories(dir.Path("sub"));
        std::ofstream(dir.Path("sub/text.txt")) << "old";
        unfurl::Args args = {archive, u"-d", dir.File()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Result r = Call(unfurl::RunExtract, args);
        // Exit code 1 marks a partial result: the unencrypted small.txt is still written while the
        // encrypted entry is skipped.
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "unfurl: 1 entry written, 1 skipped\n");
        EXPECT_EQ(ReadFileText(dir.Path("small.txt")),
                  ReadFileText(CryptoFixture("src/small.txt")));
        EXPECT_FALSE(fs::exists(dir.Path("sub/text.txt")));

        // Test takes no -d, so args is rebuilt from the archive alone before the case's options
        // are added again.
        args = {archive};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        r = Call(unfurl::RunTest, args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "unfurl: 1 of 2 entries skipped\n");
    }
    // With the right password both entries open, so the code is 0.
    const Result ok = Call(unfurl::RunTest, {archive, u"-P", FromUtf8(kFixturePassword)});
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_EQ(ok.out, "unfurl: 2 entries tested, no errors\n");
    // -P with no value after it is an argument error, code 2, apart from the 1 for skipped
    // entries.
    EXPECT_EQ(Call(unfurl::RunTest, {archive, u"-P"}).code, 2);
}

} // namespace
} // namespace qv
