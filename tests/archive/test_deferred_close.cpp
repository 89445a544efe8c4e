// Files closed on the closing threads (DeferredClose): the batch looks the
// same from outside as when it closes each file itself (events, files,
// times, report, journal), every file is whole before the journal hears of
// it and before the batch returns, and a file that cannot get its time or
// be closed fails its entry through the failure protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/ZAJournal.h"
#include "tests/archive/recorded_extraction.h"

#ifndef _WIN32
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qv {

#ifndef _WIN32
namespace {

// What this test program does to the component's own system calls: the
// time-setting call or the close of files whose path ends in Suffix fails
// (for the first FailuresLeft of them), and each close of a file below
// SlowDir waits SlowMs first, as a scanner behind the close would.
struct Faults {
    std::mutex mutex;
    std::string suffix;
    bool inTime = false; // the time-setting call fails; otherwise the close
    int failuresLeft = 0;
    std::string slowDir;
    int slowMs = 0;
};
Faults& TheFaults() {
    static Faults f;
    return f;
}

std::string PathOf(int fd) {
    char link[64], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

bool EndsWith(const std::string& s, const std::string& end) {
    return !end.empty() && s.size() >= end.size() &&
           s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// True when the call on Fd is to fail; waits first when its file is slow.
bool Fault(int fd, bool timeCall) {
    Faults& f = TheFaults();
    std::string slowDir, suffix;
    int slowMs = 0;
    {
        const std::lock_guard<std::mutex> lock(f.mutex);
        slowDir = f.slowDir;
        slowMs = f.slowMs;
        suffix = f.suffix;
    }
    if (slowDir.empty() && suffix.empty())
        return false;
    const std::string path = PathOf(fd);
    if (!timeCall && slowMs > 0 && path.rfind(slowDir, 0) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
    const std::lock_guard<std::mutex> lock(f.mutex);
    if (f.inTime != timeCall || f.failuresLeft == 0 || !EndsWith(path, f.suffix))
        return false;
    --f.failuresLeft;
    return true;
}

} // namespace
} // namespace qv

// The component's calls reach these before the C library's.
extern "C" int futimens(int fd, const struct timespec times[2]) noexcept {
    using Fn = int (*)(int, const struct timespec*);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "futimens"));
    if (qv::Fault(fd, true)) {
        errno = EPERM;
        return -1;
    }
    return real(fd, times);
}

extern "C" int close(int fd) {
    using Fn = int (*)(int);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "close"));
    const bool fail = qv::Fault(fd, false);
    const int r = real(fd);
    if (fail) {
        errno = EIO;
        return -1;
    }
    return r;
}

