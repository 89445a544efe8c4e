// The batch behind `unfurl t` and `unfurl x`.
#include "tools/unfurl/batch.h"

#include <chrono>
#include <cstdio>
#include <set>

#include "archive/ZADirManager.h"
#include "archive/ZASelection.h"
#include "platform/terminal_password.h"

namespace qv::unfurl {

namespace {

// The component with what a batch over several masks needs: the union of
// their selections is tagged and processed as one batch, so an entry two
// masks select is processed once.
class TBatchArchiver : public TZipArchiver {
  public:
    TBatchArchiver() : TZipArchiver(nullptr) {}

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
        ProcessItems(operation, -1);
    }
    int Finished() const { return FProcessedFileNo; }
};

// One line redrawn in place: a bar, the percentage and the entry at work.
class ProgressBar {
  public:
    ProgressBar(std::ostream& err, bool enabled) : err_(err), enabled_(enabled) {}
    ~ProgressBar() { Clear(); }

    void Entry(const UString& name) { entry_ = Utf8(name); }
    void Overall(double percent, bool final) {
        if (!enabled_)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (!final && drawn_ && now - last_ < std::chrono::milliseconds(100))
            return;
        last_ = now;
        constexpr int width = 30;
        const int filled = static_cast<int>(percent / 100.0 * width + 0.5);
        std::string line = "\r[";
        for (int i = 0; i < width; ++i)
            line += i < filled ? '#' : '.';
        char pct[16];
        std::snprintf(pct, sizeof pct, "] %5.1f%%  ", percent);
        line += pct;
        std::string name = entry_;
        if (name.size() > 40)
            name = "..." + name.substr(name.size() - 37);
        line += name;
        const size_t shown = line.size();
        if (line.size() < width_)
            line += std::string(width_ - line.size(), ' ');
        width_ = shown;
        err_ << line << std::flush;
        drawn_ = true;
    }
    // Takes the bar off the line, so a message can be printed in its place.
    void Clear() {
        if (!enabled_ || !drawn_)
            return;
        err_ << "\r" << std::string(width_, ' ') << "\r" << std::flush;
        drawn_ = false;
        width_ = 0;
    }

  private:
    std::ostream& err_;
    bool enabled_;
    bool drawn_ = false;
    size_t width_ = 0;
    std::string entry_;
    std::chrono::steady_clock::time_point last_{};
};

} // namespace

BatchOutcome RunBatch(const BatchRequest& request, std::ostream&, std::ostream& err) {
    TBatchArchiver arc;
    arc.SetFileName(request.archive);
    arc.OpenArchive(fmOpenRead | fmShareDenyNone);
    arc.Options().OverwriteMode = request.overwrite;
    if (!request.destination.empty())
        arc.SetBaseDir(request.destination);

    ProgressBar bar(err, request.progressBar);
    std::set<UString> failed;
    arc.OnFileProgress = [&](TZABaseArchiver*, const TZAString& name, double, TZAProcessOperation,
                             TZAProgressPhase phase, bool&) {
        if (phase == ppStart)
            bar.Entry(name);
    };
    arc.OnOverallProgress = [&](TZABaseArchiver*, double percent, TZAProcessOperation,
                                TZAProgressPhase phase,
                                bool&) { bar.Overall(percent, phase == ppEnd); };
    // A failed entry is reported and left out; the batch goes on.
    arc.OnProcessFileFailure = [&](TZABaseArchiver*, const TZAString& name, TZAProcessOperation,
                                   int32_t, int32_t, const TZAString& message, TZAAction& action) {
        bar.Clear();
        err << "unfurl: " << Utf8(name) << ": " << Utf8(message) << "\n";
        failed.insert(name);
        action = fxaIgnore;
    };

    // An entry whose password is missing or wrong is skipped (the component
    // then leaves no file for it) and named; the terminal, when there is
    // one and no -P was given, is asked first, an empty answer skipping.
    std::set<UString> skipped;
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
        if (skipped.insert(name).second)
            err << "unfurl: " << Utf8(name) << ": skipped, "
                << (password.empty() ? "no password" : "wrong password") << "\n";
    };

    arc.TagMasks(request.masks.empty() ? Args{u"*.*"} : request.masks);
    arc.Run(request.operation);
    bar.Clear();
    const int nskipped = static_cast<int>(skipped.size());
    return {arc.Finished() - nskipped, static_cast<int>(failed.size()), nskipped};
}

} // namespace qv::unfurl
