// The progress bar: formatting and how often it is redrawn.
#include "tools/unfurl/progress.h"

#include "tools/unfurl/commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace qv::unfurl {

namespace {

// Redraws closer together than this would only make the line flicker.
constexpr double RedrawInterval = 0.25;
// The rate is shown once it means something.
constexpr double RateAfter = 0.5;
// Number of cells between the brackets.
constexpr int BarWidth = 20;

// A monotonic clock, so a change of the wall clock cannot bend the rate or the time left.
double SteadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// The name is only converted when the bar will be drawn.
void ProgressBar::Entry(const UString& storedName) {
    if (enabled_)
        entry_ = Printable(storedName);
}

// Below 1024 the exact count is shown. Above it, the value is divided until it is below 1024 or
// the last unit is reached. For example, 1536 gives "1.5 KiB" and 1048576 gives "1.0 MiB".
std::string ByteText(uint64_t bytes) {
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    double v = static_cast<double>(bytes) / 1024.0;
    size_t u = 0;
    while (v >= 1024.0 && u + 1 < std::size(units)) {
        v /= 1024.0;
        ++u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
    return buf;
}

std::string DurationText(double seconds) {
    // Beyond 99 hours an estimate says nothing.
    if (!(seconds >= 0) || seconds > 99 * 3600.0)
        return "--:--";
    // Rounds to the nearest second: 75.4 gives "1:15", and 3599.6 becomes 3600, giving "1:00:00".
    const auto s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

ProgressBar::ProgressBar(std::ostream& err, bool enabled, int columns, Clock clock)
    : err_(err), enabled_(enabled), columns_(columns > 0 ? static_cast<size_t>(columns) : 80),
      clock_(clock ? std::move(clock) : Clock(SteadySeconds)) {}

// Must come before Update; otherwise the elapsed time is counted from the clock's zero.
void ProgressBar::Start(uint64_t totalBytes) {
    total_ = totalBytes;
    started_ = clock_();
}

std::string ProgressBar::Line(uint64_t doneBytes, double now) const {
    // Clamping keeps the share at or below 1 and keeps total_ - done from wrapping. An empty total
    // counts as complete, giving a full bar.
    const uint64_t done = std::min(doneBytes, total_);
    const double share =
        total_ == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total_);
    // The cells are rounded but the percent is truncated, so a share of 0.999 shows 20 cells and "
    // 99%".
    const int filled = static_cast<int>(share * BarWidth + 0.5);
    std::string line = "[";
    line.append(static_cast<size_t>(filled), '#');
    line.append(static_cast<size_t>(BarWidth - filled), '.');
    char pct[16];
    std::snprintf(pct, sizeof pct, "] %3d%%  ", static_cast<int>(share * 100.0));
    line += pct;
    line += ByteText(done) + " of " + ByteText(total_);
    const double elapsed = now - started_;
    if (elapsed >= RateAfter) {
        const double rate = static_cast<double>(done) / elapsed;
        line += "  " + ByteText(static_cast<uint64_t>(rate)) + "/s";
        // A zero rate gives no time left rather than a division by zero.
        if (rate > 0)
            line += "  " + DurationText(static_cast<double>(total_ - done) / rate) + " left";
    }
    line += "  ";
    // The name takes what the terminal has left; its end says most.
    const size_t room = columns_ > line.size() + 1 ? columns_ - 1 - line.size() : 0;
    if (entry_.size() <= room)
        line += entry_;
    else if (room > 8) {
        // Cut at the start of a character, never inside one.
        size_t from = entry_.size() - (room - 3);
        // Skips UTF-8 continuation bytes (10xxxxxx), so the name may come out a little shorter
        // than room.
        while (from < entry_.size() && (static_cast<unsigned char>(entry_[from]) & 0xC0) == 0x80)
            ++from;
        line += "..." + entry_.substr(from);
    }
    return line;
}

void ProgressBar::Update(uint64_t doneBytes, bool final) {
    if (!enabled_)
        return;
    const double now = clock_();
    // The first draw and a final one always go out; others wait for the interval.
    if (!final && drawn_ && now - drawnAt_ < RedrawInterval)
        return;
    drawnAt_ = now;
    std::string line = Line(doneBytes, now);
    const size_t shown = line.size();
    // Whatever of a longer previous line is left is blanked out.
    if (shown < width_)
        line.append(width_ - shown, ' ');
    // The '\r' returns to the start of the line, and the flush is needed because no newline
    // follows.
    err_ << '\r' << line << std::flush;
    width_ = shown;
    drawn_ = true;
}

void ProgressBar::Clear() {
    if (!enabled_ || !drawn_)
        return;
    err_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
    // Resetting drawn_ makes the next Update draw at once, whatever the interval.
    drawn_ = false;
    width_ = 0;
}

} // namespace qv::unfurl
