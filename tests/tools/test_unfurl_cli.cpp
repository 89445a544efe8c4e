// The command line of unfurl as a whole (help, version, options) and the
// progress bar's line.
#include <gtest/gtest.h>

#include <sstream>

#include "tools/unfurl/commands.h"
#include "tools/unfurl/progress.h"

namespace qv::unfurl {
namespace {

struct Result {
    int code;
    std::string out, err;
};

// Runs the whole command line through RunUnfurl with string streams in place of stdout and stderr.
Result Unfurl(const Args& args) {
    std::ostringstream out, err;
    const int code = RunUnfurl(args, out, err);
    return {code, out.str(), err.str()};
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(UnfurlCommandLine, HelpVersionAndMistakes) {
    // Both help spellings exit 0 and print a usage line for each command plus the exit-code
    // legend.
    for (const char16_t* help : {u"-h", u"--help"}) {
        const Result r = Unfurl({help});
        EXPECT_EQ(r.code, 0);
        for (const char* part : {"unfurl l ARCHIVE", "unfurl t ARCHIVE [MASK...]",
                                 "unfurl x ARCHIVE [MASK...]", "unfurl p ARCHIVE NAME...",
                                 "exit codes: 0 all done, 1 some entry failed or was skipped, 2 "
                                 "usage error,\n            3 the archive cannot be opened"})
            EXPECT_TRUE(Has(r.out, part)) << part << "\n" << r.out;
    }
    EXPECT_EQ(Unfurl({u"--version"}).out, "unfurl 1.4.0.0 (archive component 6.97)\n");

    // Each bad command line must exit 2 and leave stdout empty. Only the first stderr line is
    // compared, and only up to firstLine's length, so usage text may follow it.
    struct Case {
        Args args;
        const char* firstLine;
    };
    for (const Case& c :
         {Case{{}, "usage: unfurl COMMAND"}, Case{{u"z", u"a.zip"}, "unfurl: unknown command 'z'"},
          Case{{u"--verbose"}, "unfurl: unknown option '--verbose'"},
          Case{{u"t", u"-x", u"a.zip"}, "unfurl t: unknown option '-x'"},
          Case{{u"x", u"a.zip", u"--overwrite"}, "unfurl x: unknown option '--overwrite'"},
          Case{{u"l", u"a.zip", u"b.zip"}, "unfurl l: too many operands"},
          Case{{u"p", u"a.zip"}, "unfurl p: missing ARCHIVE NAME..."}}) {
        const Result r = Unfurl(c.args);
        EXPECT_EQ(r.code, 2) << c.firstLine;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')).substr(0, std::string(c.firstLine).size()),
                  c.firstLine);
        EXPECT_EQ(r.out, "");
    }
}

TEST(UnfurlCommandLine, EveryCommandsUsageNamesItsOptions) {
    struct Case {
        const char* letter;
        std::vector<const char*> parts;
    };
    // Placing -h after a command letter prints that command's usage and option lines on stdout
    // with code 0. Every command also lists -h, --help.
    for (const Case& c :
         {Case{"l", {"usage: unfurl l ARCHIVE\n"}},
          Case{"t",
               {"usage: unfurl t [-P PASSWORD] [-q] [-s] ARCHIVE [MASK...]\n", "  -P PASSWORD ",
                "  -q ", "  -s "}},
          Case{"x",
               {"usage: unfurl x [-c] [-d DEST] [-n] [-o] [-P PASSWORD] [-q] [-s] "
                "ARCHIVE [MASK...]\n",
                "  -c ", "  -d DEST ", "  -n ", "  -o ", "  -P PASSWORD ", "  -q ", "  -s "}},
          Case{"p", {"usage: unfurl p ARCHIVE NAME...\n"}}}) {
        const Result r = Unfurl({FromUtf8(c.letter), u"-h"});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
        for (const char* part : c.parts)
            EXPECT_TRUE(Has(r.out, part)) << part << "\n" << r.out;
        EXPECT_TRUE(Has(r.out, "  -h, --help ")) << r.out;
    }
}

// In this spec only 'd' takes a value. Flags can be grouped, a value may be glued to its letter or
// taken from the next argument, and options may follow operands. After '--', everything is an
// operand, including '-n' and a lone '-'.
TEST(UnfurlCommandLine, OptionsGroupTakeValuesAndEndAtDoubleDash) {
    const CommandSpec spec = {"x", "ARCHIVE [MASK...]",
                              "",  {{'d', "DEST", ""}, {'n', nullptr, ""}, {'q', nullptr, ""}},
                              1,   SIZE_MAX};
    std::ostringstream err;
    ParsedArgs p;
    ASSERT_EQ(ParseArgs(spec, {u"-nq", u"a.zip", u"-dout", u"--", u"-n", u"-"}, p, err),
              ParseResult::Run);
    EXPECT_TRUE(p.Has('n'));
    EXPECT_TRUE(p.Has('q'));
    EXPECT_EQ(p.Value('d'), u"out");
    EXPECT_EQ(p.operands, (Args{u"a.zip", u"-n", u"-"}));
    // '-qd' ends with the value letter, so the next argument 'x y' becomes DEST. 'n' from the
    // first call is gone, so p starts fresh on each parse.
    ASSERT_EQ(ParseArgs(spec, {u"-qd", u"x y", u"a.zip"}, p, err), ParseResult::Run);
    EXPECT_EQ(p.Value('d'), u"x y");
    EXPECT_FALSE(p.Has('n'));
    // An 'h' inside a group makes ParseArgs return Help, and none of these calls writes to err.
    EXPECT_EQ(ParseArgs(spec, {u"a.zip", u"-qh"}, p, err), ParseResult::Help);
    EXPECT_EQ(err.str(), "");
}

// ------------------------------------------------------------- progress bar

TEST(UnfurlProgressBar, ShowsBytesRateTimeLeftAndTheStoredName) {
    // Below 1024 the value is plain bytes; above, binary units with one decimal: 1536 is 1.5 KiB,
    // and UINT64_MAX shows as 16.0 EiB.
    EXPECT_EQ(ByteText(1023), "1023 B");
    EXPECT_EQ(ByteText(1536), "1.5 KiB");
    EXPECT_EQ(ByteText(10u << 20), "10.0 MiB");
    EXPECT_EQ(ByteText(UINT64_MAX), "16.0 EiB");
    // 7.2 s shows as 0:07, and 3723 s (1 h 2 min 3 s) as 1:02:03; 1e9 s shows as --:--.
    EXPECT_EQ(DurationText(7.2), "0:07");
    EXPECT_EQ(DurationText(3723), "1:02:03");
    EXPECT_EQ(DurationText(1e9), "--:--");

    double now = 100;
    std::ostringstream err;
    // The bar writes to err, is on, uses width 100 and reads time from a callback, so the test
    // moves the clock by hand.
    ProgressBar bar(err, true, 100, [&] { return now; });
    bar.Start(10u << 20);
    bar.Entry(u"docs/readme.txt");
    // The first update draws at once; with no time elapsed, no rate or time left is shown.
    bar.Update(0);
    EXPECT_EQ(err.str(), "\r[....................]   0%  0 B of 10.0 MiB  docs/readme.txt");

    // Redrawn at most a few times a second; the final state always.
    err.str("");
    // 0.1 s after the last draw is too soon, so nothing is written.
    now = 100.1;
    bar.Update(1u << 20);
    EXPECT_EQ(err.str(), "");
    now = 102;
    // At 2 s with 4 MiB done the rate is 2.0 MiB/s, and 6 MiB left takes 3 s, shown as 0:03. 40%
    // fills 8 of the 20 cells.
    bar.Update(4u << 20);
    EXPECT_EQ(err.str(), "\r[########............]  40%  4.0 MiB of 10.0 MiB  2.0 MiB/s  0:03 "
                         "left  docs/readme.txt");
    err.str("");
    now = 102.01;
    // true forces the draw even though only 0.01 s passed.
    bar.Update(10u << 20, true);
    EXPECT_TRUE(Has(err.str(), "] 100%  10.0 MiB of 10.0 MiB")) << err.str();

    // Taken off the line: blanks over everything it drew.
    err.str("");
    // The longest line drawn: 10 MiB in 2.01 s rounds to 5.0 MiB/s.
    const size_t width =
        std::string("[####################] 100%  10.0 MiB of 10.0 MiB  5.0 MiB/s  "
                    "0:00 left  docs/readme.txt")
            .size();
    bar.Clear();
    EXPECT_EQ(err.str(), "\r" + std::string(width, ' ') + "\r");
}

TEST(UnfurlProgressBar, FitsTheTerminalAndStaysQuietWhenOff) {
    double now = 0;
    std::ostringstream err;
    // Width 60 is too narrow for the full name, so it must be shortened.
    ProgressBar bar(err, true, 60, [&] { return now; });
    bar.Start(100);
    // Two bytes a character: the cut must not land inside one.
    std::string name;
    for (int i = 0; i < 20; ++i)
        name += "\xC3\xA9";
    bar.Entry(FromUtf8(name + ".txt"));
    bar.Update(50);
    const std::string line = err.str();
    // The name is cut from the front and replaced by '...', keeping its end.
    const std::string head = "\r[##########..........]  50%  50 B of 100 B  ...";
    ASSERT_EQ(line.substr(0, head.size()), head);
    const std::string tail = line.substr(head.size());
    // An even tail length shows the cut fell between the two-byte sequences.
    EXPECT_EQ(tail.size() % 2, 0u) << tail;
    EXPECT_EQ(tail.substr(0, 2), "\xC3\xA9");
    EXPECT_EQ(tail.substr(tail.size() - 4), ".txt");
    // Without the leading '\r', the line is at most 59 bytes, one less than the width.
    EXPECT_LE(line.size() - 1, 59u);

    std::ostringstream quiet;
    // A bar made with false writes nothing for Start, a forced Update or Clear.
    ProgressBar off(quiet, false, 80, [&] { return now; });
    off.Start(100);
    off.Update(50, true);
    off.Clear();
    EXPECT_EQ(quiet.str(), "");
}

} // namespace
} // namespace qv::unfurl
