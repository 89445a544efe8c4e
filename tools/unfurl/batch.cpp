// The batch behind `unfurl t` and `unfurl x`.
#include "tools/unfurl/batch.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "archive/ZADirManager.h"
#include "archive/ZAErrors.h"
#include "archive/ZASelection.h"
#include "platform/console.h"
#include "platform/exceptions.h"
#include "platform/terminal_password.h"
#include "tools/unfurl/progress.h"

namespace qv::unfurl {

namespace {

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// An entry's size as the bar counts it: what the directory says, where a
// crafted Zip64 value past the signed range counts as nothing.
uint64_t BarSize(const TDirItem& item) {
    return static_cast<uint64_t>(std::max<int64_t>(item.UncompressedSize(), 0));
}

// The component with what a batch over several masks needs: the union of
// their selections is tagged and processed as one batch, so an entry two
// masks select is processed once. It follows each entry through the file
// events, which carry the names as the archive stores them.
class TBatchArchiver : public TZipArchiver {
  public:
    TBatchArchiver(ProgressBar& bar, BatchOutcome& outcome)
        : TZipArchiver(nullptr), bar_(bar), outcome_(outcome) {}

    void TagMasks(const Args& masks) {
        TZADirArray& dir = DirManager()->CDir;
        dir.ClearTags();
        TZAArchiveItem F;
        for (const UString& mask : masks)
            for (bool ok = FindFirst(mask, F, ZADefaultSearchAttr, UString()); ok; ok = FindNext(F))
                dir.ItemsPtr(F.Handle.ItemNo)->Tagged = true;
    }
    void Run(TZAProcessOperation operation) {
        CheckActive();
        CheckNotInUpdate();
        uint64_t total = 0;
        const TZADirArray& dir = DirManager()->CDir;
        for (int32_t i = 0; i < dir.Count(); ++i)
            if (dir.ItemsPtr(i)->Tagged)
                total = SaturatingAdd(total, BarSize(*dir.ItemsPtr(i)));
        bar_.Start(total);
        ProcessItems(operation, -1);
        bar_.Update(before_, true);
        // The component's own account of each entry.
        const TZABatchReport& report = LastBatch();
        outcome_.done = report.Count(TZAEntryOutcome::Done);
        outcome_.kept = report.Count(TZAEntryOutcome::Kept);
        outcome_.skipped = report.Count(TZAEntryOutcome::Skipped);
        outcome_.failed = report.Count(TZAEntryOutcome::Damaged) +
                          report.Count(TZAEntryOutcome::Failed) +
                          report.Count(TZAEntryOutcome::Cancelled);
    }

    void DoOnFileProgress(const TZAString& storedName, double progress,
                          TZAProcessOperation operation, TZAProgressPhase phase,
                          bool& cancel) override {
        TZipArchiver::DoOnFileProgress(storedName, progress, operation, phase, cancel);
        if (phase == ppStart) {
            bar_.Entry(storedName);
            current_ = SizeOfNext(storedName);
            currentItem_ = next_ - 1;
        } else if (phase == ppProcess) {
            const uint64_t inEntry = static_cast<uint64_t>(std::max<int64_t>(FProgress, 0));
            bar_.Update(SaturatingAdd(before_, std::min(inEntry, current_)));
        } else {
            before_ = SaturatingAdd(before_, current_);
            bar_.Update(before_);
        }
    }

    // The entry at work (from its start event on), or null.
    const TDirItem* CurrentItem() const {
        const TZADirArray& dir = DirManager()->CDir;
        return currentItem_ >= 0 && currentItem_ < dir.Count() ? dir.ItemsPtr(currentItem_)
                                                               : nullptr;
    }

  private:
    // The batch walks the tagged entries in directory order, so the entry
    // starting now is the next tagged one of that name (names may repeat).
    uint64_t SizeOfNext(const UString& storedName) {
        const TZADirArray& dir = DirManager()->CDir;
        for (int32_t i = next_; i < dir.Count(); ++i) {
            const TDirItem& item = *dir.ItemsPtr(i);
            if (item.Tagged && item.Name == storedName) {
                next_ = i + 1;
                return BarSize(item);
            }
        }
        return 0;
    }

    ProgressBar& bar_;
    BatchOutcome& outcome_;
    uint64_t before_ = 0;  // bytes of the entries finished
    uint64_t current_ = 0; // size of the entry at work
    int32_t next_ = 0;     // where the next entry's search begins
    int32_t currentItem_ = -1;
};

} // namespace

int RunBatch(const BatchRequest& request, BatchOutcome& outcome, std::ostream& err) {
    outcome = BatchOutcome();
    ProgressBar bar(err, request.progressBar, request.progressBar ? TerminalColumns(stderr) : 0);
    TBatchArchiver arc(bar, outcome);
    if (!OpenForReading(arc, request.archive, err))
        return ExitCannotOpen;
    if (!request.destination.empty())
        arc.SetBaseDir(request.destination);
    arc.SetDecodeAhead(!request.singleThread);
    // No handler of the tool opens a file it extracted.
    arc.SetDeferredClose(!request.singleThread && !request.closeInline);
    // Asked about every existing file, the tool knows which it kept.
    arc.Options().OverwriteMode = omPrompt;
    arc.OnConfirmOverwrite = [&](TZABaseArchiver*, const TZAString&, TZAString&, bool& confirm) {
        confirm = !request.keepExisting;
    };
    // A failed entry is reported and left out; the batch goes on.
    // An entry that cannot be decoded at all says why (its method, strong
    // encryption) after the component's message.
    arc.OnProcessFileFailure = [&](TZABaseArchiver*, const TZAString& name, TZAProcessOperation,
                                   int32_t native, int32_t, const TZAString& message,
                                   TZAAction& action) {
        bar.Clear();
        const TDirItem* item = arc.CurrentItem();
        const std::string why = native == ZA_ER_ENTRY_DAMAGED && item != nullptr
                                    ? UnsupportedText(*item)
                                    : std::string();
        err << "unfurl: " << Printable(name) << ": " << Printable(message) << why << "\n";
        action = fxaIgnore;
    };
    // An entry whose password is missing or wrong is skipped (the component
    // then leaves no file for it) and named; the terminal, when there is
    // one and no -P was given, is asked first, an empty answer skipping.
    std::set<UString> named;
    if (request.password)
        arc.SetPassword(*request.password);
    arc.OnPassword = [&](TZABaseArchiver*, const TZAString& name, std::string& password,
                         bool& skip) {
        bar.Clear();
        std::string typed;
        if (!request.password && request.askPassword &&
            ReadTerminalPassword(u"Password for " + name + u": ", typed) && !typed.empty()) {
            password = typed;
            skip = false;
            return;
        }
        skip = true;
        if (named.insert(name).second)
            err << "unfurl: " << Printable(name) << ": skipped, "
                << (password.empty() ? "no password" : "wrong password") << "\n";
    };
    outcome.rebuilt = ReportRebuilt(arc, request.archive, err);
    try {
        arc.TagMasks(request.masks.empty() ? Args{u"*.*"} : request.masks);
        arc.Run(request.operation);
    } catch (const Exception& e) {
        bar.Clear();
        return ReportFailure(err, e);
    }
    bar.Clear();
    return ExitOk;
}

} // namespace qv::unfurl
