#pragma once
// What a batch (ExtractFiles, TestFiles) did: the one account of each entry
// it took up and of how the batch itself ended, kept by the component after
// the batch returns. Callers that must know whether everything happened (the
// installer, IsValidArchiveFile, unfurl's counts) read this, not the flags
// and counters the loop works with.
#include <cstdint>
#include <vector>

#include "archive/ZATypes.h"

namespace qv {

// What became of one entry. Each step of an entry's extraction or test
// returns it to the step that called it, and the batch's report keeps the
// last one of each entry. The event handlers answer through the component's
// flags (their Cancel and SkipFile out-parameters), but only the step that
// raised the event reads the answer: from there on it travels as this value.
// The steps that decode (ExtractItemToStream and below) return only Done,
// Damaged, Cancelled and Skipped: they raise their failures, and know
// nothing of files on disk.
//  Done: written (extract) or decoded and verified (test); a folder entry
//        made or passed. For a range of an entry: the range was delivered.
//  Damaged: its data failed a check. Inside the extraction, whether that
//        raises native 8 or keeps the output is ExtractCorruptedFiles' to
//        say; in the report, the entry failed with native 8 or 55, or was
//        kept damaged, and the failure handler answered.
//  Failed: any other error of the component for it (a file or folder that
//        could not be made, a full disk, a refused name); the handler
//        answered. Set by the batch from the error raised.
//  Cancelled: a handler cancelled while it was at work, the disk-full
//        handler among them.
//  Skipped: left out without output: refused by the confirmation event, or
//        a password request answered with "skip".
//  Kept: an existing file was left as it was (overwrite policy, read-only).
enum class TZAEntryOutcome : uint8_t { Done, Damaged, Failed, Cancelled, Skipped, Kept };

// How the batch ended.
//  Completed: every selected entry was taken up (each has its outcome).
//  Aborted: the failure handler answered Abort; later entries were not taken up.
//  Cancelled: a handler cancelled; later entries were not taken up.
//  Excepted: an exception that is not the component's ended it; it reached
//        the caller.
//  Running: the batch has not ended. Only the report a batch builds as it
//        goes holds it; LastBatch never does.
enum class TZABatchEnd : uint8_t { Completed, Aborted, Cancelled, Excepted, Running };

struct TZAEntryReport {
    int32_t Index = -1; // in the directory
    TZAEntryOutcome Outcome = TZAEntryOutcome::Done;
    int32_t NativeError = 0; // of the last failure (Damaged, Failed)
};

struct TZABatchReport {
    TZAProcessOperation Operation = poExtract;
    TZABatchEnd End = TZABatchEnd::Completed;
    int32_t Selected = 0; // entries the batch was given
    // The entries taken up, in the order they were; an entry tried again
    // after Retry appears once, with its last outcome.
    std::vector<TZAEntryReport> Entries;

    int32_t Count(TZAEntryOutcome outcome) const;
    // Every selected entry was taken up and came out Done.
    bool AllDone() const;
};

} // namespace qv
