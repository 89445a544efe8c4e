// IsValidArchiveFile: whether a file holds an archive whose every entry
// reads and verifies, asked without a box, a password request or a call to
// the application's handlers, and leaving the component as it was.
#include <gtest/gtest.h>

#include "archive/ZipArchiver.h"
#include "platform/dialogs.h"
#include "platform/streams.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace qv {
namespace {

using test::ZipBuilder;
using testsupport::TempDir;

class ValidArchive : public ::testing::Test {
  protected:
    UString Write(const char* name, const test::Bytes& bytes) {
        test::WriteFile(dir_.Path(name).string(), bytes);
        return dir_.File(name);
    }
    // Asks about Path with settings the check must leave as they are.
    bool Check(const UString& path) {
        arc_.SetFileName(path);
        arc_.SetSpanningMode(smSpanning);
        arc_.SetOpenCorruptedArchives(false);
        const bool valid = arc_.IsValidArchiveFile();
        EXPECT_FALSE(arc_.Active());
        EXPECT_EQ(arc_.SpanningMode(), smSpanning);
        EXPECT_FALSE(arc_.OpenCorruptedArchives());
        arc_.SetSpanningMode(smNone);
        return valid;
    }

    TempDir dir_{"valid"};
    TZipArchiver arc_{nullptr};
};

TEST_F(ValidArchive, IntactArchivesPass) {
    ZipBuilder zb;
    zb.stub = "MZ" + std::string(2000, '\x90');
    zb.Add("a.txt", test::Compressible(5000, 5), 8);
    zb.Add("dir/", "").externalAttr = 0x10;
    EXPECT_TRUE(Check(Write("setup.exe", zb.Build())));
}

// The check is a question: whatever it meets, it shows no box, asks for no
// password and calls none of the application's handlers (which it gives
// back), and it says yes only when every entry was read and verified.
TEST_F(ValidArchive, AnythingLessThanEveryEntryVerifiedIsNoWithoutAsking) {
    int handlerCalls = 0;
    arc_.OnProcessFileFailure = [&](TZABaseArchiver*, const TZAString&, TZAProcessOperation,
                                    int32_t, int32_t, const TZAString&,
                                    TZAAction& action) { ++handlerCalls, action = fxaIgnore; };
    arc_.OnPassword = [&](TZABaseArchiver*, const TZAString&, std::string&, bool& skip) {
        ++handlerCalls, skip = true;
    };
    ScriptedDialogs dialogs;
    const ScopedDialogs scoped(dialogs);

    auto intact = [] {
        ZipBuilder zb;
        zb.Add("a.txt", "alpha");
        zb.Add("b.txt", test::Compressible(3000, 5), 8);
        zb.Add("c.txt", "gamma");
        return zb;
    };
    auto cut = [](test::Bytes b, int64_t at) {
        b.resize(static_cast<size_t>(at));
        return b;
    };
    ZipBuilder damaged = intact();
    damaged.Entries()[1].rawData = std::string(40, 'x');
    ZipBuilder noDirectory = intact();
    noDirectory.writeCentral = false;
    noDirectory.writeEnd = false;
    ZipBuilder boundary = intact();
    const test::Bytes whole = boundary.Build();
    ZipBuilder encrypted = intact();
    encrypted.Entries()[2].flags = 1;
    encrypted.Entries()[2].rawData = std::string(12, '\x5A') + "gamma";
    const struct {
        const char* name;
        test::Bytes bytes;
        std::string password;
    } cases[] = {
        {"a damaged entry", damaged.Build(), ""},
        {"no directory (rebuilt from the local headers)", noDirectory.Build(), ""},
        {"cut at an entry boundary", cut(whole, boundary.Entries()[2].localHeaderPos), ""},
        {"cut inside the directory", cut(whole, boundary.centralDirPos + 10), ""},
        {"an encrypted entry, no password", encrypted.Build(), ""},
        {"an encrypted entry, a wrong password", encrypted.Build(), "wrong"},
        {"junk", test::Bytes(5000, 'j'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        arc_.SetPassword(c.password);
        EXPECT_FALSE(Check(Write("case.zip", c.bytes)));
    }
    EXPECT_FALSE(Check(dir_.File("missing.zip")));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(dialogs.asked.empty());
    EXPECT_EQ(handlerCalls, 0);
    ASSERT_TRUE(arc_.OnProcessFileFailure && arc_.OnPassword) << "the handlers are given back";
}

TEST_F(ValidArchive, AnOpenComponentAnswersWithoutReading) {
    ZipBuilder zb;
    zb.Add("a", "a");
    TMemoryStream ms;
    test::Fill(ms, zb.Build());
    arc_.OpenArchive(ms, false);
    arc_.SetFileName(dir_.File("missing.zip"));
    EXPECT_TRUE(arc_.IsValidArchiveFile());
    EXPECT_TRUE(arc_.Active());
    arc_.CloseArchive(); // before the stream goes
}

} // namespace
} // namespace qv
