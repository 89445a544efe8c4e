// unfurl x [-c] [-d DEST] [-n] [-o] [-P PASSWORD] [-q] [-s] ARCHIVE [MASK...]: extracts entries
// below DEST (the current folder by default), replacing existing files
// unless -n is given.
#include <iostream>

#include "platform/codepage.h"
#include "platform/console.h"
#include "tools/unfurl/batch.h"

namespace qv::unfurl {

const CommandSpec ExtractCommand = {
    "x",
    "ARCHIVE [MASK...]",
    "extract all entries, or those the masks select",
    {
        {'c', nullptr, "close each file before the next entry, not on closing threads"},
        {'d', "DEST", "extract below DEST (default: the current folder)"},
        {'n', nullptr, "never replace an existing file: keep it"},
        {'o', nullptr, "replace existing files (the default)"},
        {'P', "PASSWORD", "the password of encrypted entries (asked on a terminal otherwise)"},
        {'q', nullptr, "quiet: no progress bar"},
        {'s', nullptr, "single thread: decode no entry ahead and close no file on other threads"},
    },
    1,
    SIZE_MAX,
};

namespace {

std::string Count(int n, const char* what) {
    return std::to_string(n) + " " + what;
}

} // namespace

int RunExtract(const Args& args, std::ostream& out, std::ostream& err) {
    ParsedArgs parsed;
    if (const int code = ParseCommand(ExtractCommand, args, parsed, out, err); code >= 0)
        return code;
    BatchRequest request;
    request.operation = poExtract;
    request.archive = parsed.operands[0];
    request.masks.assign(parsed.operands.begin() + 1, parsed.operands.end());
    request.destination = parsed.Value('d');
    // The last of -n and -o given wins; neither means replace.
    request.keepExisting = parsed.Has('n') && !parsed.Has('o');
    request.singleThread = parsed.Has('s');
    request.closeInline = parsed.Has('c');
    request.progressBar = !parsed.Has('q') && &err == &std::cerr && IsTerminal(stderr);
    if (parsed.Has('P'))
        request.password = PasswordBytes(parsed.Value('P'));
    request.askPassword = &err == &std::cerr && IsTerminal(stdin);
    BatchOutcome outcome;
    if (const int code = RunBatch(request, outcome, err); code != ExitOk)
        return code;
    // What happened to each selected entry, in so many words.
    out << "unfurl: " << outcome.done << (outcome.done == 1 ? " entry" : " entries") << " written";
    if (outcome.kept > 0)
        out << ", " << Count(outcome.kept, "kept");
    if (outcome.skipped > 0)
        out << ", " << Count(outcome.skipped, "skipped");
    if (outcome.failed > 0)
        out << ", " << Count(outcome.failed, "failed");
    out << "\n";
    return outcome.failed > 0 || outcome.skipped > 0 || outcome.rebuilt ? ExitIncomplete : ExitOk;
}

} // namespace qv::unfurl
