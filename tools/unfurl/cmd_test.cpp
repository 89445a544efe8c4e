// unfurl t [-P PASSWORD] [-q] [-s] ARCHIVE [MASK...]: decodes and verifies
// entries, writing nothing. An encrypted entry whose password is missing or
// wrong is skipped.
#include <iostream>

#include "platform/codepage.h"
#include "platform/console.h"
#include "tools/unfurl/batch.h"

namespace qv::unfurl {

// At least one operand, the archive; any further operands are masks, with no upper bound.
const CommandSpec TestCommand = {
    "t",
    "ARCHIVE [MASK...]",
    "test: decode and verify, write nothing",
    {
        {'P', "PASSWORD", "the password of encrypted entries (asked on a terminal otherwise)"},
        {'q', nullptr, "quiet: no progress bar"},
        {'s', nullptr, "single thread: decode no entry ahead on other threads"},
    },
    1,
    SIZE_MAX,
};

int RunTest(const Args& args, std::ostream& out, std::ostream& err) {
    ParsedArgs parsed;
    // A code of zero or more means help was printed or usage failed; -1 means the command is to
    // run.
    if (const int code = ParseCommand(TestCommand, args, parsed, out, err); code >= 0)
        return code;
    BatchRequest request;
    request.operation = poTest;
    request.archive = parsed.operands[0];
    request.masks.assign(parsed.operands.begin() + 1, parsed.operands.end());
    request.singleThread = parsed.Has('s');
    // The bar is drawn only when err is the real standard error and that is a terminal.
    request.progressBar = !parsed.Has('q') && &err == &std::cerr && IsTerminal(stderr);
    if (parsed.Has('P'))
        request.password = PasswordBytes(parsed.Value('P'));
    // RunBatch asks on the terminal only when no -P was given.
    request.askPassword = &err == &std::cerr && IsTerminal(stdin);
    BatchOutcome outcome;
    // RunBatch has already reported this failure on err, so no summary follows.
    if (const int code = RunBatch(request, outcome, err); code != ExitOk)
        return code;
    const int tested = outcome.done;
    // Kept entries are left out of the total; e.g. 5 tested, 1 skipped and 2 failed give 8.
    const int all = tested + outcome.skipped + outcome.failed;
    if (outcome.failed == 0 && outcome.skipped == 0) {
        out << "unfurl: " << tested << (tested == 1 ? " entry" : " entries")
            << (outcome.rebuilt ? " found and tested, no errors in them\n"
                                : " tested, no errors\n");
        // A rebuilt directory still ends incomplete, even with every entry passing.
        return outcome.rebuilt ? ExitIncomplete : ExitOk;
    }
    out << "unfurl: ";
    if (outcome.failed > 0)
        out << outcome.failed << " of " << all << (all == 1 ? " entry" : " entries")
            << " failed the test";
    // With the numbers above, this prints "2 of 8 entries failed the test, 1 skipped".
    if (outcome.failed > 0 && outcome.skipped > 0)
        out << ", " << outcome.skipped << " skipped";
    else if (outcome.skipped > 0)
        out << outcome.skipped << " of " << all << (all == 1 ? " entry" : " entries") << " skipped";
    out << "\n";
    return ExitIncomplete;
}

} // namespace qv::unfurl
