// unfurl x ARCHIVE [-d DEST] [-n] [-P PASSWORD] [MASK...]: extracts entries
// below DEST (the current folder by default), replacing existing files
// unless -n is given.
#include <iostream>

#include "platform/codepage.h"
#include "platform/console.h"
#include "tools/unfurl/batch.h"

namespace qv::unfurl {

int RunExtract(const Args& args, std::ostream& out, std::ostream& err) {
    const char* usage = "usage: unfurl x ARCHIVE [-d DEST] [-n] [-P PASSWORD] [MASK...]\n";
    if (args.empty()) {
        err << usage;
        return 2;
    }
    BatchRequest request;
    request.operation = poExtract;
    request.archive = args[0];
    bool optionsDone = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const UString& a = args[i];
        if (optionsDone || a.empty() || a[0] != u'-') {
            request.masks.push_back(a);
        } else if (a == u"--") {
            optionsDone = true;
        } else if (a == u"-d" && i + 1 < args.size()) {
            request.destination = args[++i];
        } else if (a == u"-n") {
            request.overwrite = omNever;
        } else if (a == u"-o") {
            request.overwrite = omAlways;
        } else if (a == u"-P" && i + 1 < args.size()) {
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
        out << "unfurl: " << outcome.finished << (outcome.finished == 1 ? " entry" : " entries")
            << " extracted";
        if (outcome.skipped > 0)
            out << ", " << outcome.skipped << " skipped";
        if (outcome.failed > 0) {
            out << ", " << outcome.failed << " failed\n";
            return 1;
        }
        if (outcome.skipped > 0) {
            out << "\n";
            return 1;
        }
        out << "\n";
        return 0;
    } catch (const std::exception& e) {
        return ReportFailure(err, e);
    }
}

} // namespace qv::unfurl
