/*
 * Checks how EZAException turns a native error number into an ErrorCode and a message, and how
 * DoOnProcessFileFailure settles the action for a failed entry. The first test walks the kNatives
 * table. Each row gives the code the number must map to and says whether a named component is
 * passed, which puts its Name in front of the text. Five pads the native number to the width the
 * message suffix shows. The reaction tests install ScriptedDialogs through ScopedDialogs, so the
 * default confirmation dialog can be answered and inspected. A handler, once set, takes its place
 * entirely.
 */
#include <gtest/gtest.h>

#include "archive/ZAErrors.h"
#include "archive/ZipArchiver.h"
#include "platform/dialogs.h"

using namespace qv;

namespace {

// One expectation row: the native number the exception is built from, the ErrorCode (and so the
// ZAErrorMessages index) it must map to, and whether the named component is passed to the
// constructor.
struct NativeRow {
    int native;
    int code;
    bool prefix; // does the raiser pass the component
};

// Every native number with its error code and whether the message carries the
// component's name.
const NativeRow kNatives[] = {
    {0, 0, false},   {1, 1, false},   {2, 1, false},   {3, 1, false},   {4, 1, false},
    {5, 2, true},    {6, 3, true},    {7, 1, true},    {8, 4, true},    {9, 5, true},
    {10, 5, true},   {11, 6, false},  {12, 6, true},   {13, 7, true},   {14, 7, false},
    {15, 6, true},   {16, 1, true},   {17, 8, true},   {18, 6, true},   {19, 9, true},
    {20, 10, true},  {21, 1, true},   {22, 11, true},  {23, 9, false},  {24, 1, true},
    {25, 11, true},  {26, 13, true},  {27, 14, true},  {28, 15, true},  {29, 5, true},
    {30, 6, true},   {31, 6, true},   {32, 16, true},  {33, 12, true},  {34, 17, true},
    {35, 18, false}, {36, 19, true},  {37, 20, true},  {38, 6, true},   {39, 21, false},
    {40, 22, false}, {41, 23, true},  {42, 6, true},   {43, 23, true},  {44, 24, false},
    {45, 24, true},  {46, 25, true},  {47, 26, true},  {48, 27, true},  {49, 28, true},
    {50, 29, true},  {51, 30, true},  {52, 31, true},  {53, 6, false},  {54, 6, false},
    {55, 32, false}, {56, 33, true},  {57, 27, false}, {58, 34, false}, {59, 34, false},
    {60, 35, true},  {61, 36, true},  {62, 37, false}, {63, 38, false}, {64, 38, false},
    {65, 39, false}, {66, 39, false}, {67, 40, false}, {68, 41, true},
};

// Left-pads the decimal form with zeros to at least five characters and never shortens it, e.g. 8
// gives "00008", 68 gives "00068" and 123456 stays "123456".
UString Five(int n) {
    UString s = IntToStr(n);
    while (s.size() < 5)
        s.insert(s.begin(), u'0');
    return s;
}

} // namespace

// For each row the expected text is the optional "Archiver: " prefix, the code's text and the
// padded native number, e.g. row {8, 4, true} expects "Archiver: " + ZAErrorMessages[4] + " -
// Native error: 00008".
TEST(ErrorModel, EveryNativeHasItsCodeTextAndFiveDigitNumber) {
    TZipArchiver arc(nullptr);
    arc.Name = u"Archiver";
    for (const auto& row : kNatives) {
        SCOPED_TRACE(row.native);
        const EZAException e(static_cast<TZANativeErrorNo>(row.native),
                             row.prefix ? &arc : nullptr);
        EXPECT_EQ(e.NativeError, row.native);
        EXPECT_EQ(e.ErrorCode, row.code);
        const UString text = ZAErrorMessages[row.code];
        const UString expected =
            (row.prefix ? u"Archiver: " : u"") + text + u" - Native error: " + Five(row.native);
        EXPECT_EQ(e.Message(), expected);
    }
}

// Messages whose text takes arguments: a file name is put in quotes where the text has a place for
// it, and 64-bit numbers are printed at full width.
TEST(ErrorModel, ComposedMessages) {
    TZipArchiver arc(nullptr);
    arc.Name = u"Archiver";
    EXPECT_EQ(EZAException(ZA_ER_ENTRY_DAMAGED, &arc).Message(),
              u"Archiver: Invalid size or check sum of file or unsupported compression format - "
              u"Native error: 00008");
    EXPECT_EQ(EZAException(ZA_ER_OPEN_NOT_FOUND, {u"C:\\x.zip"}, &arc).Message(),
              u"Archiver: File \"C:\\x.zip\" not found - Native error: 00012");
    // Code 15 has no placeholder, so the name passed does not show.
    EXPECT_EQ(EZAException(ZA_ER_IN_MEMORY_OPEN, {u"C:\\x.zip"}, &arc).Message(),
              u"Archiver: In-memory archive can be created only - Native error: 00028");
    EXPECT_EQ(EZAException(ZA_ER_OUTSIDE_DEST, {u"../evil.txt"}, &arc).Message(),
              u"Archiver: Entry \"../evil.txt\" lies outside the destination folder - Native "
              u"error: 00068");
    // No row: code 0; six digits are kept whole.
    const EZAException unknown(static_cast<TZANativeErrorNo>(123456), nullptr);
    // A native number with no table row maps to code 0, whose text is "Unknown error", and the
    // message carries no prefix because no component was passed.
    EXPECT_EQ(unknown.ErrorCode, 0);
    EXPECT_EQ(unknown.Message(), u"Unknown error - Native error: 123456");
    // 5000000000 does not fit 32 bits, so seeing it whole in the text shows the argument is
    // formatted as a 64-bit value.
    EXPECT_EQ(
        EZAException(ZA_ER_COMPRESSED_SIZE, {int64_t{5000000000}, int64_t{7}}, nullptr).Message(),
        u"Invalid compressed size, rfs.size = 5000000000, count = 7 - Native error: 00034");
}

