// The closing threads of a batch (ZAClosing.h).
#include "archive/ZAClosing.h"

#include <algorithm>
#include <chrono>

#include "platform/filesys.h"

namespace qv {

void ZAFinishFile(TZAFinishedFile& f) {
    TFileStream& file = *f.File;
    bool whole = file.SetDosDateTime(f.DosDateTime);
    if (whole && f.Flush)
        file.Flush();
    // An attribute the system will not take leaves a whole file, as it
    // always has: the data and the time are the entry's.
    if (whole && f.SetAttributes)
        file.SetAttributes(f.Attributes);
    whole = file.Close() && whole;
    f.File.reset();
    if (!whole)
        RemoveFile(f.Target);
    f.Whole = whole;
}

TZAClosingPool::~TZAClosingPool() {
    {
        std::unique_lock<std::mutex> lock(FMutex);
        WakeLocked(lock);
        FFinished.wait(lock, [&] {
            return std::all_of(FJobs.begin(), FJobs.end(),
                               [](const std::unique_ptr<TJob>& j) { return j->Finished; });
        });
        FStop = true;
    }
    FWork.notify_all();
    for (std::thread& t : FThreads)
        t.join();
}

void TZAClosingPool::Hand(TZAFinishedFile file) {
    std::unique_lock<std::mutex> lock(FMutex);
    // The oldest files are taken back at the batch's next entry; here only
    // their closes are waited for.
    FFinished.wait(lock, [&] {
        return static_cast<size_t>(
                   std::count_if(FJobs.begin(), FJobs.end(), [](const std::unique_ptr<TJob>& j) {
                       return !j->Finished;
                   })) < ZAClosingPending;
    });
    auto job = std::make_unique<TJob>();
    job->File = std::move(file);
    FJobs.push_back(std::move(job));
    ++FQueued;
    // Files are handed to the threads a few at a time: a thread woken for
    // every file costs the batch more than the close it takes over, when
    // closes are quick. A thread that is awake takes whatever is queued.
    if (FQueued >= ZAClosingWakeBatch)
        WakeLocked(lock);
}

void TZAClosingPool::WakeLocked(std::unique_lock<std::mutex>& lock) {
    if (FQueued == 0)
        return;
    // One thread at a time: a thread that is awake takes what is queued,
    // and waking them all costs the batch's thread its core on a small
    // machine. Another thread starts only when none is free, that is when
    // closes are slow.
    if (FIdle > 0) {
        lock.unlock();
        FWork.notify_one();
        lock.lock();
    } else if (FThreads.size() < ZAClosingThreads) {
        FThreads.emplace_back([this] { Run(); });
    }
}

void TZAClosingPool::Run() {
    std::unique_lock<std::mutex> lock(FMutex);
    for (;;) {
        ++FIdle;
        FWork.wait(lock, [&] { return FStop || FQueued > 0; });
        --FIdle;
        if (FQueued == 0)
            return; // stopped, with nothing left
        const auto it = std::find_if(FJobs.begin(), FJobs.end(),
                                     [](const std::unique_ptr<TJob>& j) { return !j->Started; });
        TJob& job = **it;
        job.Started = true;
        --FQueued;
        lock.unlock();
        const auto start = std::chrono::steady_clock::now();
        ZAFinishFile(job.File);
        Note(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                 .count());
        lock.lock();
        job.Finished = true;
        FFinished.notify_all();
    }
}

std::vector<TZAFinishedFile> TZAClosingPool::Take(bool wait) {
    std::unique_lock<std::mutex> lock(FMutex);
    if (wait)
        WakeLocked(lock);
    if (wait)
        FFinished.wait(lock, [&] {
            return std::all_of(FJobs.begin(), FJobs.end(),
                               [](const std::unique_ptr<TJob>& j) { return j->Finished; });
        });
    std::vector<TZAFinishedFile> done;
    while (!FJobs.empty() && FJobs.front()->Finished) {
        done.push_back(std::move(FJobs.front()->File));
        FJobs.pop_front();
    }
    return done;
}

void TZAClosingPool::WaitFor(const UString& key) {
    std::unique_lock<std::mutex> lock(FMutex);
    WakeLocked(lock);
    FFinished.wait(lock, [&] {
        return std::none_of(FJobs.begin(), FJobs.end(), [&](const std::unique_ptr<TJob>& j) {
            return !j->Finished && j->File.Key == key;
        });
    });
}

void TZAClosingPool::WaitAll() {
    std::unique_lock<std::mutex> lock(FMutex);
    WakeLocked(lock);
    FFinished.wait(lock, [&] {
        return std::all_of(FJobs.begin(), FJobs.end(),
                           [](const std::unique_ptr<TJob>& j) { return j->Finished; });
    });
}

bool TZAClosingPool::Empty() {
    const std::lock_guard<std::mutex> lock(FMutex);
    return FJobs.empty();
}

void TZAClosingPool::Note(int64_t nanoseconds) {
    // An average over the last eight files or so; a lost update between
    // two threads only delays the switch by a file.
    const int64_t recent = FRecentNs.load(std::memory_order_relaxed);
    FRecentNs.store(recent + (nanoseconds - recent) / 8, std::memory_order_relaxed);
}

} // namespace qv