namespace qv {
#endif

namespace {

using namespace extraction;

// Whether this process still has the file open: on Windows a handle that
// shares nothing cannot be had while another is open.
bool OpenHere(const fs::path& file) {
#ifdef _WIN32
    try {
        TFileStream probe(FromUtf8(file.string()), fmOpenRead | fmShareExclusive);
        return false;
    } catch (const EFOpenError&) {
        return true;
    }
#else
    const std::string want = fs::canonical(file).string();
    DIR* d = ::opendir("/proc/self/fd");
    bool open = false;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.' && PathOf(std::atoi(e->d_name)) == want)
            open = true;
    ::closedir(d);
    return open;
#endif
}

// Hears of files made and finished, and checks each finished one is whole:
// closed, with the entry's time.
struct CheckingJournal : IZAJournal {
    std::vector<std::string> created, completed;
    int32_t time = 0;
    bool BeforeChange(TZAChange change, const UString& path) override {
        if (change == TZAChange::CreateFile)
            created.push_back(fs::path(ToUtf8(path)).filename().string());
        return true;
    }
    void Completed(const UString& path) override {
        const fs::path file(ToUtf8(path));
        completed.push_back(file.filename().string());
        EXPECT_FALSE(OpenHere(file)) << file;
        EXPECT_EQ(FileAge(path), time) << file;
    }
};

constexpr int32_t kTime = 0x58216000; // the builder's entry time

ZipBuilder ManyFiles(int n) {
    ZipBuilder zb;
    zb.Add("sub/", "").externalAttr = 0x10;
    for (int i = 0; i < n; ++i)
        zb.Add((i % 2 ? "sub/f" : "f") + std::to_string(i) + ".txt",
               std::string(static_cast<size_t>(i) * 37, static_cast<char>('a' + i % 26)),
               i % 3 ? 8 : 0);
    return zb;
}

TEST(DeferredClose, TheBatchLooksAsWhenItClosesEachFileItself) {
    ZipBuilder zb = ManyFiles(40);
    // In line; every file to the closing threads; files to them once
    // closes are slow (natively each close below takes 5 ms).
    enum Mode { InLine, Every, WhenSlow };
    std::vector<std::string> logs[3];
    std::vector<std::string> completed[3];
    for (const Mode mode : {InLine, Every, WhenSlow}) {
        SCOPED_TRACE(mode == InLine ? "in line" : mode == Every ? "every file" : "when slow");
        RecordedExtraction b;
        b.OpenOnDisk(zb);
        b.Record();
        CheckingJournal journal;
        journal.time = kTime;
        b.arc.SetJournal(&journal);
        b.arc.SetDeferredClose(mode != InLine);
        if (mode == Every)
            b.arc.HandEveryClose();
#ifndef _WIN32
        {
            // Closes slow enough that a batch not waiting for them would
            // return with files still open.
            const std::lock_guard<std::mutex> lock(TheFaults().mutex);
            TheFaults().slowDir = fs::absolute(b.dir.Path("out")).string();
            TheFaults().slowMs = 5;
        }
#endif
        b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
#ifndef _WIN32
        {
            const std::lock_guard<std::mutex> lock(TheFaults().mutex);
            TheFaults().slowDir.clear();
        }
#endif
        EXPECT_TRUE(b.arc.LastBatch().AllDone());
        for (int i = 0; i < 40; ++i) {
            const fs::path f = b.Out((i % 2 ? "sub/f" : "f") + std::to_string(i) + ".txt");
            EXPECT_EQ(fs::file_size(f), static_cast<uintmax_t>(i) * 37) << f;
            EXPECT_EQ(FileAge(FromUtf8(f.string())), kTime) << f;
            EXPECT_FALSE(OpenHere(f)) << f;
        }
        // Told of each file once it is whole, in the entries' order.
        EXPECT_EQ(journal.completed, journal.created);
        logs[mode] = b.log;
        completed[mode] = journal.completed;
    }
    for (const Mode mode : {Every, WhenSlow}) {
        EXPECT_EQ(logs[mode], logs[InLine]);
        EXPECT_EQ(completed[mode], completed[InLine]);
    }
}

#ifndef _WIN32
// A file that cannot get its time, or whose close fails, fails its entry
// (native 19) and is not left behind; the answer to its failure is obeyed
// as for any entry, with the closing threads as in line.
TEST(DeferredClose, AFileThatCannotBeFinishedFailsItsEntry) {
    using O = TZAEntryOutcome;
    using E = TZABatchEnd;
    const std::string create = " " + std::to_string(ZA_ER_CREATE_FILE);
    const struct {
        const char* name;
        bool inTime;
        int failures; // of b.txt's time-setting or close
        std::vector<TZAAction> answers;
        std::vector<std::string> failureLog;
        std::vector<O> outcomes;
        E end;
        bool bWritten;
        std::vector<std::string> completed;
    } cases[] = {
        {"time refused, ignored",
         true,
         1,
         {fxaIgnore},
         {"X b.txt" + create},
         {O::Done, O::Failed, O::Done},
         E::Completed,
         false,
         {"a.txt", "c.txt"}},
        {"close failed, retried",
         false,
         1,
         {fxaRetry},
         {"X b.txt" + create},
         {O::Done, O::Done, O::Done},
         E::Completed,
         true,
         {"a.txt", "b.txt", "c.txt"}},
        {"time refused twice, retried then ignored",
         true,
         2,
         {fxaRetry, fxaIgnore},
         {"X b.txt" + create, "X b.txt" + create},
         {O::Done, O::Failed, O::Done},
         E::Completed,
         false,
         {"a.txt", "c.txt"}},
    };
    for (const auto& c : cases)
        for (const bool deferred : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (deferred ? ", closing threads" : ", in line"));
            RecordedExtraction b;
            ZipBuilder zb;
            zb.Add("a.txt", "aaaa");
            zb.Add("b.txt", "bbbb", 8);
            zb.Add("c.txt", "cccc");
            b.OpenOnDisk(zb);
            b.RecordFailures(c.answers);
            CheckingJournal journal;
            journal.time = kTime;
            b.arc.SetJournal(&journal);
            b.arc.SetDeferredClose(deferred);
            b.arc.HandEveryClose();
            {
                const std::lock_guard<std::mutex> lock(TheFaults().mutex);
                TheFaults().suffix = "/out/b.txt";
                TheFaults().inTime = c.inTime;
                TheFaults().failuresLeft = c.failures;
            }
            b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
            {
                const std::lock_guard<std::mutex> lock(TheFaults().mutex);
                EXPECT_EQ(TheFaults().failuresLeft, 0);
                TheFaults().suffix.clear();
            }
            EXPECT_EQ(b.log, c.failureLog);
            const TZABatchReport& r = b.arc.LastBatch();
            EXPECT_EQ(OutcomesOf(r), c.outcomes);
            EXPECT_EQ(r.End, c.end);
            if (!c.bWritten) {
                EXPECT_EQ(r.Entries.at(1).NativeError, ZA_ER_CREATE_FILE);
            }
            EXPECT_EQ(b.Exists("b.txt"), c.bWritten);
            EXPECT_EQ(ReadFileText(b.Out("c.txt")), "cccc");
            // In line the journal hears in entry order; the closing threads
            // may finish c.txt before b.txt's retry writes it again.
            std::vector<std::string> heard = journal.completed;
            std::sort(heard.begin(), heard.end());
            EXPECT_EQ(heard, c.completed);
        }
}

// Abort answered to a file that failed at its close ends the batch: with
// the closing threads the failure may come after later entries were
// written, never after the batch returned.
TEST(DeferredClose, AbortAtAFailedCloseEndsTheBatch) {
    for (const bool deferred : {false, true}) {
        SCOPED_TRACE(deferred ? "closing threads" : "in line");
        RecordedExtraction b;
        ZipBuilder zb;
        zb.Add("a.txt", "aaaa");
        zb.Add("b.txt", "bbbb");
        b.OpenOnDisk(zb);
        b.RecordFailures({fxaAbort});
        b.arc.SetDeferredClose(deferred);
        b.arc.HandEveryClose();
        {
            const std::lock_guard<std::mutex> lock(TheFaults().mutex);
            TheFaults().suffix = "/out/b.txt";
            TheFaults().inTime = false;
            TheFaults().failuresLeft = 1;
        }
        b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
        {
            const std::lock_guard<std::mutex> lock(TheFaults().mutex);
            TheFaults().suffix.clear();
        }
        EXPECT_EQ(b.log, std::vector<std::string>{"X b.txt " + std::to_string(ZA_ER_CREATE_FILE)});
        EXPECT_EQ(b.arc.LastBatch().End, TZABatchEnd::Aborted);
        EXPECT_EQ(b.arc.LastBatch().Entries.at(1).Outcome, TZAEntryOutcome::Failed);
        EXPECT_FALSE(b.Exists("b.txt"));
        EXPECT_TRUE(b.Exists("a.txt"));
    }
}

// A second entry on a file whose close is still pending fails as in line,
// and by the time its failure is raised the first file is whole.
TEST(DeferredClose, ANameUsedAgainWaitsForTheFirstClose) {
    RecordedExtraction b;
    ZipBuilder zb;
    zb.Add("t.txt", "first");
    zb.Add("./t.txt", "second");
    b.OpenOnDisk(zb);
    b.arc.SetDeferredClose(true);
    b.arc.HandEveryClose();
    std::vector<std::string> seen;
    b.arc.OnProcessFileFailure = [&](TZABaseArchiver*, const TZAString& name, TZAProcessOperation,
                                     int32_t native, int32_t, const TZAString&, TZAAction&) {
        seen.push_back(ToUtf8(name) + " " + std::to_string(native));
        EXPECT_FALSE(OpenHere(b.Out("t.txt")));
        EXPECT_EQ(FileAge(b.dir.File("out/t.txt")), kTime);
    };
    {
        const std::lock_guard<std::mutex> lock(TheFaults().mutex);
        TheFaults().slowDir = fs::absolute(b.dir.Path("out")).string();
        TheFaults().slowMs = 50;
    }
    b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
    {
        const std::lock_guard<std::mutex> lock(TheFaults().mutex);
        TheFaults().slowDir.clear();
    }
    EXPECT_EQ(seen, std::vector<std::string>{".\\t.txt " + std::to_string(ZA_ER_SAME_TARGET)});
    EXPECT_EQ(ReadFileText(b.Out("t.txt")), "first");
}
#endif

} // namespace
} // namespace qv
