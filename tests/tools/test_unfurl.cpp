/*
 * Tests unfurl's list command. Archives are built with ZipBuilder, written to a temporary folder
 * and passed to unfurl::RunList, and the exit code and both output streams are captured. The cases
 * cover the line layout of entries behind a program stub, errors for a missing file, a non-archive
 * and no operand, and totals of sizes near 2^64.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "archive/ZARecords.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"
#include "tools/unfurl/commands.h"

using namespace qv;
using namespace qv::test;
namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

struct Result {
    int code;
    std::string out;
    std::string err;
};

// Runs RunList on one operand and returns the code with stdout and stderr as strings.
Result List(const UString& path) {
    std::ostringstream out, err;
    const int code = unfurl::RunList({path}, out, err);
    return {code, out.str(), err.str()};
}

class UnfurlList : public ::testing::Test {
  protected:
    // Writes the bytes under name in the test's folder and returns that file's path as a UString
    // for the command.
    UString Write(const char* name, const Bytes& bytes) {
        WriteFile(dir_.Path(name).string(), bytes);
        return dir_.File(name);
    }
    TempDir dir_{"unfurl_list"};
};

} // namespace

TEST_F(UnfurlList, ListsEntriesInDirectoryOrderBehindAProgram) {
    ZipBuilder zb;
    zb.stub = "MZ" + std::string(5000, '\x90');
    auto& a = zb.Add("docs/", "");
    a.time = 0x6000;
    a.date = 0x5821;
    auto& b = zb.Add("docs/\xC3\xA9t\xC3\xA9.txt", std::string(1000, 'e'), 8);
    b.flags = ZAFlagUtf8Name;
    // DOS time packs hour<<11, minute<<5 and seconds/2, so 13, 45 and 15 read back as 13:45:30.
    b.time = (13 << 11) | (45 << 5) | 15; // 13:45:30
    // DOS date packs (year-1980)<<9, month<<5 and day: 43, 7 and 4 read back as 2023-07-04.
    b.date = ((2023 - 1980) << 9) | (7 << 5) | 4;
    zb.Add("a.bin", "abc").flags = ZAFlagEncrypted;
    const Result r = List(Write("setup.exe", zb.Build()));
    ASSERT_EQ(r.code, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> v;
    for (std::string l; std::getline(lines, l);)
        v.push_back(l);
    ASSERT_EQ(v.size(), 7u);
    EXPECT_EQ(v[2], "         0           0  Stored     00000000  2024-01-01 12:00:00  docs/");
    const std::string crc = [] {
        char buf[9];
        std::snprintf(buf, sizeof buf, "%08x", Crc32(std::string(1000, 'e')));
        return std::string(buf);
    }();
    // The expected compressed size uses the same Deflate as the builder. It is right-aligned in 12
    // columns after the 10-column uncompressed size.
    const std::string packed = std::to_string(Deflate(std::string(1000, 'e')).size());
    EXPECT_EQ(v[3], "      1000" + std::string(12 - packed.size(), ' ') + packed + "  Deflate    " +
                        crc + "  2023-07-04 13:45:30  docs/\xC3\xA9t\xC3\xA9.txt");
    // The encrypted entry shows its method with a trailing asterisk.
    EXPECT_NE(v[4].find("Stored*"), std::string::npos) << v[4];
    EXPECT_NE(v[6].find("3 entries"), std::string::npos) << v[6];
    // The uncompressed total is 0 + 1000 + 3 = 1003.
    EXPECT_EQ(v[6].substr(0, 10), "      1003");
}

TEST_F(UnfurlList, FailuresPrintTheComponentsMessage) {
    const UString missing = dir_.File("missing.zip");
    const Result r = List(missing);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "unfurl: File \"" + ToUtf8(missing) + "\" not found - Native error: 00012\n");
    EXPECT_TRUE(r.out.empty());

    // Bytes with no ZIP records give the open-failure code 3 and the component's message.
    const Result junk = List(Write("junk.exe", Bytes(3000, 'M')));
    EXPECT_EQ(junk.code, 3);
    EXPECT_EQ(junk.err, "unfurl: Invalid archive file. - Native error: 00035\n");

    std::ostringstream out, err;
    // No operand is a usage error, code 2.
    EXPECT_EQ(unfurl::RunList({}, out, err), 2);
}

TEST_F(UnfurlList, TotalsOfHugeSizesDoNotOverflow) {
    // Zip64 sizes near 2^64, as a crafted archive may claim them.
    ZipBuilder zb;
    for (const char* name : {"a", "b", "c"}) {
        auto& e = zb.Add(name, "x");
        // The Zip64 block holds only an uncompressed size of 2^64 - 16. The patch sets the central
        // field to 0xFFFFFFFF, so the block value is the one that applies.
        e.centralExtra = ExtraBytes({{0x0001, LE64(0xFFFFFFFFFFFFFFF0ull)}});
        e.patchCentral = [](test::CentralHeader& cd) { cd.unCompSize = 0xFFFFFFFF; };
    }
    const Result r = List(Write("huge.zip", zb.Build()));
    ASSERT_EQ(r.code, 0) << r.err;
    // The entry line shows the full 64-bit size next to its compressed size of 1.
    EXPECT_NE(r.out.find("\n18446744073709551600           1  Stored "), std::string::npos)
        << r.out;
    // 3 x (2^64 - 16)
    EXPECT_NE(r.out.find("\n55340232221128654800           3"), std::string::npos) << r.out;
}
