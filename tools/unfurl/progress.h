#pragma once
// The progress bar of `unfurl t` and `unfurl x`: one line redrawn in place
// with the share done, bytes done of the total, the rate, the time left and
// the entry at work under its stored name.
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "platform/text.h"

namespace qv::unfurl {

// "512 B", "1.5 KiB", "12.3 MiB", "2.0 GiB".
std::string ByteText(uint64_t bytes);
// "0:07", "12:34", "1:02:03".
std::string DurationText(double seconds);

class ProgressBar {
  public:
    // Seconds from a fixed moment; the steady clock unless a test says.
    using Clock = std::function<double()>;
    // Columns: the terminal's width (0 when unknown: 80 is assumed).
    ProgressBar(std::ostream& err, bool enabled, int columns, Clock clock = {});
    ~ProgressBar() { Clear(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void Start(uint64_t totalBytes);
    void Entry(const UString& storedName);
    // Redraws with DoneBytes at most a few times a second; Final draws
    // whatever the time.
    void Update(uint64_t doneBytes, bool final = false);
    // Takes the bar off the line, so a message can be printed in its place.
    void Clear();

  private:
    std::string Line(uint64_t doneBytes, double now) const;

    std::ostream& err_;
    const bool enabled_;
    const size_t columns_;
    Clock clock_;
    uint64_t total_ = 0;
    double started_ = 0;
    double drawnAt_ = 0;
    bool drawn_ = false;
    size_t width_ = 0; // of the line on screen
    std::string entry_;
};

} // namespace qv::unfurl
