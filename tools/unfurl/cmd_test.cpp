// unfurl t ARCHIVE [-P PASSWORD] [MASK...]: decodes and verifies entries,
// writing nothing.
#include <iostream>

#include "platform/codepage.h"
#include "platform/console.h"
#include "tools/unfurl/batch.h"

namespace qv::unfurl {

int RunTest(const Args& args, std::ostream& out, std::ostream& err) {
    const char* usage = "usage: unfurl t ARCHIVE [-P PASSWORD] [MASK...]\n";
    if (args.empty()) {
        err << usage;
        return 2;
    }
    BatchRequest request;
    request.operation = poTest;
    request.archive = args[0];
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] != u"-P") {
            request.masks.push_back(args[i]);
        } else if (i + 1 < args.size()) {
            request.password = UnicodeToAnsi(args[++i]);
        } else {
            err << usage;
            return 2;
        }
    }
    request.progressBar = &err == &std::cerr && IsTerminal(stderr);
    request.askPassword = &err == &std::cerr && IsTerminal(stdin);
    try {
        const BatchOutcome outcome = RunBatch(request, out, err);
        if (outcome.failed > 0 || outcome.skipped > 0) {
            out << "unfurl: " << outcome.failed << " of "
                << outcome.finished + outcome.failed + outcome.skipped
                << " entries failed the test";
            if (outcome.skipped > 0)
                out << ", " << outcome.skipped << " skipped";
            out << "\n";
            return 1;
        }
        out << "unfurl: " << outcome.finished << (outcome.finished == 1 ? " entry" : " entries")
            << " tested, no errors\n";
        return 0;
    } catch (const std::exception& e) {
        return ReportFailure(err, e);
    }
}

} // namespace qv::unfurl
