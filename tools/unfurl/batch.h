#pragma once
// The batch behind `unfurl t` and `unfurl x`: select the entries of one or
// more masks, run the component's batch over them, report each failed entry
// with the component's own message and go on, and draw a progress bar when
// someone watches.
#include <optional>
#include <ostream>
#include <string>

#include "tools/unfurl/commands.h"

namespace qv::unfurl {

struct BatchRequest {
    TZAProcessOperation operation = poTest;
    UString archive;
    UString destination;       // empty: the current folder
    bool keepExisting = false; // an existing file is kept rather than replaced
    Args masks;                // empty: every entry
    bool progressBar = false;  // draw on err
    // -s: every entry decoded and every file closed on the calling thread.
    bool singleThread = false;
    // -c: every file closed on the calling thread (entries may still be
    // decoded ahead).
    bool closeInline = false;
    // -P: the password of the encrypted entries (ANSI code page). Without
    // it, askPassword asks on the terminal for each entry that needs one.
    std::optional<std::string> password;
    bool askPassword = false;
};

// What became of the selected entries; each is counted once.
struct BatchOutcome {
    int done = 0;    // written (extract) or verified (test)
    int kept = 0;    // an existing file was left as it was
    int skipped = 0; // left out without output, e.g. no password given
    int failed = 0;  // reported through the failure event
    // The directory was rebuilt from the local headers (said on err): the
    // archive is damaged, whatever became of the entries found.
    bool rebuilt = false;
};

// Runs the batch and returns ExitOk, or ExitCannotOpen when the archive
// cannot be opened, or ExitIncomplete when an error ends the batch; either
// failure is reported on err.
int RunBatch(const BatchRequest& request, BatchOutcome& outcome, std::ostream& err);

} // namespace qv::unfurl
