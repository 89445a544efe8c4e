/*
 * Tests the name and path helpers used before an entry is written: decoding stored names as UTF-8,
 * OEM or ANSI, refusing unsafe and device names, and composing the target path below a base
 * folder. Decoding depends on flag bit 11, the end record's signature, an OEM option and the host
 * system in "version made by". Expectations that depend on the system code pages run only when
 * those are 437 and 1252, and skip otherwise. The target tests compose a path with ZATargetPathOf
 * and then create its folder with ZAMakeTargetFolder, so composing never touches the disk by
 * itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "archive/ZAErrors.h"
#include "archive/ZAPaths.h"
#include "archive/ZARecords.h"
#include "archive/ZipArchiver.h"
#include "platform/codepage.h"
#include "platform/filesys.h"
#include "tests/support/temp_dir.h"

using namespace qv;
namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// Builds a byte string from integers, one char per value, so high bytes such as 0xC3 can be
// written without escape sequences inside string literals.
std::string Hex(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s.push_back(static_cast<char>(b));
    return s;
}

// OEM and ANSI expectations only hold for these two pages, so tests that decode through them check
// this first and skip when it fails.
bool PinnedCodePages() {
    return OemCodePage() == 437 && AnsiCodePage() == 1252;
}

// Turns both slash kinds into PathDelim, so an expected path written as u"dir\\a.txt" becomes
// "dir/a.txt" on POSIX and stays as it is on Windows.
UString Native(const char16_t* s) {
    UString r(s);
    for (auto& c : r)
        if (c == u'\\' || c == u'/')
            c = PathDelim;
    return r;
}

} // namespace

// One byte string with the verdict expected from ZAIsWellFormedUtf8; the label is streamed into
// the failure message.
struct Utf8Case {
    const char* label;
    std::string bytes;
    bool wellFormed;
};

// The cases go through the lead-byte classes. C0 and C1 are always overlong, E0 needs a second
// byte of at least A0, F0 at least 90, F4 at most 8F, and F5 and above never lead. Every
// continuation must be 80 to BF and no sequence may be cut short.
TEST(EntryNames, Utf8WellFormednessByLeadByteClass) {
    const Utf8Case cases[] = {
        {"ascii", "abc", true},
        {"lone continuation 80", Hex({0x80}), false},
        {"continuation BF", Hex({0xBF}), false},
        {"overlong lead C0", Hex({0xC0, 0x80}), false},
        {"overlong lead C1", Hex({0xC1, 0xBF}), false},
        {"C2 lowest two-byte lead", Hex({0xC2, 0x80}), true},
        {"DF highest two-byte lead", Hex({0xDF, 0xBF}), true},
        {"two-byte lead cut short", Hex({0xC3}), false},
        {"two-byte with C0 as continuation", Hex({0xC3, 0xC0}), false},
        {"two-byte with 7F as continuation", Hex({0xC3, 0x7F}), false},
        {"E0 then 9F (overlong)", Hex({0xE0, 0x9F, 0x80}), false},
        {"E0 then A0", Hex({0xE0, 0xA0, 0x80}), true},
        {"E0 then BF", Hex({0xE0, 0xBF, 0xBF}), true},
        {"E1 with two continuations", Hex({0xE1, 0x80, 0x80}), true},
        {"EF BF BF", Hex({0xEF, 0xBF, 0xBF}), true},
        {"ED A0 80 passes the lead-byte table", Hex({0xED, 0xA0, 0x80}), true},
        {"three-byte cut after two", Hex({0xE1, 0x80}), false},
        {"three-byte bad third", Hex({0xE1, 0x80, 0x41}), false},
        {"F0 then 8F (overlong)", Hex({0xF0, 0x8F, 0xBF, 0xBF}), false},
        {"F0 then 90", Hex({0xF0, 0x90, 0x80, 0x80}), true},
        {"F1 with three continuations", Hex({0xF1, 0x80, 0x80, 0x80}), true},
        {"F3 BF BF BF", Hex({0xF3, 0xBF, 0xBF, 0xBF}), true},
        {"F4 then 8F", Hex({0xF4, 0x8F, 0xBF, 0xBF}), true},
        {"F4 then 90 (beyond U+10FFFF)", Hex({0xF4, 0x90, 0x80, 0x80}), false},
        {"F5 lead", Hex({0xF5, 0x80, 0x80, 0x80}), false},
        {"FF", Hex({0xFF}), false},
        {"four-byte cut after three", Hex({0xF1, 0x80, 0x80}), false},
        {"valid then invalid", Hex({0xC3, 0xA9, 0xE9}), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZAIsWellFormedUtf8(c.bytes), c.wellFormed) << c.label;
}

// ASCII and well-formed UTF-8 decode the same under any code page, so they are checked before the
// skip. A lone 0xE9 is not UTF-8, so it falls to the ANSI page.
TEST(EntryNames, DecodeChoosesUtf8OrAnsi) {
    EXPECT_EQ(ZADecodeEntryName("dir/a.txt"), u"dir/a.txt");
    EXPECT_EQ(ZADecodeEntryName(Hex({0xC3, 0xA9})), u"\u00E9");
    EXPECT_EQ(ZADecodeEntryName(Hex({0xF0, 0x9F, 0x98, 0x80})), u"\U0001F600");
    if (!PinnedCodePages())
        GTEST_SKIP() << "system code pages are not 437/1252";
    EXPECT_EQ(ZADecodeEntryName(Hex({0xE9})), u"\u00E9");
    EXPECT_EQ(ZADecodeEntryName(Hex({0x80, 0x41})), u"\u20ACA");
    // A byte CP1252 leaves undefined decodes to the code point of its value.
    EXPECT_EQ(ZADecodeEntryName(Hex({0x81})), u"\u0081");
}

TEST(EntryNames, OemStepFollowsFlagOptionAndEndSignature) {
    if (!PinnedCodePages())
        GTEST_SKIP() << "system code pages are not 437/1252";
    // The OEM step runs only when both hold: the end record carries ZACentralDirEndSignature and
    // the option is on. otherEnd keeps the option on but gives another signature, to show the
    // signature alone turns the step off.
    const TZAEntryDecodeContext oemOn{ZACentralDirEndSignature, true};
    const TZAEntryDecodeContext oemOff{ZACentralDirEndSignature, false};
    const TZAEntryDecodeContext otherEnd{0x12345678, true};
    // 0x82 differs between the two pages, so each expected value shows whether the OEM step ran
    // (é) or the name went straight to ANSI (‚).
    const std::string cp437e = Hex({0x82}); // "é" in CP437, "‚" in CP1252
    const std::string utf8e = Hex({0xC3, 0xA9});
    struct Case {
        const char* label;
        std::string bytes;
        uint16_t flags;
        TZAEntryDecodeContext ctx;
        UString expected;
    } cases[] = {
        {"OEM name, bit 11 clear, option on", cp437e, 0, oemOn, u"\u00E9"},
        {"OEM name, bit 11 set: no OEM step", cp437e, ZAFlagUtf8Name, oemOn, u"\u201A"},
        {"OEM name, option off", cp437e, 0, oemOff, u"\u201A"},
        {"OEM name, end record of another kind", cp437e, 0, otherEnd, u"\u201A"},
        {"UTF-8 name, bit 11 set", utf8e, ZAFlagUtf8Name, oemOn, u"\u00E9"},
        {"UTF-8 name, bit 11 clear, option off", utf8e, 0, oemOff, u"\u00E9"},
        {"invalid UTF-8 with bit 11 set decodes as ANSI", Hex({0xE9}), ZAFlagUtf8Name, oemOn,
         u"\u00E9"},
        {"OEM step stops at the first zero byte", Hex({0x82, 0x00, 0x82}), 0, oemOn,
         UString(u"\u00E9") + u'\0' + u"\u201A"},
        // Characters the ANSI page lacks stay themselves, not "?".
        {"OEM characters without an ANSI form", Hex({0xF0, 0xF2, 0xB0}), 0, oemOn,
         u"\u2261\u2265\u2591"},
    };
    // Each case decodes with the default host argument, as in the calls above that pass no host.
    for (const auto& c : cases)
        EXPECT_EQ(ZADecodeStoredName(c.bytes, c.flags, c.ctx), c.expected) << c.label;
    // UTF-8 bytes through the OEM step are no longer the same UTF-8.
    EXPECT_NE(ZADecodeStoredName(utf8e, 0, oemOn), u"\u00E9");
}

// Unix and macOS writers store UTF-8 names without flag bit 11; only for
// them does well-formed UTF-8 skip the OEM step.
TEST(EntryNames, HostSystemDecidesAboutUnflaggedUtf8) {
    if (!PinnedCodePages())
        GTEST_SKIP() << "system code pages are not 437/1252";
    const TZAEntryDecodeContext oemOn{ZACentralDirEndSignature, true};
    // Unflagged UTF-8 as a Unix writer stores it. throughOem is what a host of 0 yields, and the
    // assertion makes sure the two outcomes can be told apart.
    const std::string polish = "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87.txt"; // Zażółć.txt
    const UString decoded = u"Za\u017C\u00F3\u0142\u0107.txt";
    const UString throughOem = ZADecodeStoredName(polish, 0, oemOn, 0);
    ASSERT_NE(throughOem, decoded);
    // The upper byte of versionMadeBy names the host system, as the labels say: 0x03 and 0x13 keep
    // UTF-8 without the flag, while 0x00, 0x0B and 0x07 send the same bytes through the OEM step.
    struct Case {
        const char* label;
        uint16_t versionMadeBy;
        uint16_t flags;
        std::string bytes;
        UString expected;
    } cases[] = {
        {"Unix, UTF-8, flag clear", 0x031E, 0, polish, decoded},
        {"macOS, UTF-8, flag clear", 0x1314, 0, polish, decoded},
        {"Unix, UTF-8, flag set", 0x031E, ZAFlagUtf8Name, polish, decoded},
        {"DOS, UTF-8 bytes, flag clear", 0x0014, 0, polish, throughOem},
        {"NTFS, UTF-8 bytes, flag clear", 0x0B14, 0, polish, throughOem},
        {"classic Macintosh, flag clear", 0x0714, 0, polish, throughOem},
        {"Unix, OEM byte that is not UTF-8", 0x031E, 0, Hex({0x82}), u"\u00E9"},
        {"Unix, ASCII", 0x031E, 0, "dir/a.txt", u"dir/a.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZADecodeStoredName(c.bytes, c.flags, oemOn, c.versionMadeBy), c.expected)
            << c.label;
}

// Adding or removing the trailing delimiter is idempotent. An empty base falls back to the second
// argument, and either way the result ends in the delimiter.
TEST(Paths, BackslashAndBaseFolder) {
    const UString d(1, PathDelim);
    EXPECT_EQ(ZAAppendBackslash(u"x"), u"x" + d);
    EXPECT_EQ(ZAAppendBackslash(u"x" + d), u"x" + d);
    EXPECT_EQ(ZARemoveBackslash(u"x" + d), u"x");
    EXPECT_EQ(ZARemoveBackslash(u"x"), u"x");
    EXPECT_EQ(ZABaseFolder(u"base", u"cur"), u"base" + d);
    EXPECT_EQ(ZABaseFolder(u"", u"cur"), u"cur" + d);
}

// Only a single drive letter A or B followed by a colon counts as a floppy, in either case and
// with or without a path after it. A UNC path with "a:" inside it, or a two-letter prefix, does
// not count.
TEST(Paths, FloppyAndRemovableMedia) {
    struct Case {
        const char16_t* path;
        bool floppy;
    } cases[] = {
        {u"A:\\setup.zip", true},
        {u"b:", true},
        {u"a:x", true},
        {u"C:\\setup.zip", false},
        {u"\\\\srv\\a:\\x", false},
        {u"setup.zip", false},
        {u"AB:\\x", false},
    };
    // Every floppy must also count as removable; fixed paths are checked after the loop.
    for (const auto& c : cases) {
        EXPECT_EQ(ZAIsFloppyDrive(c.path), c.floppy) << ToUtf8(c.path);
        if (c.floppy) {
            EXPECT_TRUE(ZAIsRemovableMedia(c.path)) << ToUtf8(c.path);
        }
    }
    // The system drive (and any POSIX path) is fixed.
    EXPECT_FALSE(ZAIsRemovableMedia(u"C:\\setup.zip"));
    EXPECT_FALSE(ZAIsRemovableMedia(FromUtf8(fs::temp_directory_path().string())));
    // The drive of a UNC path is the server and share part, without the trailing separator.
    EXPECT_EQ(ZAExtractFileDrive(u"\\\\srv\\share\\d\\f"), u"\\\\srv\\share");
}

// A platform result of -1 on an existing path becomes 4, on a missing path it stays -1, and any
// other value passes through unchanged, e.g. 0x21 stays 0x21.
TEST(Paths, GetFileAttrMinusOneRule) {
    struct Case {
        int32_t platform;
        bool exists;
        int32_t expected;
    } cases[] = {{-1, true, 4}, {-1, false, -1}, {0x20, true, 0x20}, {0x21, true, 0x21}};
    for (const auto& c : cases)
        EXPECT_EQ(ZAApplyFileAttrRule(c.platform, c.exists), c.expected);

    // The same rule on real paths: a missing file gives -1, a file has no directory bit, and the
    // temp folder itself has it.
    const TempDir dir("attr_rule");
    std::ofstream(dir.Path("f.txt")) << "x";
    EXPECT_EQ(ZAGetFileAttr(dir.File("missing")), -1);
    const int32_t a = ZAGetFileAttr(dir.File("f.txt"));
    EXPECT_NE(a, -1);
    EXPECT_EQ(a & faDirectory, 0);
    EXPECT_NE(ZAGetFileAttr(dir.File()) & faDirectory, 0);
}

// Refused forms: absolute and drive paths (drive-relative too), UNC and device prefixes, doubled
// separators of either kind, an alternate stream colon, and ".." segments, including the "..." and
// ".. " spellings.
TEST(Paths, UnsafeEntryNamesAreRefused) {
    const char16_t* refused[] = {
        u"/etc/passwd",
        u"\\Windows\\x.dll",
        u"C:x.txt",
        u"C:\\x.txt",
        u"c:/x.txt",
        u"\\\\server\\share\\x",
        u"\\\\?\\C:\\x",
        u"\\\\.\\pipe\\x",
        u"a//b",
        u"a\\\\b",
        u"a/\\b",
        u"dir//",
        u"file.txt:stream",
        u"..",
        u"../x",
        u"..\\x",
        u"a/../b",
        u"a\\..\\b",
        u"a/..",
        u"a/...",
        u"a/.. /b",
        u"//x",
    };
    for (const char16_t* n : refused)
        EXPECT_FALSE(ZAIsSafeEntryName(n)) << ToUtf8(n);
    // The check looks past an embedded NUL, so the ".." segment after it still refuses the name.
    EXPECT_FALSE(ZAIsSafeEntryName(UString(u"a") + u'\0' + u"/../x"));

    // Dots inside a segment, a single "." segment, a leading dot, non-ASCII letters, spaces and
    // the empty name are all accepted.
    const char16_t* ordinary[] = {u"a.txt",  u"dir/",  u"dir/sub/", u"dir\\a.txt",        u"a..b",
                                  u"..a/b",  u"a/./b", u".hidden",  u"\u00E9/\u00FC.txt", u"",
                                  u"a b/c d"};
    for (const char16_t* n : ordinary)
        EXPECT_TRUE(ZAIsSafeEntryName(n)) << ToUtf8(n);
}

// A device name is refused in any segment, in any case, and with any extension or trailing spaces
// before the dot. COM and LPT count with a digit 0 to 9 or a superscript digit, and CONIN$ and
// CONOUT$ count too.
TEST(Paths, DeviceNamesAreRefusedInAnySegment) {
    const char16_t* devices[] = {
        u"NUL",     u"nul",         u"Nul.txt",   u"NUL .log",    u"nul.tar.gz",
        u"dir/CON", u"a/Aux/b.txt", u"prn.txt",   u"dir\\nul\\x", u"logs/nul/",
        u"COM1",    u"com9.bin",    u"LPT1",      u"lpt9",        u"COM0",
        u"CONIN$",  u"conout$.txt", u"COM\u00B9", u"lpt\u00B3.x",
    };
    for (const char16_t* n : devices)
        EXPECT_FALSE(ZAIsSafeEntryName(n)) << ToUtf8(n);
    // Lookalikes stay accepted: a longer stem, COM or LPT without a digit or with two digits, a
    // suffix after the digit, or a device name used only as the extension.
    const char16_t* files[] = {u"null.txt", u"console.txt", u"com10",     u"lpt",
                               u"COM",      u"xnul",        u"nul_x.txt", u"auxiliary/a",
                               u"CONIN",    u"a/conout$x",  u"com1x.txt", u"a.nul",
                               u"COMA",     u"dir/prn2"};
    for (const char16_t* n : files)
        EXPECT_TRUE(ZAIsSafeEntryName(n)) << ToUtf8(n);
}

// A refusal throws EZAException with ZA_ER_OUTSIDE_DEST and ErrorCode 41. The message starts with
// the archiver's Name and ends with the native code padded to five digits.
TEST(Paths, RefusalIsOutsideDestWithTheEntryName) {
    TZipArchiver arc(nullptr);
    arc.Name = u"Archiver";
    try {
        ZACheckEntryName(u"../evil.exe", &arc);
        FAIL() << "no exception";
    } catch (const EZAException& e) {
        EXPECT_EQ(e.NativeError, ZA_ER_OUTSIDE_DEST);
        EXPECT_EQ(e.ErrorCode, 41);
        EXPECT_EQ(e.Message(),
                  u"Archiver: Entry \"../evil.exe\" lies outside the destination folder - "
                  u"Native error: 00068");
    }
    EXPECT_NO_THROW(ZACheckEntryName(u"dir/ok.txt", &arc));
}

// Every test gets a fresh temp root; base_ ends in the delimiter, and each expected path is
// written relative to it.
class TargetPath : public ::testing::Test {
  protected:
    TempDir root_{"target"};
    const UString base_ = ZAAppendBackslash(root_.File());
};

TEST_F(TargetPath, ComposesBelowTheBaseFolder) {
    struct Case {
        const char* label;
        // Native separators, as handed on; stored is the archive's form with forward slashes.
        const char16_t* name; // as the extract-file event hands it on
        const char16_t* stored;
        uint32_t attr;
        bool createDirs;
        const char16_t* target; // relative to the base folder
        // An empty string means the base folder itself, which must also exist afterwards.
        const char16_t* folder; // created folder relative to the base, or null
        bool folderEntry;
    } cases[] = {
        {"plain", u"dir\\a.txt", u"dir/a.txt", 0x20, true, u"dir\\a.txt", u"dir\\", false},
        {"plain, CreateDirs off", u"dir\\a.txt", u"dir/a.txt", 0x20, false, u"a.txt", nullptr,
         false},
        {"top level", u"a.txt", u"a.txt", 0x20, true, u"a.txt", u"", false},
        {"folder attribute", u"d1\\d2\\", u"d1/d2/", 0x10, true, u"d1\\d2\\", u"d1\\d2\\", true},
        {"trailing slash without folder bit", u"d3\\", u"d3/", 0x20, true, u"d3\\", u"d3\\", true},
        // Old MS-DOS and some Windows tools store folders so: the folder
        // is made all the same.
        {"folder bit on a name without slash", u"d4", u"d4", 0x10, true, u"d4\\", u"d4\\", true},
        {"the same with CreateDirs off", u"d5", u"d5", 0x10, false, u"d5", nullptr, true},
    };
    // Compose first, then make the folder; the check that the folder exists runs only after
    // ZAMakeTargetFolder.
    for (const auto& c : cases) {
        const TZATargetPath t = ZATargetPathOf(base_, c.name, c.attr, c.stored, c.createDirs);
        ZAMakeTargetFolder(t, c.createDirs, nullptr);
        EXPECT_EQ(t.Target, base_ + Native(c.target)) << c.label;
        EXPECT_EQ(t.FolderEntry, c.folderEntry) << c.label;
        if (c.folder != nullptr) {
            EXPECT_EQ(t.Folder, base_ + Native(c.folder)) << c.label;
            EXPECT_TRUE(DirectoryExists(ZARemoveBackslash(t.Folder))) << c.label;
        } else {
            EXPECT_TRUE(t.Folder.empty()) << c.label;
        }
    }
    // Checked after the loop: even a folder-bit entry makes no folder when CreateDirs is off.
    EXPECT_FALSE(fs::exists(root_.Path("d5"))) << "CreateDirs off makes no folder";
}

TEST_F(TargetPath, HandlerNameWithDriveOrDoubleSeparatorDropsTheBase) {
    // Names an application's own handler returns are its choice, not refused.
    const TZATargetPath a = ZATargetPathOf(base_, u"C:\\x.txt", 0x20, u"x.txt", false);
    // The result keeps neither the base nor the handler's drive, only x.txt.
    EXPECT_EQ(a.Target, u"x.txt");
    const TZATargetPath b = ZATargetPathOf(base_, u"\\\\srv\\share\\y.txt", 0x20, u"y.txt", false);
    EXPECT_EQ(b.Target, u"y.txt");
}

TEST_F(TargetPath, FolderThatCannotBeCreatedIsCreateFolder) {
    // A file named blocker stands where the base folder should be, so the folder sub below it
    // cannot be created.
    std::ofstream(root_.Path("blocker")) << "x";
    TZipArchiver arc(nullptr);
    arc.Name = u"Archiver";
    const UString base = ZAAppendBackslash(base_ + u"blocker");
    try {
        ZAMakeTargetFolder(ZATargetPathOf(base, u"sub\\a.txt", 0x20, u"sub/a.txt", true), true,
                           &arc);
        FAIL() << "no exception";
    } catch (const EZAException& e) {
        EXPECT_EQ(e.NativeError, ZA_ER_CREATE_FOLDER);
        // The message names the folder that failed, with its trailing delimiter, and native error
        // 00020.
        EXPECT_EQ(e.Message(), u"Archiver: Cannot create directory \"" + base + Native(u"sub\\") +
                                   u"\" - Native error: 00020");
    }
}

// With no base dir set, BaseFolder returns the current folder as it was at the first call:
// changing the working directory afterwards leaves the answer the same. The working directory is
// restored before SetBaseDir, so later tests start from the original one, and SetBaseDir then
// replaces the captured value.
TEST(Paths, CurrentFolderIsCapturedOnce) {
    TZipArchiver arc(nullptr);
    const UString first = arc.BaseFolder();
    EXPECT_EQ(first, ZAAppendBackslash(GetCurrentDir()));
    const fs::path before = fs::current_path();
    fs::current_path(fs::temp_directory_path());
    EXPECT_EQ(arc.BaseFolder(), first);
    fs::current_path(before);
    arc.SetBaseDir(u"elsewhere");
    EXPECT_EQ(arc.BaseFolder(), ZAAppendBackslash(u"elsewhere"));
}
