// The batch loop: its events, cancellation, the failure protocol and its
// report, the lock that serialises batches, and handlers that try to pull
// the archive from under a running batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/dialogs.h"
#include "tests/archive/recorded_extraction.h"

namespace qv {
namespace {

using namespace extraction;

TEST(Batch, PlainBatchEventsAndFiles) {
    RecordedExtraction b;
    ZipBuilder zb;
    zb.Add("a.txt", "0123456789");
    // 0x10 is the MS-DOS directory attribute bit; the folder raises start and end events but no
    // process event.
    zb.Add("docs/", "").externalAttr = 0x10;
    // Method 8 is deflate, so this entry goes through one inflate call, reported before it runs at
    // 0 percent.
    zb.Add("docs/b.txt", "hello hello hello", 8);
    b.OpenOnDisk(zb);
    b.Record();
    b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
    const std::vector<std::string> expected = {
        "O 0 start",
        "F a.txt 0 start",
        "F a.txt 100 process", // after the one stored piece
        "O 33.3333 process",
        "F a.txt 100 end",
        "F docs\\ 0 start",
        "F docs\\ 100 end",
        "F docs\\b.txt 0 start",
        "F docs\\b.txt 0 process", // before the one inflate call
        "O 66.6667 process",
        "F docs\\b.txt 100 end",
        "O 100 end",
    };
    EXPECT_EQ(b.log, expected);
    EXPECT_EQ(ReadFileText(b.Out("a.txt")), "0123456789");
    EXPECT_EQ(ReadFileText(b.Out("docs/b.txt")), "hello hello hello");
    // The extracted file gets a fixed DOS date-time as its age, rather than the time of
    // extraction.
    EXPECT_EQ(FileAge(b.dir.File("out/a.txt")), 0x58216000);
    // The folder entry counts as processed, so three entries give three.
    EXPECT_EQ(b.arc.ProcessedFileNo(), 3);
}

// An empty selection still raises the batch's start and end events. Folders come out whether the
// directory attribute or only the trailing slash marks them.
TEST(Batch, MaskMatchingNothingAndFolderEntries) {
    RecordedExtraction b;
    ZipBuilder zb;
    zb.Add("empty/", "").externalAttr = 0x10;
    zb.Add("tree/sub/", "").externalAttr = 0; // a folder by its trailing "/"
    zb.Add("a.txt", "a");
    b.OpenOnDisk(zb);
    b.Record();
    b.arc.ExtractFiles(u"*.none", ZADefaultSearchAttr, u"");
    EXPECT_EQ(b.log, (std::vector<std::string>{"O 0 start", "O 100 end"}));
    // No file was written, so the base folder itself is never created.
    EXPECT_FALSE(fs::exists(b.dir.Path("out")));

    // The single-entry path: nothing found, no event at all.
    b.log.clear();
    // With Recurse off, a mask without wildcards takes the single-entry path.
    b.arc.Options().Recurse = false;
    // The lookup finds no entry, so not even the batch's overall start and end events are raised.
    b.arc.ExtractFiles(u"missing.txt", ZADefaultSearchAttr, u"");
    EXPECT_TRUE(b.log.empty());

    b.arc.Options().Recurse = true;
    b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
    EXPECT_TRUE(fs::is_directory(b.Out("empty")));
    EXPECT_TRUE(fs::is_directory(b.Out("tree/sub")));
    // A folder entry creates only its folder; the trailing-slash folder stays empty.
    EXPECT_TRUE(fs::is_empty(b.Out("tree/sub")));

    // With CreateDirs off folder entries make nothing and files land flat.
    TempDir flat("extract");
    b.arc.SetBaseDir(flat.File());
    b.arc.Options().CreateDirs = false;
    ZipBuilder zb2;
    zb2.Add("d/", "").externalAttr = 0x10;
    zb2.Add("d/x.txt", "x");
    b.OpenOnDisk(zb2, "b.zip");
    b.arc.SetBaseDir(flat.File());
    b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
    EXPECT_EQ(ReadFileText(flat.Path("x.txt")), "x");
    // With CreateDirs off, "d/x.txt" lands as "x.txt" directly in the base folder, and no "d"
    // folder appears.
    EXPECT_FALSE(fs::exists(flat.Path("d")));
}

// Tags entry 0 by hand, then extracts "B.TXT" on the single-entry path. The mask matches "b.txt"
// regardless of case.
TEST(Batch, SingleEntryPathKeepsOtherTags) {
    RecordedExtraction b;
    ZipBuilder zb;
    zb.Add("a.txt", "a");
    zb.Add("b.txt", "b");
    b.OpenOnDisk(zb);
    b.arc.Dir().ItemsPtr(0)->Tagged = true;
    b.arc.Options().Recurse = false;
    b.Record();
    b.arc.ExtractFiles(u"B.TXT", ZADefaultSearchAttr, u"");
    // The single-entry path neither clears the other entry's tag nor extracts the tagged a.txt.
    EXPECT_TRUE(b.arc.Dir().ItemsPtr(0)->Tagged);
    EXPECT_FALSE(b.Exists("a.txt"));
    EXPECT_EQ(ReadFileText(b.Out("b.txt")), "b");
    // Once the entry is found, the single-entry path still raises the batch's overall start and
    // end events.
    EXPECT_EQ(b.log.front(), "O 0 start");
    EXPECT_EQ(b.log.back(), "O 100 end");
}

// Cancel answered at the batch's start, at an entry's start, halfway through
// an entry, and at the last report of an entry: the entry it came in leaves
// no file, nothing after it is taken up, and the batch ends.
TEST(Batch, CancelEndsTheBatch) {
    using Log = std::vector<std::string>;
    using When = std::function<bool(const TZAString&, double, TZAProgressPhase)>;
    // A file progress filter that never cancels, for the case that cancels from the overall start
    // event instead.
    const When never = [](const TZAString&, double, TZAProgressPhase) { return false; };
    // Each entry is 200000 stored bytes, large enough to give more than one process report, so one
    // can arrive at or past 50 percent.
    const std::string big1(200000, '1'), big2(200000, '2'), big3(200000, '3');
    const struct {
        const char* label;
        std::vector<std::pair<const char*, std::string>> entries;
        bool atBatchStart; // the batch's own start event answers Cancel
        When when;         // which file progress events answer Cancel
        Log log;           // the events, or with wholeLog false their last ones
        bool wholeLog;
        std::vector<std::pair<const char*, std::string>> written;
        std::vector<const char*> absent; // no file of that name
        const char* neverSeen;           // an entry no event names
        int32_t processed;               // -1: not checked
    } cases[] = {
        {"at the batch's start",
         {{"a.txt", "a"}, {"b.txt", "b"}},
         true,
         never,
         {"O 0 start"},
         true,
         {},
         {"a.txt", "b.txt"},
         "a.txt",
         -1},
        {"at an entry's start: no end event for it",
         {{"a.txt", "a"}, {"b.txt", "b"}},
         false,
         [](const TZAString&, double, TZAProgressPhase) { return true; },
         {"O 0 start", "F a.txt 0 start", "O 100 end"},
         true,
         {},
         {"a.txt", "b.txt"},
         "b.txt",
         -1},
        {"halfway through an entry",
         {{"1.bin", big1}, {"2.bin", big2}, {"3.bin", big3}},
         false,
         [](const TZAString& n, double p, TZAProgressPhase ph) {
             // Cancels 2.bin at its first process report at or past half. The last events are
             // still its end at 100 and the batch's end. 1.bin is the only file written and the
             // only one counted as processed.
             return n == u"2.bin" && ph == ppProcess && p >= 50;
         },
         {"F 2.bin 100 end", "O 100 end"},
         false,
         {{"1.bin", big1}},
         {"2.bin", "3.bin"},
         "3.bin",
         1},
        // Stored data is counted and checksummed a piece before it is
        // written: cancelled at its last piece's report, the entry's size and
        // CRC-32 pass, yet it is cancelled: no file, no failure.
        {"at the last report of an entry",
         {{"a.bin", "one piece"}, {"b.bin", "next"}},
         false,
         [](const TZAString&, double, TZAProgressPhase ph) { return ph == ppProcess; },
         {"O 0 start", "F a.bin 0 start", "F a.bin 100 process", "F a.bin 100 end", "O 100 end"},
         true,
         {},
         {"a.bin", "b.bin"},
         "b.bin",
         0},
    };
    // Each case builds its own archive and component, so a cancel flag or log from one case cannot
    // leak into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RecordedExtraction b;
        ZipBuilder zb;
        for (const auto& [name, data] : c.entries)
            zb.Add(name, data);
        b.OpenOnDisk(zb);
        // Installs both recording handlers and wraps the file progress one with the case's cancel
        // filter.
        b.RecordAndCancelWhen(c.when);
        // Replaces the recording overall handler with one that logs in the same format but answers
        // Cancel at the batch start.
        if (c.atBatchStart)
            b.arc.OnOverallProgress = [&b](TZABaseArchiver*, double p, TZAProcessOperation,
                                           TZAProgressPhase ph, bool& cancel) {
                b.log.push_back("O " + Num(p) + " " + PhaseName(ph));
                cancel = ph == ppStart;
            };
        b.RecordFailures({});
        b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
        if (c.wholeLog) {
            EXPECT_EQ(b.log, c.log);
        } else {
            // Requires at least one event before the expected tail, so the tail comparison reads
            // only inside the log.
            ASSERT_GE(b.log.size(), c.log.size() + 1);
            EXPECT_EQ(Log(b.log.end() - static_cast<std::ptrdiff_t>(c.log.size()), b.log.end()),
                      c.log);
        }
        for (const auto& line : b.log) {
            EXPECT_NE(line[0], 'X') << line; // cancelling is no failure
            EXPECT_EQ(line.find(c.neverSeen), std::string::npos) << line;
        }
        for (const auto& [name, data] : c.written)
            EXPECT_EQ(ReadFileText(b.Out(name)), data) << name;
        for (const char* name : c.absent)
            EXPECT_FALSE(b.Exists(name)) << name;
        // Cases that check the count also check that the cancel flag is still set after the batch
        // returns.
        if (c.processed >= 0) {
            EXPECT_EQ(b.arc.ProcessedFileNo(), c.processed);
            EXPECT_TRUE(b.arc.ProgressCancel());
        }
    }
}
// Three runs over the archive whose middle entry has a wrong CRC-32: ignore the failure, refuse
// the entry at confirmation, then retry twice and abort.
TEST(Batch, IgnoredFailureRefusalAndRetry) {
    {
        RecordedExtraction b;
        ZipBuilder zb = ThreeWithDamagedMiddle();
        b.OpenOnDisk(zb);
        b.Record();
        b.RecordFailures({fxaIgnore});
        b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
        // b.txt gets its process report and overall update, then fails with native 8 and gets no
        // end event. c.txt's overall value is (1 + 1) / 3 = 66.6667, because the failed b.txt does
        // not count as finished.
        const std::vector<std::string> expected = {
            "O 0 start",       "F a.txt 0 start", "F a.txt 100 process", "O 33.3333 process",
            "F a.txt 100 end", "F b.txt 0 start", "F b.txt 100 process", "O 66.6667 process",
            "X b.txt 8",       "F c.txt 0 start", "F c.txt 100 process", "O 66.6667 process",
            "F c.txt 100 end", "O 100 end",
        };
        EXPECT_EQ(b.log, expected);
        EXPECT_FALSE(b.Exists("b.txt")); // the damaged file is not left behind
        EXPECT_EQ(ReadFileText(b.Out("c.txt")), "cccc");
        // Only a.txt and c.txt count as processed; the ignored damaged entry does not.
        EXPECT_EQ(b.arc.ProcessedFileNo(), 2);
    }
    {
        RecordedExtraction b;
        ZipBuilder zb = ThreeWithDamagedMiddle();
        b.OpenOnDisk(zb);
        b.Record();
        // Refusing b.txt at confirmation keeps it out of every event, and it is never read or
        // failed.
        b.arc.OnConfirmProcessFile = [&](TZABaseArchiver*, const TZAString& n, TZAProcessOperation,
                                         bool& confirm) { confirm = n != u"b.txt"; };
        b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
        for (const auto& line : b.log)
            EXPECT_EQ(line.find("b.txt"), std::string::npos) << line;
        // The last three events are c.txt's overall update, its end and the batch end.
        EXPECT_EQ(b.log[b.log.size() - 3],
                  "O 66.6667 process"); // c.txt: 1 of 3 finished, plus its own
        EXPECT_EQ(b.arc.ProcessedFileNo(), 2);
        EXPECT_FALSE(b.Exists("b.txt"));
    }
    {
        RecordedExtraction b;
        ZipBuilder zb = ThreeWithDamagedMiddle();
        b.OpenOnDisk(zb);
        // Answers Retry, Retry, Abort. No Record call, so the log holds only the three failure
        // lines.
        b.RecordFailures({fxaRetry, fxaRetry, fxaAbort});
        int confirmations = 0;
        b.arc.OnConfirmProcessFile = [&](TZABaseArchiver*, const TZAString& n, TZAProcessOperation,
                                         bool&) { confirmations += n == u"b.txt"; };
        b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
        EXPECT_EQ(b.log, (std::vector<std::string>{"X b.txt 8", "X b.txt 8", "X b.txt 8"}));
        EXPECT_EQ(confirmations, 3);     // each retry starts again with the confirmation
        EXPECT_FALSE(b.Exists("c.txt")); // aborted
    }
}

// What the batch reports: one outcome per entry it took up and how it
// ended, whatever the answers were.
TEST(Batch, ReportSaysWhatBecameOfEachEntry) {
    using O = TZAEntryOutcome;
    using E = TZABatchEnd;
    // Each case sets one answer to b.txt's failure, optionally a refused name, a kept existing
    // file, and an entry whose start event cancels. Each case lists the outcomes the report must
    // hold.
    const struct {
        const char* name;
        TZAProcessOperation operation;
        TZAAction answer;     // to the failure of b.txt
        const char* refused;  // refused by the confirmation event
        const char* existing; // a file there already, kept (omNever)
        const char* cancelAt; // its start event answers Cancel
        std::vector<O> outcomes;
        E end;
    } cases[] = {
        {"ignored", poExtract, fxaIgnore, "", "", "", {O::Done, O::Damaged, O::Done}, E::Completed},
        {"aborted", poExtract, fxaAbort, "", "", "", {O::Done, O::Damaged}, E::Aborted},
        {"refused and kept",
         poExtract,
         fxaIgnore,
         "a.txt",
         "c.txt",
         "",
         {O::Skipped, O::Damaged, O::Kept},
         E::Completed},
        {"cancelled",
         poExtract,
         fxaIgnore,
         "",
         "",
         "c.txt",
         {O::Done, O::Damaged, O::Cancelled},
         E::Cancelled},
        {"tested", poTest, fxaIgnore, "", "", "", {O::Done, O::Damaged, O::Done}, E::Completed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedExtraction b;
        ZipBuilder zb = ThreeWithDamagedMiddle();
        b.OpenOnDisk(zb);
        b.RecordFailures({c.answer});
        b.arc.OnConfirmProcessFile = [&](TZABaseArchiver*, const TZAString& n, TZAProcessOperation,
                                         bool& confirm) { confirm = n != FromUtf8(c.refused); };
        b.arc.OnFileProgress = [&](TZABaseArchiver*, const TZAString& n, double,
                                   TZAProcessOperation, TZAProgressPhase ph, bool& cancel) {
            if (ph == ppStart && n == FromUtf8(c.cancelAt))
                cancel = true;
        };
        // Only the case that names an existing file writes a one-byte file there and switches to
        // never overwriting, which turns c.txt into Kept.
        if (*c.existing) {
            std::filesystem::create_directories(b.dir.Path("out"));
            test::WriteFile(b.dir.Path("out/" + std::string(c.existing)).string(),
                            test::Bytes{'o'});
            b.arc.Options().OverwriteMode = omNever;
        }
        if (c.operation == poExtract)
            b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
        else
            b.arc.TestFiles(u"*.*", ZADefaultSearchAttr, u"");
        const TZABatchReport& r = b.arc.LastBatch();
        EXPECT_EQ(OutcomesOf(r), c.outcomes);
        EXPECT_EQ(r.End, c.end);
        // Selected stays 3 even when the batch stopped before taking up every entry.
        EXPECT_EQ(r.Selected, 3);
        EXPECT_EQ(r.Operation, c.operation);
        EXPECT_EQ(r.Entries.at(1).NativeError, ZA_ER_ENTRY_DAMAGED);
        // Every case has b.txt Damaged, so no report is all done.
        EXPECT_FALSE(r.AllDone());
    }
}

// No failure handler is set, so the failure goes to the dialog service; ScriptedDialogs answers in
// turn.
TEST(Batch, DefaultFailureDialog) {
    RecordedExtraction b;
    ZipBuilder zb = ThreeWithDamagedMiddle();
    b.OpenOnDisk(zb);
    ScriptedDialogs dialogs;
    dialogs.answers = {mrRetry, mrIgnore};
    ScopedDialogs scope(dialogs);
    b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
    // Retry fails the same entry again, so two dialogs appear before Ignore lets the batch go on.
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].text,
              u"Archiver: Invalid size or check sum of file or unsupported compression format - "
              u"Native error: 00008. File processing error, possibly disk is full");
    EXPECT_EQ(dialogs.shown[0].type, mtConfirmation);
    EXPECT_EQ(dialogs.shown[0].buttons, (TMsgDlgButtons{mbAbort, mbRetry, mbIgnore}));
    EXPECT_EQ(ReadFileText(b.Out("c.txt")), "cccc");

