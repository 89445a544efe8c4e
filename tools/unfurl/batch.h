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
    UString destination; // empty: the current folder
    TZAOverwriteMode overwrite = omAlways;
    Args masks;               // empty: every entry
    bool progressBar = false; // draw on err
    // -P: the password of the encrypted entries (ANSI code page). Without
    // it, askPassword asks on the terminal for each entry that needs one.
    std::optional<std::string> password;
    bool askPassword = false;
};

struct BatchOutcome {
    int finished = 0; // entries done without failure
    int failed = 0;   // entries that failed (each once)
    int skipped = 0;  // encrypted entries left out for want of a password
};

// Raises the component's and the platform's errors that end a batch.
BatchOutcome RunBatch(const BatchRequest& request, std::ostream& out, std::ostream& err);

} // namespace qv::unfurl
