// What a batch keeps between its entries, and what it gets back when a
// handler runs another batch on the same component: its count of entries
// done, its cancel flag and the files it has written.
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "tests/archive/recorded_extraction.h"

namespace qv {
namespace {

using namespace extraction;

// The outer batch extracts every entry; at the end event of n.txt a handler
// runs a batch of u.txt alone (as ExtractFiles does for one name) and
// cancels that inner batch at its entry's end. The outer
// batch then goes on as if nothing had happened: ./t.txt still lands on the
// t.txt it wrote itself (native 69), u.txt, which only the inner batch wrote,
// is written again, and its count of entries done goes on from where it was.
TEST(BatchState, ABatchRunFromAHandlerGivesTheRunningOneItsStateBack) {
    struct Case {
        const char* name;
        bool decodeAhead;
        bool deferredClose;
    } cases[] = {
        {"in line", false, false}, {"decode ahead", true, false}, {"closing threads", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedExtraction b;
        ZipBuilder zb;
        zb.Add("t.txt", "first");
        zb.Add("n.txt", "runs the inner batch");
        zb.Add("./t.txt", "second");
        zb.Add("u.txt", "third");
        zb.Add("v.txt", "fourth");
        b.OpenOnDisk(zb);
        b.arc.SetDecodeAhead(c.decodeAhead);
        b.arc.SetDeferredClose(c.deferredClose);
        if (c.deferredClose)
            b.arc.HandEveryClose();
        b.RecordFailures({});

        int depth = 0;
        TZABatchReport inner;
        b.arc.OnFileProgress = [&](TZABaseArchiver* s, const TZAString& n, double,
                                   TZAProcessOperation, TZAProgressPhase ph, bool& cancel) {
            if (ph != ppEnd)
                return;
            if (depth == 0 && n == u"n.txt") {
                ++depth;
                b.arc.ProcessItems(poExtract, 3);
                --depth;
                inner = s->LastBatch();
            } else if (depth == 1 && n == u"u.txt") {
                cancel = true;
            }
        };
        b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");

        EXPECT_EQ(inner.End, TZABatchEnd::Cancelled);
        EXPECT_EQ(inner.Selected, 1);
        ASSERT_EQ(inner.Entries.size(), 1u);
        EXPECT_EQ(inner.Entries[0].Outcome, TZAEntryOutcome::Done);

        const TZABatchReport& outer = b.arc.LastBatch();
        EXPECT_EQ(outer.End, TZABatchEnd::Completed);
        EXPECT_EQ(outer.Selected, 5);
        using O = TZAEntryOutcome;
        EXPECT_EQ(OutcomesOf(outer),
                  (std::vector<O>{O::Done, O::Done, O::Failed, O::Done, O::Done}));
        EXPECT_EQ(b.log,
                  std::vector<std::string>{"X .\\t.txt " + std::to_string(ZA_ER_SAME_TARGET)});
        EXPECT_EQ(b.arc.ProcessedFileNo(), 4);
        EXPECT_FALSE(b.arc.ProgressCancel());
        EXPECT_EQ(ReadFileText(b.Out("t.txt")), "first");
        EXPECT_EQ(ReadFileText(b.Out("u.txt")), "third");
        EXPECT_EQ(ReadFileText(b.Out("v.txt")), "fourth");
    }
}

// A public call made from a handler of a running batch changes nothing that
// batch relies on: a batch by mask selects its own entries, and the running
// batch still goes on over its own selection; a memory call resets the
// progress flags and counts for itself, and the running batch gets them
// back (its block events go on, its count of entries done stays right).
TEST(BatchState, ACallFromAHandlerLeavesTheRunningBatchItsSelectionAndProgress) {
    struct Case {
        const char* name;
        bool decodeAhead;
        std::function<void(TZABaseArchiver&)> call;
    } cases[] = {
        {"a batch by mask", false,
         [](TZABaseArchiver& a) { a.ExtractFiles(u"*.dat", ZADefaultSearchAttr, u""); }},
        {"a batch by mask, decoding ahead", true,
         [](TZABaseArchiver& a) { a.ExtractFiles(u"*.dat", ZADefaultSearchAttr, u""); }},
        {"a batch of one name", false,
         [](TZABaseArchiver& a) { a.ExtractFiles(u"c.dat", ZADefaultSearchAttr, u""); }},
        {"a stream", false,
         [](TZABaseArchiver& a) {
             TMemoryStream out;
             a.ExtractToStream(u"c.dat", out);
         }},
        {"a buffer", true,
         [](TZABaseArchiver& a) {
             char buf[3];
             a.ExtractToBuffer(u"c.dat", buf, 3, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedExtraction b;
        ZipBuilder zb;
        zb.Add("a.txt", "runs the call");
        zb.Add("b.txt", "second");
        zb.Add("c.dat", "not selected");
        zb.Add("d.txt", Compressible(200000));
        b.OpenOnDisk(zb);
        b.arc.SetDecodeAhead(c.decodeAhead);
        b.RecordFailures({});

        bool called = false;
        std::vector<std::string> outerProcess;
        b.arc.OnFileProgress = [&](TZABaseArchiver* s, const TZAString& n, double,
                                   TZAProcessOperation, TZAProgressPhase ph, bool&) {
            if (called && ph == ppProcess)
                outerProcess.push_back(ToUtf8(n));
            if (!called && ph == ppEnd && n == u"a.txt") {
                called = true;
                c.call(*s);
                outerProcess.clear();
            }
        };
        b.arc.ExtractFiles(u"*.txt", ZADefaultSearchAttr, u"");

        const TZABatchReport& outer = b.arc.LastBatch();
        EXPECT_EQ(outer.End, TZABatchEnd::Completed);
        std::vector<int32_t> indexes;
        for (const TZAEntryReport& e : outer.Entries)
            indexes.push_back(e.Index);
        EXPECT_EQ(indexes, (std::vector<int32_t>{0, 1, 3}));
        EXPECT_EQ(b.arc.ProcessedFileNo(), 3);
        EXPECT_TRUE(fs::exists(b.Out("d.txt")));
        // Block events of the outer batch's later entries are still raised.
        EXPECT_NE(std::find(outerProcess.begin(), outerProcess.end(), "d.txt"), outerProcess.end());
    }
}

} // namespace
} // namespace qv
