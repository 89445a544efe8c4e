// The batch operations of the reading side and the loop behind them:
// ExtractFiles, TestFiles, FileCount and ProcessItems with its events,
// confirmation, failure protocol and cancellation, and the account of what
// each batch did (ZAProcess.h).
#include "archive/ZAProcess.h"

#include <algorithm>
#include <memory>

#include "archive/ZAClosing.h"
#include "archive/ZADecodeAhead.h"
#include "archive/ZADecompress.h"
#include "archive/ZADirManager.h"
#include "archive/ZAErrors.h"
#include "archive/ZAJournal.h"
#include "archive/ZAPaths.h"
#include "archive/ZASelection.h"
#include "archive/ZipArchiver.h"
#include "platform/assert.h"
#include "platform/filesys.h"
#include "platform/scope_exit.h"

namespace qv {

std::recursive_mutex ArchiverLock;

namespace {

bool RaisesProgress(TZAProcessOperation op) {
    return op == poExtract || op == poTest;
}

// Calls a dispatcher that takes the cancel flag by reference. A dispatcher
// without a handler answers "not cancelled", and a handler may answer so
// too; either would undo a cancel the entry or the batch has already met, so
// a cancel raised before the call stands after it.
template <typename Dispatch> void KeepingCancel(bool& cancel, Dispatch&& dispatch) {
    const bool cancelled = cancel;
    dispatch();
    cancel = cancel || cancelled;
}

// Native numbers that say the entry's data itself is bad, not the place
// it was to go.
bool IsDamage(int32_t nativeError) {
    return nativeError == ZA_ER_ENTRY_DAMAGED || nativeError == ZA_ER_DEFLATE64;
}

} // namespace

int32_t TZABatchReport::Count(TZAEntryOutcome outcome) const {
    return static_cast<int32_t>(
        std::count_if(Entries.begin(), Entries.end(),
                      [&](const TZAEntryReport& e) { return e.Outcome == outcome; }));
}

bool TZABatchReport::AllDone() const {
    return End == TZABatchEnd::Completed && static_cast<int32_t>(Entries.size()) == Selected &&
           Count(TZAEntryOutcome::Done) == Selected;
}

bool TZABaseArchiver::DirectoryRebuilt() const {
    return DMHandle && DMHandle->Rebuilt;
}

int32_t TZABaseArchiver::RebuiltEntryCount() const {
    return DirectoryRebuilt() ? DMHandle->CDir.Count() : 0;
}

void TZABaseArchiver::ExtractFiles() {
    CheckActive();
    CheckNotInUpdate();
    const TRunningBatchKept running(*this, false);
    TagFilesByProperties();
    ProcessItems(poExtract, -1);
}

void TZABaseArchiver::ExtractFiles(const UString& fileMask, int32_t searchAttr,
                                   const UString& exclusionMask) {
    CheckActive();
    CheckNotInUpdate();
    const TRunningBatchKept running(*this, false);
    if (FOptions.Recurse || HasWildcards(fileMask) || !exclusionMask.empty() ||
        searchAttr != ZADefaultSearchAttr) {
        TagFilesByMask(fileMask, searchAttr, exclusionMask);
        ProcessItems(poExtract, -1);
        return;
    }
    // One named entry: found by the exact lookup, tagged without clearing
    // the other tags, and processed alone. Nothing found is no error.
    TZAArchiveItem F;
    if (!FindFirst(fileMask, F, searchAttr, exclusionMask))
        return;
    DMHandle->CDir.ItemsPtr(F.Handle.ItemNo)->Tagged = true;
    ProcessItems(poExtract, F.Handle.ItemNo);
}

void TZABaseArchiver::TestFiles() {
    CheckActive();
    CheckNotInUpdate();
    const TRunningBatchKept running(*this, false);
    TagFilesByProperties();
    ProcessItems(poTest, -1);
}

void TZABaseArchiver::TestFiles(const UString& fileMask, int32_t searchAttr,
                                const UString& exclusionMask) {
    CheckActive();
    CheckNotInUpdate();
    const TRunningBatchKept running(*this, false);
    TagFilesByMask(fileMask, searchAttr, exclusionMask);
    ProcessItems(poTest, -1);
}

int32_t TZABaseArchiver::FileCount() {
    CheckActive();
    const auto recurse = SetForScope(FOptions.Recurse, true);
    // Folders are counted through a search with only the folder bit, so a
    // folder entry that is also hidden, system or a volume label is counted
    // as a file.
    int32_t folders = 0;
    TZAArchiveItem F;
    for (bool found = FindFirst(u"*.*", F, faDirectory, UString()); found; found = FindNext(F))
        if ((F.ExternalFileAttributes & faDirectory) != 0)
            ++folders;
    return DMHandle->CDir.Count() - folders;
}

TZAEntryOutcome TZABaseArchiver::TestItem(int32_t index, const UString&) {
    if (DMHandle->CDir.ItemsPtr(index)->IsFolder())
        return TZAEntryOutcome::Done;
    TNullStream discard;
    return ExtractItemToStream(index, discard, 0, 0);
}

std::vector<bool> TZABaseArchiver::EntryTags() const {
    const TZADirArray& dir = DMHandle->CDir;
    std::vector<bool> tags(static_cast<size_t>(dir.Count()));
    for (int32_t i = 0; i < dir.Count(); ++i)
        tags[static_cast<size_t>(i)] = dir.ItemsPtr(i)->Tagged;
    return tags;
}

void TZABaseArchiver::RestoreEntryTags(const std::vector<bool>& tags) {
    TZADirArray& dir = DMHandle->CDir;
    QV_ASSERT(static_cast<size_t>(dir.Count()) == tags.size());
    for (int32_t i = 0; i < dir.Count(); ++i)
        dir.ItemsPtr(i)->Tagged = tags[static_cast<size_t>(i)];
}

TZABaseArchiver::TRunningBatchKept::TRunningBatchKept(TZABaseArchiver& archiver, bool keepState)
    : FArchiver(archiver) {
    if (archiver.FBusyCount == 0)
        return;
    FTags = archiver.EntryTags();
    if (keepState)
        FState = archiver.BatchState();
}

TZABaseArchiver::TRunningBatchKept::~TRunningBatchKept() {
    if (FState)
        FArchiver.BatchState() = std::move(*FState);
    if (FTags)
        FArchiver.RestoreEntryTags(*FTags);
}

// How the batch loop and the steps under it share their state.
//
// A batch runs on the thread that called it, holds ArchiverLock from its
// first step to its last, and raises every event on that thread. Its
// archive cannot be closed, reopened or replaced while it runs: those calls
// raise native 26 from inside its events (CheckNotBusy), so the directory
// and its items stay for the whole batch, and the loop asserts that rather
// than looking for a directory that went away. Decode-ahead workers and
// closing threads touch none of the fields below: they work on what was
// copied for them (ZADecodeAhead.h, ZAClosing.h).
//
// The per-batch fields (TZABatchState) and the flags beside them, each with
// who sets it and who reads it:
//  FProgressCancel: cleared when a batch starts, and by each memory call.
//    Set by any handler it is handed to as the Cancel answer (the overall
//    and file progress events of this loop and of the block loop), and by
//    WriteOutput when a full disk is not retried; KeepingCancel keeps an
//    earlier cancel standing through an event that answers "go on". Read
//    first by the step that raised the event (the block loop returns
//    Cancelled, ProcessItem ends the entry), then by this loop, which ends
//    the batch as Cancelled, and by TakeFinishedFiles after a failure event.
//  FProgressEnabled: set when a batch starts and by each memory call
//    (ExtractToStream on, the others off); off during IsFilePasswordValid's
//    test. Read only by ReportBlockProgress: no block events when off.
//  FSkipFile: cleared when an entry's extraction starts (ExtractItemData);
//    set only by the password handler, as its SkipFile answer; read only by
//    PasswordStep right after that event, which returns Skipped.
//  FSuppressPasswordEvent: on only while IsFilePasswordValid tests an
//    entry; read only by PasswordStep, which then decrypts with a password
//    that does not open the entry instead of asking for another.
//  FProcessedFileNo, FProcessedFileCount: set when a batch starts (and by
//    ExtractToStream); ProcessItem counts an entry done, TakeFinishedFiles
//    takes back one whose file failed to close. Read by ReportBlockProgress
//    for the overall progress.
//  FProgress, FProgressMax: set by the decoding steps per entry and per
//    block; read by ReportBlockProgress (and by descendants' handlers).
//  FBatchFiles: cleared here, added to by ExtractItemToFile, a file whose
//    close failed taken out again; read by CheckNotWrittenInBatch.
// A batch started from an event of a running one on the same component
// (FBusyCount above 0) saves the whole of TZABatchState and puts it back
// when it ends by any road. The public call that started it (ExtractFiles,
// TestFiles) saves the entries' tags before it selects its own entries by
// retagging them, and puts them back too (TRunningBatchKept), so the outer
// batch goes on over its own selection. The folders the inner batch made
// (FBatchMadeFolders) are forgotten then: the outer batch cannot know what
// the inner one wrote in them. The other look-ups of the destination
// (FCheckedFolder, FJournaledFolder, FMediaDrive) are cleared when a batch
// starts, and stay as the last batch left them. The folders held open
// (FHeldFolders) are held until the outermost batch ends: an inner batch
// adds to them. A memory call
// (ZAExtractMemory.cpp) made from an event of a running batch saves
// TZABatchState the same way before it resets the progress flags and, for
// ExtractToStream, the counts, and puts it back when it ends.
//
// What became of each entry travels as a TZAEntryOutcome from the step that
// knows to the step that called it, and ends in the batch's report: the
// flags above only carry a handler's answer to the step that asked.
void TZABaseArchiver::ProcessItems(TZAProcessOperation operation, int32_t index) {
    const std::lock_guard<std::recursive_mutex> lock(ArchiverLock);
    // A batch started from an event of a running one (on this component)
    // gives the outer batch back its state; the public call that started it
    // gives back the outer batch's selection (TRunningBatchKept).
    const bool nested = FBusyCount > 0;
    const TZABatchState outerState = nested ? BatchState() : TZABatchState{};
    const TScopeExit restoreOuter([&] {
        if (!nested)
            return;
        BatchState() = outerState;
        FBatchMadeFolders.clear();
    });
    // The destination's folders stay held until the outermost batch ends,
    // after its last file is closed (the closing threads and the work ahead
    // end first, below): then the caller may move or remove them again, as
    // an undo of the installation does.
    const TScopeExit releaseFolders([this, nested] {
        if (!nested)
            FHeldFolders.Release();
    });
    const TBusyScope busy(*this);
    // Calls that would close or replace the archive are refused from here
    // on: the directory is this one until the batch ends.
    [[maybe_unused]] const TZADirManager* const directory = DMHandle.get();

    // The decoding buffers live for the batch; a batch started from inside
    // an event handler of this one shares them.
    const bool ownsBuffers = !FExtractBuffers;
    if (ownsBuffers)
        FExtractBuffers = std::make_shared<TZAExtractBuffers>();
    const TScopeExit releaseBuffers([this, ownsBuffers] {
        if (ownsBuffers)
            FExtractBuffers.reset();
    });

    // The account is built as the batch goes and becomes the component's
    // when it ends, however it ends; a batch started from an event of this
    // one leaves its own account, which this one's then replaces.
    TZABatchReport report;
    report.Operation = operation;
    report.End = TZABatchEnd::Running;
    // Still running when the account is kept: an exception that is not the
    // component's is on its way to the caller.
    const TScopeExit keepReport([this, &report] {
        if (report.End == TZABatchEnd::Running)
            report.End = TZABatchEnd::Excepted;
        FLastBatch = std::move(report);
    });

    // Every batch starts with no entry done, nothing cancelled and no file
    // written, and looks at the destination's folders afresh.
    BatchState() = TZABatchState{};
    FProgressEnabled = true;
    FCheckedFolder.clear();
    FJournaledFolder.clear();
    FBatchMadeFolders.clear();
    FMediaDrive.clear();
    {
        const TZADirArray& dir = DMHandle->CDir;
        if (index == -1) {
            for (int32_t i = 0; i < dir.Count(); ++i)
                if (dir.ItemsPtr(i)->Tagged)
                    ++FProcessedFileCount;
        } else {
            FProcessedFileCount = 1;
        }
    }
    report.Selected = FProcessedFileCount;
    const bool progress = RaisesProgress(operation);
    if (progress)
        DoOnOverallProgress(0.0, operation, ppStart, FProgressCancel);
    if (FProgressCancel) {
        report.End = TZABatchEnd::Cancelled;
        return; // cancelled at the start: no end event either
    }

    // Worker threads decode the next small entries while this loop delivers
    // one (ZADecodeAhead.h); they are joined when the batch ends, however it
    // ends. A batch started from an event of this one discards their work.
    const TZADecodeAheadScope ahead(*this, operation, index);

    // Closing threads finish the files this batch writes while it goes on
    // (ZAClosing.h); they are all closed before the batch's end event, and
    // before it returns by any road. A batch started from an event of this
    // one finds every file of this one closed, and closes its own in line.
    TZAClosingPool* const outerClosing = FClosing;
    if (outerClosing)
        outerClosing->WaitAll();
    std::unique_ptr<TZAClosingPool> closing;
    if (FDeferredClose && operation == poExtract && !outerClosing)
        closing = std::make_unique<TZAClosingPool>();
    FClosing = closing.get();
    const TScopeExit restoreClosing([this, outerClosing] { FClosing = outerClosing; });
    // What the closing threads hand back fails an entry after its end, and
    // may end the batch.
    const auto takeFinished = [&](bool wait) {
        if (!closing)
            return;
        const bool running = report.End == TZABatchEnd::Running;
        if (!TakeFinishedFiles(operation, report, wait, running) && running)
            report.End = FProgressCancel ? TZABatchEnd::Cancelled : TZABatchEnd::Aborted;
    };

    int32_t i = index == -1 ? 0 : index;
    while (i >= 0 && i < DMHandle->CDir.Count()) {
        QV_ASSERT(DMHandle.get() == directory);
        TDirItem* const item = DMHandle->CDir.ItemsPtr(i);
        if (!item->Tagged) {
            ++i;
            if (index != -1)
                break;
            continue;
        }
        takeFinished(false);
        if (report.End != TZABatchEnd::Running)
            break;
        QV_ASSERT(DMHandle.get() == directory);
        item->Operation = operation;
        ahead.Advance(i);
        report.Entries.push_back(TZAEntryReport{i, TZAEntryOutcome::Failed, 0});
        const TZAAction action = ProcessItem(operation, i, report.Entries.back());
        if (FProgressCancel) {
            report.End = TZABatchEnd::Cancelled;
            break;
        }
        if (action == fxaAbort) {
            report.End = TZABatchEnd::Aborted;
            break;
        }
        ++i;
        if (index != -1)
            break;
    }

    takeFinished(true);
    if (report.End == TZABatchEnd::Running)
        report.End = TZABatchEnd::Completed;
    if (progress)
        KeepingCancel(FProgressCancel,
                      [&] { DoOnOverallProgress(100.0, operation, ppEnd, FProgressCancel); });
}

bool TZABaseArchiver::TakeFinishedFiles(TZAProcessOperation operation, TZABatchReport& report,
                                        bool wait, bool ask) {
    bool goOn = true;
    for (;;) {
        std::vector<TZAFinishedFile> done = FClosing->Take(wait);
        if (done.empty())
            return goOn;
        for (const TZAFinishedFile& file : done) {
            if (file.Whole) {
                if (FJournal)
                    FJournal->Completed(file.Target);
                continue;
            }
            FBatchFiles.erase(file.Key);
            --FProcessedFileNo;
            // The entry's account: the last one of that entry, which a
            // Retry keeps writing to.
            const auto entry =
                std::find_if(report.Entries.rbegin(), report.Entries.rend(),
                             [&](const TZAEntryReport& e) { return e.Index == file.Index; });
            if (entry == report.Entries.rend())
                continue;
            const TZAAction action = FinishedFileFailed(operation, file, *entry, ask && goOn);
            if (action == fxaAbort || FProgressCancel)
                goOn = false;
        }
        // A Retry may have handed the entry's file over again.
        if (!wait)
            return goOn;
    }
}

TZAAction TZABaseArchiver::FinishedFileFailed(TZAProcessOperation operation,
                                              const TZAFinishedFile& file, TZAEntryReport& entry,
                                              bool ask) {
    const EZAException e(ZA_ER_CREATE_FILE, {file.Target}, this);
    entry.Outcome = TZAEntryOutcome::Failed;
    entry.NativeError = e.NativeError;
    if (!ask)
        return fxaIgnore;
    TZAAction action = fxaIgnore;
    DoOnProcessFileFailure(file.EntryName, operation, e.NativeError, e.ErrorCode, e.Message(),
                           action);
    // Writes the entry again, as a Retry answered at once would.
    if (action == fxaRetry)
        action = ProcessItem(operation, file.Index, entry);
    return action == fxaRetry ? fxaIgnore : action;
}

TZAAction TZABaseArchiver::ProcessItem(TZAProcessOperation operation, int32_t index,
                                       TZAEntryReport& report) {
    const bool progress = RaisesProgress(operation);
    TZAAction action = fxaIgnore;
    do {
        action = fxaIgnore;
        // Until the entry's step says otherwise: an exception that is not
        // the component's leaves it so.
        report.Outcome = TZAEntryOutcome::Failed;
        report.NativeError = 0;
        // The batch holds the directory: no handler can close or reload it.
        QV_ASSERT(DMHandle && index < DMHandle->CDir.Count());
        const UString storedName = DMHandle->CDir.ItemsPtr(index)->Name;
        const UString name = ZABackslashed(storedName);
        try {
            bool confirm = true;
            DoOnConfirmProcessFile(name, operation, confirm);
            if (!confirm) {
                report.Outcome = TZAEntryOutcome::Skipped;
                break; // refused: no event, not counted
            }
            const UString destDir = BaseFolder();
            if (progress)
                DoOnFileProgress(storedName, 0.0, operation, ppStart, FProgressCancel);
            if (FProgressCancel) {
                report.Outcome = TZAEntryOutcome::Cancelled;
                break;
            }
            TZAEntryOutcome outcome = TZAEntryOutcome::Done;
            if (operation == poExtract)
                outcome = ExtractItemToFile(index, name, destDir);
            else if (operation == poTest)
                outcome = TestItem(index, name);
            report.Outcome = outcome;
            if (progress)
                KeepingCancel(FProgressCancel, [&] {
                    DoOnFileProgress(storedName, 100.0, operation, ppEnd, FProgressCancel);
                });
            // A cancel at the entry's end event undoes nothing it wrote: the
            // entry keeps its outcome, and the batch ends as cancelled.
            if (FProgressCancel)
                break;
            ++FProcessedFileNo;
        } catch (const EZAException& e) {
            report.Outcome =
                IsDamage(e.NativeError) ? TZAEntryOutcome::Damaged : TZAEntryOutcome::Failed;
            report.NativeError = e.NativeError;
            DoOnProcessFileFailure(name, operation, e.NativeError, e.ErrorCode, e.Message(),
                                   action);
        }
    } while (action == fxaRetry);
    return action;
}

} // namespace qv
