// Extraction onto files already there: the overwrite modes with their date
// tests, read-only and hidden targets, the prompt, and links in the
// destination that are never written through.
#include <gtest/gtest.h>

#include "archive/ZAJournal.h"
#include "platform/dialogs.h"
#include "tests/archive/recorded_extraction.h"

namespace qv {
namespace {

using namespace extraction;

constexpr uint32_t kEntryDosTime = 0x58216000; // 2024-01-01 12:00:00
constexpr uint32_t kDayBefore = 0x579F6000;    // 2023-12-31 12:00:00
constexpr uint32_t kDayAfter = 0x58226000;     // 2024-01-02 12:00:00

// t.txt holding "new" in the archive, over a t.txt holding "old" of the
// given date and time at the destination.
void NewOverOld(RecordedExtraction& b, uint32_t fileTime, TZAOverwriteMode mode) {
    ZipBuilder zb;
    zb.Add("t.txt", "new");
    b.OpenOnDisk(zb);
    MakeTarget(b, "t.txt", "old", fileTime);
    b.arc.Options().OverwriteMode = mode;
}

TEST(Overwrite, ModesAndDateTimes) {
    struct Case {
        const char* label;
        TZAOverwriteMode mode;
        uint32_t fileTime;
        bool replaced;
    } const cases[] = {
        {"always", omAlways, kEntryDosTime, true},
        {"never", omNever, kEntryDosTime, false},
        {"if newer, equal", omIfNewer, kEntryDosTime, false},
        {"if newer, file older", omIfNewer, kDayBefore, true},
        {"if newer, file newer", omIfNewer, kDayAfter, false},
        {"if older, equal", omIfOlder, kEntryDosTime, false},
        {"if older, file newer", omIfOlder, kDayAfter, true},
        {"if older, file older", omIfOlder, kDayBefore, false},
    };
    for (const Case& c : cases) {
        RecordedExtraction b;
        NewOverOld(b, c.fileTime, c.mode);
        b.Record();
        b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
        EXPECT_EQ(ReadFileText(b.Out("t.txt")), c.replaced ? "new" : "old") << c.label;
        EXPECT_EQ(b.arc.ProcessedFileNo(), 1) << c.label; // a skipped entry counts as finished
        EXPECT_EQ(b.log.back(), "O 100 end");
    }
}

TEST(Overwrite, ReadOnlyAndHiddenTargets) {
    for (bool replace : {false, true}) {
        RecordedExtraction b;
        ZipBuilder zb;
        zb.Add("ro.txt", "new").externalAttr = 0x21; // read-only again after extraction
        zb.Add("hid.txt", "new").externalAttr = 0x20;
        b.OpenOnDisk(zb);
        MakeTarget(b, "ro.txt", "old", kEntryDosTime);
        MakeTarget(b, "hid.txt", "old", kEntryDosTime);
        ASSERT_TRUE(FileSetAttr(b.dir.File("out/ro.txt"), faReadOnly));
        FileSetAttr(b.dir.File("out/hid.txt"), faHidden | faSysFile);
        b.arc.Options().ReplaceReadOnly = replace;
        b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
        EXPECT_EQ(ReadFileText(b.Out("ro.txt")), replace ? "new" : "old") << replace;
        EXPECT_NE(FileGetAttr(b.dir.File("out/ro.txt")) & faReadOnly, 0) << replace;
        EXPECT_EQ(ReadFileText(b.Out("hid.txt")), "new") << replace;
    }
}

// Links in the destination are never written through. A link at an
// entry's final name is replaced by a regular file (or left, where the
// policy leaves files), and what it points to keeps its content and mode; a
// link at a folder below the base folder fails the entry with native 68.
// Windows shows file links under Wine as plain files, so file links are
// planted only where the POSIX calls make them.
#ifndef _WIN32
TEST(Links, ALinkAtTheFinalNameIsReplacedNeverFollowed) {
    struct Case {
        const char* name;
        bool dangling;
        TZAOverwriteMode mode;
        bool replaceReadOnly;
        bool replaced; // the link gives way to the entry's file
    };
    const std::vector<Case> cases = {
        {"dangling, always", true, omAlways, true, true},
        {"dangling, never", true, omNever, true, false},
        {"read-only outside, always", false, omAlways, true, true},
        {"read-only outside, never", false, omNever, true, false},
        {"read-only outside, keep read-only", false, omAlways, false, true},
    };
    for (const Case& c : cases) {
        RecordedExtraction b;
        ZipBuilder zb;
        zb.Add("link.txt", "from the archive");
        b.OpenOnDisk(zb);
        b.arc.Options().OverwriteMode = c.mode;
        b.arc.Options().ReplaceReadOnly = c.replaceReadOnly;
        fs::create_directories(b.dir.Path("out"));
        fs::create_directories(b.dir.Path("elsewhere"));
        const fs::path outside = b.dir.Path("elsewhere/target.txt");
        if (!c.dangling) {
            test::WriteFile(outside.string(), {'o', 'l', 'd'});
            fs::permissions(outside, fs::perms::owner_read | fs::perms::group_read);
        }
        fs::create_symlink(outside, b.Out("link.txt"));
        b.RecordFailures({});
        b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
        EXPECT_TRUE(b.log.empty()) << c.name;
        EXPECT_EQ(fs::is_symlink(b.Out("link.txt")), !c.replaced) << c.name;
        if (c.replaced) {
            EXPECT_EQ(ReadFileText(b.Out("link.txt")), "from the archive") << c.name;
        }
        if (c.dangling) {
            EXPECT_FALSE(fs::exists(outside)) << c.name;
        } else {
            EXPECT_EQ(ReadFileText(outside), "old") << c.name;
            EXPECT_EQ(fs::status(outside).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::group_read)
                << c.name;
        }
    }
}
#endif

TEST(Links, ALinkedFolderBelowTheBaseFailsItsEntries) {
    RecordedExtraction b;
    ZipBuilder zb;
    zb.Add("a/b.txt", "b");
    zb.Add("a/c/d.txt", "d");
    zb.Add("a/", "").externalAttr = 0x10;
    zb.Add("real/e.txt", "e");
    zb.Add("f.txt", "f");
    b.OpenOnDisk(zb);
    fs::create_directories(b.dir.Path("elsewhere"));
    fs::create_directories(b.dir.Path("base-real"));
    try {
        fs::create_directories(b.dir.Path("base-real/real"));
        fs::create_directory_symlink(b.dir.Path("elsewhere"), b.dir.Path("base-real/a"));
        // The base folder itself may be a link: the caller chose it.
        fs::create_directory_symlink(b.dir.Path("base-real"), b.dir.Path("base"));
    } catch (const fs::filesystem_error& e) {
        GTEST_SKIP() << "no folder links here: " << e.what();
    }
    b.arc.SetBaseDir(b.dir.File("base"));
    b.RecordFailures({});
    b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
    const std::vector<std::string> failed = {"X a\\b.txt 68", "X a\\c\\d.txt 68", "X a\\ 68"};
    EXPECT_EQ(b.log, failed);
    EXPECT_TRUE(fs::is_empty(b.dir.Path("elsewhere")));
    EXPECT_EQ(ReadFileText(b.dir.Path("base-real/real/e.txt")), "e");
    EXPECT_EQ(ReadFileText(b.dir.Path("base-real/f.txt")), "f");
}

#ifdef _WIN32
// The folders below the base stay as the batch found or made them until it
// ends: a program that would move one away from under it (to put a link or
// another folder in its place) is refused, so every later entry lands in
// the folder that was checked. Once the batch is over they move again.
TEST(Links, FoldersBelowTheBaseCannotBeMovedFromUnderABatch) {
    RecordedExtraction b;
    ZipBuilder zb;
    zb.Add("old/a.txt", "a");
    zb.Add("new/deeper/b.txt", "b");
    zb.Add("old/c.txt", "c");
    zb.Add("new/deeper/d.txt", "d");
    b.OpenOnDisk(zb);
    fs::create_directories(b.Out("old"));
    const char* const folders[] = {"old", "new", "new/deeper"};
    std::vector<std::string> moved;
    int tries = 0;
    // Before each entry after the first: the ones before it are written and
    // closed, and their folders were checked.
    b.arc.OnConfirmProcessFile = [&](TZABaseArchiver*, const TZAString& n, TZAProcessOperation,
                                     bool&) {
        if (n == u"old\\a.txt")
            return;
        for (const char* folder : folders) {
            std::error_code ec;
            if (!fs::exists(b.Out(folder)))
                continue;
            ++tries;
            fs::rename(b.Out(folder), b.dir.Path("away-" + std::to_string(tries)), ec);
            if (!ec) {
                moved.push_back(ToUtf8(n) + ": " + folder);
                fs::create_directories(b.Out(folder));
            }
        }
    };
    b.RecordFailures({});
    b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
    EXPECT_TRUE(b.log.empty());
    EXPECT_EQ(tries, 0 + 1 + 3 + 3);
    EXPECT_TRUE(moved.empty()) << moved.front();
    EXPECT_EQ(ReadFileText(b.Out("old/a.txt")) + ReadFileText(b.Out("old/c.txt")), "ac");
    EXPECT_EQ(ReadFileText(b.Out("new/deeper/b.txt")) + ReadFileText(b.Out("new/deeper/d.txt")),
              "bd");
    std::error_code ec;
    fs::rename(b.Out("new"), b.dir.Path("after"), ec);
    EXPECT_FALSE(ec) << ec.message();
}
#endif

TEST(Overwrite, PromptHandlerAndBuiltInPrompt) {
    {
        RecordedExtraction b;
        NewOverOld(b, kEntryDosTime, omPrompt);
        const UString elsewhere = b.dir.File("elsewhere.txt");
        b.arc.OnConfirmOverwrite = [&](TZABaseArchiver*, const TZAString& src, TZAString& dest,
                                       bool& confirm) {
            EXPECT_FALSE(confirm);
            EXPECT_EQ(src, u"t.txt");
            dest = elsewhere;
            confirm = true;
        };
        b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
        EXPECT_EQ(ReadFileText(b.Out("t.txt")), "old");
        EXPECT_EQ(ReadFileText(b.dir.Path("elsewhere.txt")), "new");
    }
    struct Case {
        int answer;
        const char* content;
        TZAOverwriteMode after;
    } const cases[] = {
        {mrYes, "new", omPrompt},      {mrNo, "old", omPrompt},     {mrNoToAll, "old", omNever},
        {mrYesToAll, "new", omAlways}, {mrCancel, "old", omPrompt},
    };
    for (const Case& c : cases) {
        RecordedExtraction b;
        NewOverOld(b, kEntryDosTime, omPrompt);
        ScriptedDialogs dialogs;
        dialogs.answers = {c.answer};
        ScopedDialogs scope(dialogs);
        b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text,
                  u"Overwrite file \"" + b.dir.File("out") + PathDelim + u"t.txt\" with \"t.txt\"");
        EXPECT_EQ(dialogs.shown[0].buttons, (TMsgDlgButtons{mbYes, mbNo, mbNoToAll, mbYesToAll}));
        EXPECT_EQ(ReadFileText(b.Out("t.txt")), c.content) << c.answer;
        EXPECT_EQ(b.arc.Options().OverwriteMode, c.after) << c.answer;
    }
}

// Two entries of one batch on one file: the second fails through the
// failure protocol (Retry fails again), whatever the overwrite mode or a
// prompt handler that sends it there. A later batch, as the installer's
// staging and install passes are, writes the file again.
TEST(Overwrite, ASecondEntryOnTheSameFileFailsWithinOneBatchOnly) {
    ZipBuilder zb;
    zb.Add("t.txt", "first");
    zb.Add("./t.txt", "second");
    zb.Add("u.txt", "third");
    const std::string sameFile = " " + std::to_string(ZA_ER_SAME_TARGET);
    {
        RecordedExtraction b;
        b.OpenOnDisk(zb);
        b.RecordFailures({fxaRetry, fxaIgnore});
        b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
        EXPECT_EQ(b.log,
                  (std::vector<std::string>{"X .\\t.txt" + sameFile, "X .\\t.txt" + sameFile}));
        EXPECT_EQ(ReadFileText(b.Out("t.txt")), "first");
        EXPECT_EQ(ReadFileText(b.Out("u.txt")), "third");
        EXPECT_EQ(b.arc.LastBatch().Count(TZAEntryOutcome::Failed), 1);

        b.log.clear();
        // A batch of the first entry alone ("t.txt" as a mask would take
        // both: the name alone of "./t.txt" matches it too).
        b.arc.ProcessItems(poExtract, 0);
        EXPECT_EQ(b.log, std::vector<std::string>{}) << "a later batch writes t.txt again";
        EXPECT_TRUE(b.arc.LastBatch().AllDone());
        EXPECT_EQ(ReadFileText(b.Out("t.txt")), "first");
    }
    {
        // The prompt handler sends u.txt onto the file t.txt's entry wrote.
        RecordedExtraction b;
        b.OpenOnDisk(zb);
        MakeTarget(b, "u.txt", "old", kEntryDosTime);
        b.RecordFailures({});
        b.arc.Options().OverwriteMode = omPrompt;
        const UString first = b.dir.File("out/t.txt");
        b.arc.OnConfirmOverwrite = [first](TZABaseArchiver*, const TZAString&, TZAString& dest,
                                           bool& confirm) {
            dest = first;
            confirm = true;
        };
        b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"./*");
        EXPECT_EQ(b.log, std::vector<std::string>{"X u.txt" + sameFile});
        EXPECT_EQ(ReadFileText(b.Out("t.txt")), "first");
        EXPECT_EQ(ReadFileText(b.Out("u.txt")), "old");
    }
}

