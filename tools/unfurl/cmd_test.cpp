// unfurl t ARCHIVE [MASK...]: decodes and verifies entries, writing nothing.
#include <iostream>

#include "platform/console.h"
#include "tools/unfurl/batch.h"

namespace qv::unfurl {

int RunTest(const Args& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        err << "usage: unfurl t ARCHIVE [MASK...]\n";
        return 2;
    }
    BatchRequest request;
    request.operation = poTest;
    request.archive = args[0];
    request.masks.assign(args.begin() + 1, args.end());
    request.progressBar = &err == &std::cerr && IsTerminal(stderr);
    try {
        const BatchOutcome outcome = RunBatch(request, out, err);
        if (outcome.failed > 0) {
            out << "unfurl: " << outcome.failed << " of " << outcome.finished + outcome.failed
                << " entries failed the test\n";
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
