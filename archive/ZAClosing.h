#pragma once
// The last steps of an extracted file: its time and attributes set, its
// buffers flushed when asked, its handle closed. On Windows the close is
// where filters such as virus scanners look at a file just written, at a
// millisecond or more per file; a batch that leaves these steps to a few
// closing threads goes on with its next entry meanwhile (the DeferredClose
// property). Only once they take long: quick closes stay on the batch's
// thread, where they cost less than the hand-over. A step that fails fails the entry all the same,
// only later: the batch takes the finished files back in the order it handed them over, at each
// entry's start and before it ends, and sends a failed one through the failure protocol like any
// entry (ZAProcess.cpp). The journal hears of a file only once it is whole, on the batch's own
// thread.
//
// Who touches what: the batch's thread hands files over and takes them
// back; a closing thread owns the file it works on until it marks it
// finished under the pool's mutex. Nothing here calls an event handler.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/streams.h"
#include "platform/text.h"

namespace qv {

// Closing threads at most, and files handed over but not yet taken back at
// most (so many handles stay open at once).
constexpr unsigned ZAClosingThreads = 4;
constexpr size_t ZAClosingPending = 64;
// Files queued before the threads are woken for them.
constexpr size_t ZAClosingWakeBatch = 8;
// Finishing a file on the batch's thread while the recent ones took less
// than this, on average: handing a file over costs the batch a few
// microseconds and a share of a small machine's cores, more than a close
// that nothing looks at. A scanner's close (a millisecond or more) is far
// above it.
constexpr int64_t ZAClosingSlowNs = 100000;

// A file whose data is written, with what is still to be done to it.
struct TZAFinishedFile {
    std::unique_ptr<TFileStream> File;
    UString Target; // the path it was created under
    uint32_t DosDateTime = 0;
    bool Flush = false;
    bool SetAttributes = false;
    uint32_t Attributes = 0;
    // For the batch: the entry, the name its failure event gives, the name
    // as the batch's check of names used twice keeps it.
    int32_t Index = -1;
    UString EntryName;
    UString Key;
    // After ZAFinishFile: the file is whole (else it has been removed, or
    // at least tried to be).
    bool Whole = false;
};

// Sets the time, flushes when asked, sets the attributes and closes. When
// the time cannot be set or the close fails, the file is removed: a file
// that stayed would pass for the entry. Whole tells which.
void ZAFinishFile(TZAFinishedFile& file);

class TZAClosingPool {
  public:
    TZAClosingPool() = default;
    // Waits for every file handed over, then joins the threads; files not
    // taken back are finished all the same, and dropped.
    ~TZAClosingPool();
    TZAClosingPool(const TZAClosingPool&) = delete;
    TZAClosingPool& operator=(const TZAClosingPool&) = delete;

    // Hands a file over; waits first while ZAClosingPending are out.
    void Hand(TZAFinishedFile file);
    // The finished files, in the order they were handed over, up to the
    // first one still at work; with Wait, every file handed over.
    std::vector<TZAFinishedFile> Take(bool wait);
    // Waits until the file handed over under Key (if one is out) is
    // finished; it stays to be taken back.
    void WaitFor(const UString& key);
    // Waits until every file handed over is finished; they stay to be
    // taken back.
    void WaitAll();
    // No file is out (handed over and not taken back).
    bool Empty();
    // How long finishing a file took (on any thread): the recent average
    // says whether the next one is handed over.
    void Note(int64_t nanoseconds);
    // The recent files took SlowNs or longer to finish, on average.
    bool Slow(int64_t slowNs) const { return FRecentNs.load(std::memory_order_relaxed) >= slowNs; }

  private:
    struct TJob {
        TZAFinishedFile File;
        bool Started = false;
        bool Finished = false;
    };
    void Run();
    // Under the mutex: wakes the threads for whatever is queued, starting
    // one more when none is free.
    void WakeLocked(std::unique_lock<std::mutex>& lock);

    std::mutex FMutex;
    std::condition_variable FWork;           // a file was handed over, or stop
    std::condition_variable FFinished;       // a file was finished
    std::deque<std::unique_ptr<TJob>> FJobs; // in the order handed over
    size_t FQueued = 0;                      // jobs no thread has started
    size_t FIdle = 0;                        // threads waiting for a job
    bool FStop = false;
    std::atomic<int64_t> FRecentNs{0};
    std::vector<std::thread> FThreads;
};

} // namespace qv