// A journal is told of a replacement only where a file was there: a file
// in a folder the batch made is created without asking about its name.
// Another program that puts a file there meanwhile fails that entry (its
// file is not written through), and a retry replaces it, with the journal
// told first.
TEST(Journal, AReplacementIsToldOnlyWhereAFileWasThere) {
    struct RacingJournal : IZAJournal {
        std::vector<std::string> told;
        bool BeforeChange(TZAChange change, const UString& path) override {
            const std::string name = fs::path(ToUtf8(path)).filename().string();
            told.push_back((change == TZAChange::CreateFolder ? "D "
                            : change == TZAChange::CreateFile ? "F "
                                                              : "R ") +
                           name);
            if (change == TZAChange::Replace)
                RemoveFile(path); // frees the name, keeping nothing
            if (change == TZAChange::CreateFile && name == "b.txt" &&
                std::count(told.begin(), told.end(), "F b.txt") == 1) {
                TFileStream planted(path, fmCreate);
                planted.WriteBuffer("planted", 7);
            }
            return true;
        }
        void Completed(const UString&) override {}
    } journal;
    ZipBuilder zb;
    zb.Add("new/a.txt", "a");
    zb.Add("new/b.txt", "b");
    zb.Add("old.txt", "new");
    RecordedExtraction b;
    b.OpenOnDisk(zb);
    MakeTarget(b, "old.txt", "old", kEntryDosTime);
    b.arc.Options().OverwriteMode = omAlways;
    b.arc.SetJournal(&journal);
    b.RecordFailures({fxaRetry});
    b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
    EXPECT_EQ(journal.told, (std::vector<std::string>{"D new", "F a.txt", "F b.txt", "R b.txt",
                                                      "F b.txt", "R old.txt", "F old.txt"}));
    EXPECT_EQ(b.log, std::vector<std::string>{"X new\\b.txt " + std::to_string(ZA_ER_CREATE_FILE)});
    EXPECT_EQ(ReadFileText(b.Out("new/b.txt")), "b");
    EXPECT_EQ(ReadFileText(b.Out("old.txt")), "new");
    EXPECT_TRUE(b.arc.LastBatch().AllDone());
}

} // namespace
} // namespace qv