    // Abort ends the batch after the failed entry.
    fs::remove_all(b.dir.Path("out"));
    dialogs.answers = {mrAbort};
    b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
    EXPECT_TRUE(b.Exists("a.txt"));
    // Abort after b.txt's failure leaves a.txt written and never takes up c.txt.
    EXPECT_FALSE(b.Exists("c.txt"));
}

// Names that would leave the base folder, and device names that would
// swallow the data, fail their entries through the failure protocol
// (native 68) while the rest of the batch is written.
TEST(Batch, RefusedAndDeviceNamesFailTheirEntries) {
    // Each case adds entries whose names must be refused, plus one ordinary ok.txt that must still
    // be written.
    const struct {
        const char* label;
        std::vector<const char*> refused;
        std::vector<std::string> failures;
    } cases[] = {
        {"outside the base folder", {"../evil.txt"}, {"X ..\\evil.txt 68"}},
        {"device names", {"logs/nul.txt", "COM1"}, {"X logs\\nul.txt 68", "X COM1 68"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RecordedExtraction b;
        ZipBuilder zb;
        for (const char* name : c.refused)
            zb.Add(name, "refused");
        zb.Add("ok.txt", "ok");
        b.OpenOnDisk(zb);
        // Failures log an "X" line with their native error and are ignored, so the batch continues
        // to ok.txt.
        b.RecordFailures({});
        b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
        EXPECT_EQ(b.log, c.failures);
        // The escaping name would land beside "out" in the temp folder, and nothing may appear
        // there.
        EXPECT_FALSE(fs::exists(b.dir.Path("evil.txt")));
        EXPECT_EQ(ReadFileText(b.Out("ok.txt")), "ok");
        // The refused entries fail and are not counted; only ok.txt is processed.
        EXPECT_EQ(b.arc.ProcessedFileNo(), 1);
    }
}

// An exception that is not the component's ends the batch as such.
TEST(Batch, OtherExceptionsEndTheBatchAndReleaseTheLock) {
    RecordedExtraction b;
    ZipBuilder zb;
    zb.Add("a.txt", "a");
    b.OpenOnDisk(zb);
    // A non-component exception from the first file progress event propagates out of ExtractFiles
    // unchanged.
    b.arc.OnFileProgress = [](TZABaseArchiver*, const TZAString&, double, TZAProcessOperation,
                              TZAProgressPhase, bool&) { throw std::runtime_error("handler"); };
    EXPECT_THROW(b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u""), std::runtime_error);
    EXPECT_EQ(b.arc.LastBatch().End, TZABatchEnd::Excepted);
    // Another thread can take the lock again.
    std::atomic<bool> took{false};
    // ArchiverLock is a recursive mutex. If the failed batch had kept it, this thread would block
    // and the join would hang.
    std::thread t([&] {
        const std::lock_guard<std::recursive_mutex> lock(ArchiverLock);
        took = true;
    });
    t.join();
    EXPECT_TRUE(took);
    // The next batch runs as usual.
    b.arc.OnFileProgress = nullptr;
    b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
    EXPECT_TRUE(b.arc.LastBatch().AllDone());
}

// One archive for the outer batch and one for the batch nested in its handler.
TEST(Batch, LockIsReentrantAndSerialisesThreads) {
    RecordedExtraction b;
    ZipBuilder zb;
    zb.Add("a.txt", "a");
    zb.Add("b.txt", "b");
    b.OpenOnDisk(zb);
    RecordedExtraction other;
    ZipBuilder zb2;
    zb2.Add("c.txt", "c");
    other.OpenOnDisk(zb2);

    // A batch started from inside an event handler on the same thread runs.
    bool nestedRan = false;
    // The nested batch on another component runs from inside the outer batch's confirmation event,
    // which the recursive lock allows on the same thread.
    b.arc.OnConfirmProcessFile = [&](TZABaseArchiver*, const TZAString& n, TZAProcessOperation,
                                     bool&) {
        if (n == u"a.txt") {
            other.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
            nestedRan = true;
        }
    };
    // Meanwhile a batch on another thread waits for the whole outer batch.
    std::atomic<bool> outerDone{false}, threadSawOuterDone{false};
    std::thread waiter;
    // At the outer start, launches a third batch on another thread. At its own start it samples
    // outerDone, which is set at the outer end event while the lock is still held.
    b.arc.OnOverallProgress = [&](TZABaseArchiver*, double, TZAProcessOperation,
                                  TZAProgressPhase ph, bool&) {
        if (ph == ppEnd)
            outerDone = true; // still under the lock
        if (ph != ppStart)
            return;
        waiter = std::thread([&] {
            RecordedExtraction third;
            ZipBuilder zb3;
            zb3.Add("d.txt", "d");
            third.OpenOnDisk(zb3);
            third.arc.OnOverallProgress = [&](TZABaseArchiver*, double, TZAProcessOperation,
                                              TZAProgressPhase p, bool&) {
                if (p == ppStart)
                    threadSawOuterDone = outerDone.load();
            };
            third.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
        });
        // Gives the thread time to reach the lock while the outer batch holds it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
    // The thread is created inside the handler, so it is joined only after the outer batch
    // returns.
    waiter.join();
    EXPECT_TRUE(nestedRan);
    EXPECT_TRUE(other.Exists("c.txt"));
    EXPECT_TRUE(b.Exists("b.txt"));
    // True only if the other thread's batch waited for the whole outer batch, end event included.
    EXPECT_TRUE(threadSawOuterDone);
}

// Handlers that try to close or replace the archive, or start another
// batch on it, from every event an extraction batch raises.
TEST(Batch, HandlersCannotPullTheArchiveFromUnderABatch) {
    // Ten event points × five actions give fifty runs, each on a fresh archive.
    enum Where {
        Confirm,
        FileStart,
        FileProcess,
        FileEnd,
        OverallStart,
        OverallProcess,
        OverallEnd,
        ExtractFile,
        Overwrite,
        Failure
    };
    enum What { Close, Reopen, ReopenStream, Deactivate, NestedTest };
    const char* whereNames[] = {"confirm",       "file start",      "file process", "file end",
                                "overall start", "overall process", "overall end",  "extract file",
                                "overwrite",     "failure"};
    const char* whatNames[] = {"close", "reopen", "reopen stream", "deactivate", "nested test"};
    // Stored and longer than one input block: the events between its blocks
    // come while the entry is half read.
    const std::string big = Compressible(static_cast<size_t>(ZAInputBlockSize) + 100000, 7);

    for (int where = Confirm; where <= Failure; ++where)
        for (int what = Close; what <= NestedTest; ++what) {
            SCOPED_TRACE(std::string(whereNames[where]) + ", " + whatNames[what]);
            RecordedExtraction b;
            ZipBuilder zb;
            zb.Add("a.txt", "aaaa");
            zb.Add("big.bin", big);
            zb.Add("bad.txt", "bbbb").patchCentral = [](test::CentralHeader& cd) { cd.crc32 ^= 1; };
            b.OpenOnDisk(zb);
            // An existing a.txt with omPrompt makes the overwrite confirmation event fire. It
            // answers yes, so a.txt ends up "aaaa".
            MakeTarget(b, "a.txt", "old", 0);
            b.arc.Options().OverwriteMode = omPrompt;
            TMemoryStream other;
            ZipBuilder zb2;
            zb2.Add("other.txt", "other");
            test::Fill(other, zb2.Build());

            // acted limits the action to one firing per run. inside stops the nested TestFiles
            // from triggering it again through the same handlers.
            bool acted = false, inside = false;
            std::vector<int32_t> refused;
            std::vector<std::string> failures;
            auto act = [&](int at) {
                if (at != where || acted || inside)
                    return;
                acted = inside = true;
                try {
                    switch (what) {
                    case Close:
                        b.arc.CloseArchive();
                        break;
                    case Reopen:
                        b.arc.OpenArchive(fmOpenRead | fmShareDenyNone);
                        break;
                    case ReopenStream:
                        b.arc.OpenArchive(other, false);
                        break;
                    case Deactivate:
                        b.arc.SetActive(false);
                        break;
                    case NestedTest:
                        b.arc.TestFiles(u"*.*", ZADefaultSearchAttr, u"");
                        break;
                    }
                } catch (const EZAException& e) {
                    refused.push_back(e.NativeError);
                }
                inside = false;
            };
            b.arc.OnConfirmProcessFile = [&](TZABaseArchiver*, const TZAString&,
                                             TZAProcessOperation, bool&) { act(Confirm); };
            b.arc.OnFileProgress = [&](TZABaseArchiver*, const TZAString& n, double,
                                       TZAProcessOperation, TZAProgressPhase ph, bool&) {
                // Only big.bin's file events act, so the file-progress points fall within the
                // half-read entry.
                if (n == u"big.bin")
                    act(ph == ppStart ? FileStart : ph == ppProcess ? FileProcess : FileEnd);
            };
            b.arc.OnOverallProgress = [&](TZABaseArchiver*, double, TZAProcessOperation,
                                          TZAProgressPhase ph, bool&) {
                act(ph == ppStart ? OverallStart : ph == ppProcess ? OverallProcess : OverallEnd);
            };
            b.arc.OnExtractFile = [&](TZABaseArchiver*, TZAString&, uint32_t&, const std::string&) {
                act(ExtractFile);
            };
            b.arc.OnConfirmOverwrite = [&](TZABaseArchiver*, const TZAString&, TZAString&,
                                           bool& confirm) {
                act(Overwrite);
                confirm = true;
            };
            b.arc.OnProcessFileFailure = [&](TZABaseArchiver*, const TZAString& n,
                                             TZAProcessOperation op, int32_t native, int32_t,
                                             const TZAString&, TZAAction& action) {
                // Failures seen by a nested test are tagged " test ", so they never match the
                // outer batch's "bad.txt 8".
                failures.push_back(ToUtf8(n) + (op == poTest ? " test " : " ") +
                                   std::to_string(native));
                act(Failure);
                action = fxaIgnore;
            };

            b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");

            EXPECT_TRUE(acted);
            // A nested test batch is allowed to run; every close, reopen or deactivation is
            // refused with ZA_ER_IN_UPDATE.
            if (what == NestedTest)
                EXPECT_TRUE(refused.empty());
            else
                EXPECT_EQ(refused, std::vector<int32_t>{ZA_ER_IN_UPDATE});
            // The outer batch went on untouched.
            EXPECT_EQ(ReadFileText(b.Out("a.txt")), "aaaa");
            EXPECT_EQ(ReadFileText(b.Out("big.bin")), big);
            EXPECT_FALSE(b.Exists("bad.txt"));
            // Exactly one outer failure for bad.txt: the refused action neither repeated nor
            // dropped it.
            EXPECT_EQ(std::count(failures.begin(), failures.end(), "bad.txt 8"), 1);
            EXPECT_EQ(b.arc.ProcessedFileNo(), 2);
            EXPECT_FALSE(b.arc.ProgressCancel());
            ASSERT_TRUE(b.arc.Active());
            // The directory still holds all three entries of the original archive, not the
            // one-entry stream.
            EXPECT_EQ(b.arc.Dir().Count(), 3);
            // Once the batch is over the archive closes as usual.
            EXPECT_NO_THROW(b.arc.CloseArchive());
            EXPECT_FALSE(b.arc.Active());
        }
}

// The start handler calls CloseArchive without catching, so the refusal escapes the batch as its
// exception.
TEST(Batch, RefusalEscapingTheStartEventLeavesTheComponentUsable) {
    RecordedExtraction b;
    ZipBuilder zb;
    zb.Add("a.txt", "aaaa");
    b.OpenOnDisk(zb);
    b.arc.OnOverallProgress = [&](TZABaseArchiver* s, double, TZAProcessOperation,
                                  TZAProgressPhase ph, bool&) {
        if (ph == ppStart)
            s->CloseArchive();
    };
    // Each attempt raises native 26, whose message asks for a preceding EndUpdate call.
    EXPECT_EQ(NativeOf([&] { b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u""); }),
              ZA_ER_IN_UPDATE);
    EXPECT_EQ(MessageOf([&] { b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u""); }),
              u"Archiver: Cannot proceed when update is not ended. Preceding EndUpdate call is "
              u"required. - Native error: 00026");
    // With the handler removed, the same component extracts and then closes, so the escaped
    // refusal left no batch or update state behind.
    b.arc.OnOverallProgress = nullptr;
    b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
    EXPECT_EQ(ReadFileText(b.Out("a.txt")), "aaaa");
    b.arc.CloseArchive();
    EXPECT_FALSE(b.arc.Active());
}

} // namespace
} // namespace qv
