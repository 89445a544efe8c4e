// The progress bar of the real unfurl program: drawn when standard error is
// a terminal (a pseudo-terminal made by script(1)), never on a pipe or with
// -q.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace qv {
namespace {

using test::ZipBuilder;
using testsupport::TempDir;

struct Outcome {
    int code;
    std::string output; // standard output and error together
};

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

Outcome Shell(const std::string& command) {
    Outcome r{-1, {}};
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        r.output.append(buf, n);
    const int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Runs unfurl with its standard streams on a pseudo-terminal.
Outcome OnTerminal(const std::string& args) {
    const std::string command = std::string(QV_UNFURL_EXE) + " " + args;
    return Shell("script -qec " + Quote(command) + " /dev/null </dev/null");
}

// Runs unfurl with standard output and error on a pipe.
Outcome OnPipe(const std::string& args) {
    return Shell(std::string(QV_UNFURL_EXE) + " " + args + " 2>&1 </dev/null");
}

class UnfurlTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        ZipBuilder zb;
        // The first entry is the one the first drawing shows.
        zb.Add("docs/read me.txt", std::string(300000, 'r'), 8);
        zb.Add("docs/", "").externalAttr = 0x10;
        zb.Add("data.bin", std::string(70000, 'd'));
        test::WriteFile(dir_.Path("a.zip").string(), zb.Build());
        archive_ = Quote(dir_.Path("a.zip").string());
    }
    std::string Dest(const char* name) const { return Quote(dir_.Path(name).string()); }

    TempDir dir_{"unfurl_tty"};
    std::string archive_;
};

TEST_F(UnfurlTerminal, TheBarIsDrawnOnATerminalOnly) {
    Outcome r = OnTerminal("x -d " + Dest("tty") + " " + archive_);
    ASSERT_EQ(r.code, 0) << r.output;
    // The stored name with its "/", the share and the bytes of the total.
    EXPECT_NE(r.output.find("\r[...................."), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("docs/read me.txt"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("] 100%  361.3 KiB of 361.3 KiB"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("unfurl: 3 entries written"), std::string::npos) << r.output;

    r = OnTerminal("t " + archive_);
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("\r["), std::string::npos) << r.output;

    // -q, a pipe: the final line only.
    for (const Outcome& quiet : {OnTerminal("x -q -d " + Dest("quiet") + " " + archive_),
                                 OnPipe("x -d " + Dest("pipe") + " " + archive_)}) {
        EXPECT_EQ(quiet.code, 0);
        EXPECT_EQ(quiet.output.find('['), std::string::npos) << quiet.output;
        EXPECT_EQ(quiet.output.substr(0, 25), "unfurl: 3 entries written");
    }
    r = OnPipe("t " + archive_);
    EXPECT_EQ(r.output, "unfurl: 3 entries tested, no errors\n");
}

TEST_F(UnfurlTerminal, ExitCodesReachTheShell) {
    EXPECT_EQ(OnPipe("x -d " + Dest("out") + " " + archive_).code, 0);
    EXPECT_EQ(OnPipe("p " + archive_ + " missing.txt").code, 1);
    EXPECT_EQ(OnPipe("x --frobnicate " + archive_).code, 2);
    EXPECT_EQ(OnPipe("l " + Quote(dir_.Path("missing.zip").string())).code, 3);
    const Outcome p = OnPipe("p " + archive_ + " data.bin");
    EXPECT_EQ(p.code, 0);
    EXPECT_EQ(p.output, std::string(70000, 'd'));
}

} // namespace
} // namespace qv