// The component has no Name when the exception is built, so no prefix is taken; renaming it
// afterwards must not change Message().
TEST(ErrorModel, NamelessComponentAndLaterRenameDoNotPrefix) {
    TZipArchiver arc(nullptr);
    const EZAException e(ZA_ER_NOT_OPEN, &arc);
    arc.Name = u"Later";
    EXPECT_EQ(e.Message(), u"Archive is not open - Native error: 00013");
}

// ZANativeErrors must be ordered so that entry i holds native number i; a gap or a swapped row
// fails here.
TEST(ErrorModel, TablesAreInNativeOrder) {
    for (size_t i = 0; i < ZANativeErrors.size(); ++i)
        EXPECT_EQ(ZANativeErrors[i].native, static_cast<int>(i));
}

namespace {
// One default-reaction scenario: the native error reported, the modal result the scripted dialog
// returns, the buttons it must offer and the action that must come back.
struct ReactionCase {
    const char* name;
    int native;
    int answer; // modal result the user gives (-1: no dialog expected)
    TMsgDlgButtons buttons;
    TZAAction action;
};
} // namespace

// No OnProcessFileFailure handler is set, so the component falls back to a confirmation dialog
// whose buttons depend on the native error. A cancelled volume shows none and aborts. A long or
// refused name offers Abort and Ignore. A damaged entry adds Retry, and closing its dialog
// (mrCancel) gives fxaAbort.
TEST(ErrorModel, DefaultReactionToAFailedEntry) {
    const ReactionCase cases[] = {
        {"cancelled volume aborts silently", ZA_ER_VOLUME_CANCELLED, -1, {}, fxaAbort},
        {"long path: abort", ZA_ER_NAME_TOO_LONG, mrAbort, {mbAbort, mbIgnore}, fxaAbort},
        {"long path: ignore", ZA_ER_NAME_TOO_LONG, mrIgnore, {mbAbort, mbIgnore}, fxaIgnore},
        {"refused name: ignore", ZA_ER_OUTSIDE_DEST, mrIgnore, {mbAbort, mbIgnore}, fxaIgnore},
        {"crc: retry", ZA_ER_ENTRY_DAMAGED, mrRetry, {mbAbort, mbRetry, mbIgnore}, fxaRetry},
        {"crc: ignore", ZA_ER_ENTRY_DAMAGED, mrIgnore, {mbAbort, mbRetry, mbIgnore}, fxaIgnore},
        {"crc: abort", ZA_ER_ENTRY_DAMAGED, mrAbort, {mbAbort, mbRetry, mbIgnore}, fxaAbort},
        {"crc: closed", ZA_ER_ENTRY_DAMAGED, mrCancel, {mbAbort, mbRetry, mbIgnore}, fxaAbort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDialogs dlg;
        ScopedDialogs scope(dlg);
        if (c.answer >= 0)
            dlg.answers.push_back(c.answer);
        TZipArchiver arc(nullptr);
        // Starts at fxaRetry, so in every case but the retry one the expected action proves the
        // value was written.
        TZAAction action = fxaRetry;
        arc.DoOnProcessFileFailure(u"a.txt", poExtract, c.native, 4, u"Boom", action);
        EXPECT_EQ(action, c.action);
        if (c.answer < 0) {
            EXPECT_TRUE(dlg.shown.empty());
            continue;
        }
        ASSERT_EQ(dlg.shown.size(), 1u);
        EXPECT_EQ(dlg.shown[0].type, mtConfirmation);
        EXPECT_EQ(dlg.shown[0].buttons, c.buttons);
        // Only the damaged-entry message gets the disk-full hint appended after a full stop; the
        // others show the message as passed.
        EXPECT_EQ(dlg.shown[0].text,
                  c.native == ZA_ER_ENTRY_DAMAGED
                      ? UString(u"Boom. File processing error, possibly disk is full")
                      : UString(u"Boom"));
    }
}

// With a handler set, no dialog appears. The handler receives sender, name, operation, native
// number, code and message unchanged, with the action preset to fxaIgnore, and whatever it writes
// back is the result.
TEST(ErrorModel, HandlerDecidesAndSeesIgnoreFirst) {
    ScriptedDialogs dlg;
    ScopedDialogs scope(dlg);
    TZipArchiver arc(nullptr);
    TZAAction seen = fxaAbort;
    arc.OnProcessFileFailure = [&](TZABaseArchiver* sender, const TZAString& name,
                                   TZAProcessOperation op, int32_t native, int32_t code,
                                   const TZAString& msg, TZAAction& a) {
        EXPECT_EQ(sender, &arc);
        EXPECT_EQ(name, u"x");
        EXPECT_EQ(op, poTest);
        EXPECT_EQ(native, ZA_ER_VOLUME_CANCELLED);
        EXPECT_EQ(code, 24);
        EXPECT_EQ(msg, u"m");
        // Records the preset action before overwriting it, to check below that the handler saw
        // fxaIgnore although the caller passed fxaAbort.
        seen = a;
        a = fxaRetry;
    };
    TZAAction action = fxaAbort;
    arc.DoOnProcessFileFailure(u"x", poTest, ZA_ER_VOLUME_CANCELLED, 24, u"m", action);
    EXPECT_EQ(seen, fxaIgnore);
    EXPECT_EQ(action, fxaRetry);
    EXPECT_TRUE(dlg.shown.empty());
}
