// The batch operations of the reading side and the loop behind them:
// ExtractFiles, TestFiles, FileCount and ProcessItems with its events,
// confirmation, failure protocol and cancellation.
#include <algorithm>
#include <memory>

#include "archive/ZADecodeAhead.h"
#include "archive/ZADecompress.h"
#include "archive/ZADirManager.h"
#include "archive/ZAErrors.h"
#include "archive/ZAPaths.h"
#include "archive/ZASelection.h"
#include "archive/ZipArchiver.h"
#include "platform/filesys.h"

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

} // namespace

void TZABaseArchiver::ExtractFiles() {
    CheckActive();
    CheckNotInUpdate();
    TagFilesByProperties();
    ProcessItems(poExtract, -1);
}

void TZABaseArchiver::ExtractFiles(const UString& fileMask, int32_t searchAttr,
                                   const UString& exclusionMask) {
    CheckActive();
    CheckNotInUpdate();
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
    TagFilesByProperties();
    ProcessItems(poTest, -1);
}

void TZABaseArchiver::TestFiles(const UString& fileMask, int32_t searchAttr,
                                const UString& exclusionMask) {
    CheckActive();
    CheckNotInUpdate();
    TagFilesByMask(fileMask, searchAttr, exclusionMask);
    ProcessItems(poTest, -1);
}

int32_t TZABaseArchiver::FileCount() {
    CheckActive();
    const TZARecurseSetting recurse(FOptions, true);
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

void TZABaseArchiver::TestItem(int32_t index, const UString&) {
    if (DMHandle->CDir.ItemsPtr(index)->IsFolder())
        return;
    TNullStream discard;
    ExtractItemToStream(index, discard, 0, 0);
}

TZABaseArchiver::TBatchState TZABaseArchiver::SaveBatchState() const {
    TBatchState st;
    st.Saved = true;
    st.ProcessedFileNo = FProcessedFileNo;
    st.ProcessedFileCount = FProcessedFileCount;
    st.ProgressCancel = FProgressCancel;
    st.ProgressEnabled = FProgressEnabled;
    st.SkipFile = FSkipFile;
    st.Progress = FProgress;
    st.ProgressMax = FProgressMax;
    if (DMHandle) {
        const TZADirArray& dir = DMHandle->CDir;
        st.Tags.resize(static_cast<size_t>(dir.Count()));
        for (int32_t i = 0; i < dir.Count(); ++i)
            st.Tags[static_cast<size_t>(i)] = dir.ItemsPtr(i)->Tagged;
    }
    return st;
}

void TZABaseArchiver::RestoreBatchState(const TBatchState& st) {
    FProcessedFileNo = st.ProcessedFileNo;
    FProcessedFileCount = st.ProcessedFileCount;
    FProgressCancel = st.ProgressCancel;
    FProgressEnabled = st.ProgressEnabled;
    FSkipFile = st.SkipFile;
    FProgress = st.Progress;
    FProgressMax = st.ProgressMax;
    if (DMHandle) {
        TZADirArray& dir = DMHandle->CDir;
        const int32_t n = std::min(dir.Count(), static_cast<int32_t>(st.Tags.size()));
        for (int32_t i = 0; i < n; ++i)
            dir.ItemsPtr(i)->Tagged = st.Tags[static_cast<size_t>(i)];
    }
}

void TZABaseArchiver::ProcessItems(TZAProcessOperation operation, int32_t index) {
    const std::lock_guard<std::recursive_mutex> lock(ArchiverLock);
    // A batch started from an event of a running one (on this component)
    // gives the outer batch back its counters, flags and tags as they were.
    const TBatchState outer = FBusyCount > 0 ? SaveBatchState() : TBatchState{};
    struct OuterRestore {
        TZABaseArchiver& a;
        const TBatchState& state;
        ~OuterRestore() {
            if (state.Saved)
                a.RestoreBatchState(state);
        }
    } const restore{*this, outer};
    const TBusyScope busy(*this);

    // The decoding buffers live for the batch; a batch started from inside
    // an event handler of this one shares them.
    const bool ownsWork = !FExtractWork;
    if (ownsWork)
        FExtractWork = std::make_shared<TZAExtractWork>();
    struct WorkRelease {
        TZABaseArchiver& a;
        bool owns;
        ~WorkRelease() {
            if (owns)
                a.FExtractWork.reset();
        }
    } const release{*this, ownsWork};

    FProcessedFileNo = 0;
    FProcessedFileCount = 0;
    FProgressCancel = false;
    FProgressEnabled = true;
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
    const bool progress = RaisesProgress(operation);
    if (progress)
        DoOnOverallProgress(0.0, operation, ppStart, FProgressCancel);
    if (FProgressCancel)
        return; // cancelled at the start: no end event either

    // Worker threads decode the next small entries while this loop delivers
    // one (ZADecodeAhead.h); they are joined when the batch ends, however it
    // ends. A batch started from an event of this one discards their work.
    const TZADecodeAheadScope ahead(*this, operation, index);

    int32_t i = index == -1 ? 0 : index;
    // A handler may close the archive under the loop; the batch then ends.
    while (DMHandle && i >= 0 && i < DMHandle->CDir.Count()) {
        TDirItem* item = DMHandle->CDir.ItemsPtr(i);
        if (!item->Tagged) {
            ++i;
            if (index != -1)
                break;
            continue;
        }
        item->Operation = operation;
        ahead.Advance(i);
        if (ProcessItem(operation, i) == fxaAbort || FProgressCancel)
            break;
        ++i;
        if (index != -1)
            break;
    }

    if (progress)
        KeepingCancel(FProgressCancel,
                      [&] { DoOnOverallProgress(100.0, operation, ppEnd, FProgressCancel); });
}

TZAAction TZABaseArchiver::ProcessItem(TZAProcessOperation operation, int32_t index) {
    const bool progress = RaisesProgress(operation);
    TZAAction action = fxaIgnore;
    do {
        action = fxaIgnore;
        // Read for every attempt: the handlers of the one before may have
        // reloaded the directory.
        const UString storedName = DMHandle->CDir.ItemsPtr(index)->Name;
        const UString name = ZABackslashed(storedName);
        try {
            bool confirm = true;
            DoOnConfirmProcessFile(name, operation, confirm);
            if (!confirm)
                break; // refused: no event, not counted
            const UString destDir = BaseFolder();
            if (progress)
                DoOnFileProgress(storedName, 0.0, operation, ppStart, FProgressCancel);
            if (FProgressCancel)
                break;
            if (operation == poExtract)
                ExtractItemToFile(index, name, destDir);
            else if (operation == poTest)
                TestItem(index, name);
            if (progress)
                KeepingCancel(FProgressCancel, [&] {
                    DoOnFileProgress(storedName, 100.0, operation, ppEnd, FProgressCancel);
                });
            if (FProgressCancel)
                break;
            ++FProcessedFileNo;
        } catch (const EZAException& e) {
            DoOnProcessFileFailure(name, operation, e.NativeError, e.ErrorCode, e.Message(),
                                   action);
        }
        // A handler closed the archive or reloaded it with fewer entries:
        // there is nothing left to try again.
    } while (action == fxaRetry && DMHandle && index < DMHandle->CDir.Count());
    return action;
}

} // namespace qv
