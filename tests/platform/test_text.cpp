/*
 * Exercises the text helpers (Format's placeholders, UTF-8 conversion and its well-formedness
 * check, ASCII-only case folding and comparison) along with the OS error messages, the dialog
 * title and full-stop rules, and scripted dialog answers. The tests share no state; only the last
 * one installs a dialog implementation, and only for its own body through ScopedDialogs. The UTF-8
 * tests tie IsWellFormedUtf8 to FromUtf8 and ToUtf8: with surrogates refused, it must accept
 * exactly the bytes that come back unchanged from a trip through UTF-16.
 */
#include <gtest/gtest.h>

#include "platform/dialogs.h"
#include "platform/exceptions.h"
#include "platform/text.h"

using namespace qv;

// A width such as %5d pads on the left but never cuts: 8 becomes four spaces and "8", while 123456
// stays whole at six characters.
TEST(Text, FormatFillsPlaceholders) {
    EXPECT_EQ(Format(u"%s: %s", {u"Archiver", u"x"}), u"Archiver: x");
    EXPECT_EQ(Format(u"%5d", {8}), u"    8");
    EXPECT_EQ(Format(u"%5d", {123456}), u"123456");
    // An int64_t argument prints its full value past 32 bits, so 5000000000 is not wrapped.
    EXPECT_EQ(Format(u"rfs.size = %d, count = %d", {int64_t{5000000000}, -3}),
              u"rfs.size = 5000000000, count = -3");
    // "%%" gives one literal percent sign, and a %s with no argument left gives empty text rather
    // than an error.
    EXPECT_EQ(Format(u"100%% %s", {}), u"100% ");
    // The last %s takes an empty string, so the result ends right after "Access denied.".
    EXPECT_EQ(Format(u"System Error.  Code: %d.\r\n%s%s", {5, u"Access denied.", u""}),
              u"System Error.  Code: 5.\r\nAccess denied.");
}

TEST(Text, Utf8RoundTrip) {
    // U+1F600 lies outside the basic plane, so the round trip covers a surrogate pair in UTF-16
    // and a four-byte UTF-8 sequence.
    const UString s = u"Zażółć gęślą jaźń \U0001F600";
    EXPECT_EQ(FromUtf8(ToUtf8(s)), s);
    EXPECT_EQ(LowerAscii(u"ABC-Éé"), u"abc-Éé");
    // Trim removes a control character such as \x01 along with tab, CR, LF and space.
    EXPECT_EQ(Trim(u"\t 1.7\r\n\x01"), u"1.7");
}

// Only A-Z and a-z fold: the letters' neighbours in ASCII and the letters
// elsewhere that look like them or fold to them under Unicode stay.
TEST(Text, AsciiFoldingTouchesOnlyAsciiLetters) {
    // Each character comes with the results LowerAscii and UpperAscii must give for it.
    struct Case {
        char16_t c, lower, upper;
    };
    const Case cases[] = {
        {u'@', u'@', u'@'},
        {u'A', u'a', u'A'},
        {u'Z', u'z', u'Z'},
        {u'[', u'[', u'['},
        {u'`', u'`', u'`'},
        {u'a', u'a', u'A'},
        {u'z', u'z', u'Z'},
        {u'{', u'{', u'{'},
        {u'\u00C9', u'\u00C9', u'\u00C9'}, // É
        {u'\u00E9', u'\u00E9', u'\u00E9'}, // é
        {u'\u0130', u'\u0130', u'\u0130'}, // İ, which Unicode lowers to "i"
        {u'\u0131', u'\u0131', u'\u0131'}, // ı, which Unicode uppers to "I"
        {u'\u212A', u'\u212A', u'\u212A'}, // Kelvin sign, which Unicode lowers to "k"
        {u'\uFF21', u'\uFF21', u'\uFF21'}, // fullwidth A
        {char16_t{0xD800}, char16_t{0xD800}, char16_t{0xD800}}, // a lone surrogate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.c));
        EXPECT_EQ(LowerAscii(c.c), c.lower);
        EXPECT_EQ(UpperAscii(c.c), c.upper);
        // The same character is checked again as a one-character string, so the char and string
        // overloads must agree.
        EXPECT_EQ(LowerAscii(UString(1, c.c)), UString(1, c.lower));
        EXPECT_EQ(UpperAscii(UString(1, c.c)), UString(1, c.upper));
    }
    // Only the ASCII letters rise here; ł, ó and ź pass through untouched.
    EXPECT_EQ(UpperAscii(u"Setup-\u0142\u00F3d\u017A.ini"), u"SETUP-\u0142\u00F3D\u017A.INI");
}

TEST(Text, SameTextAsciiFoldsLettersOnly) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        bool same;
    };
    // Each pair is checked in both orders below, so SameTextAscii must be symmetric.
    const Case cases[] = {
        {u"", u"", true},
        {u"AppPath", u"apppath", true},
        {u"SETUP", u"setup", true},
        {u"Setup", u"Setup ", false}, // lengths differ
        {u"Setup", u"Setu", false},
        {u"a[b", u"A{B", false},                     // "[" and "{" are 0x20 apart, not letters
        {u"@", u"`", false},                         // nor are "@" and "`"
        {u"K", u"\u212A", false},                    // Kelvin sign
        {u"\u00E9t\u00E9", u"\u00C9T\u00C9", false}, // é and É: only ASCII folds
        {u"\u00E9t\u00E9", u"\u00E9T\u00E9", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToUtf8(c.a) + " / " + ToUtf8(c.b));
        EXPECT_EQ(SameTextAscii(c.a, c.b), c.same);
        EXPECT_EQ(SameTextAscii(c.b, c.a), c.same);
    }
}

// Each case: whether it is well-formed with surrogates refused (the
// Updater's reading of a version file) and with them allowed (the archive
// component's reading of names and passwords).
TEST(Text, IsWellFormedUtf8Table) {
    // refused and allowed are the expected results with Utf8Surrogates::Refused and Allowed
    // respectively.
    struct Case {
        const char* label;
        std::string bytes;
        bool refused, allowed;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"empty", "", true, true},
        {"ASCII with a NUL", "a\0b"s, true, true},
        {"lone continuation 80", "\x80", false, false},
        {"C0 80, overlong NUL", "\xC0\x80", false, false},
        {"C1 BF, overlong 7F", "\xC1\xBF", false, false},
        {"C2 80, lowest two-byte", "\xC2\x80", true, true},
        {"DF BF, highest two-byte", "\xDF\xBF", true, true},
        {"two-byte cut short", "\xC3", false, false},
        {"two-byte with 7F after the lead", "\xC3\x7F", false, false},
        {"two-byte with C0 after the lead", "\xC3\xC0", false, false},
        {"E0 9F BF, overlong U+07FF", "\xE0\x9F\xBF", false, false},
        {"E0 A0 80, U+0800", "\xE0\xA0\x80", true, true},
        {"ED 9F BF, U+D7FF", "\xED\x9F\xBF", true, true},
        {"ED A0 80, high surrogate", "\xED\xA0\x80", false, true},
        {"ED BF BF, low surrogate", "\xED\xBF\xBF", false, true},
        {"surrogate pair in two three-byte forms", "\xED\xA0\x80\xED\xB0\x80", false, true},
        {"surrogate cut short", "\xED\xA0", false, false},
        {"EE 80 80, U+E000", "\xEE\x80\x80", true, true},
        {"EF BF BD, U+FFFD", "\xEF\xBF\xBD", true, true},
        {"EF BF BF, U+FFFF", "\xEF\xBF\xBF", true, true},
        {"three-byte with a bad third", "\xE1\x80\x41", false, false},
        {"F0 8F BF BF, overlong U+FFFF", "\xF0\x8F\xBF\xBF", false, false},
        {"F0 8D A0 80, overlong surrogate", "\xF0\x8D\xA0\x80", false, false},
        {"F0 90 80 80, U+10000", "\xF0\x90\x80\x80", true, true},
        {"F4 8F BF BF, U+10FFFF", "\xF4\x8F\xBF\xBF", true, true},
        {"F4 90 80 80, past U+10FFFF", "\xF4\x90\x80\x80", false, false},
        {"F5 lead", "\xF5\x80\x80\x80", false, false},
        {"FF", "\xFF", false, false},
        {"four-byte cut after three", "\xF1\x80\x80", false, false},
        {"well-formed then a Latin-1 byte", "\xC3\xA9t\xE9", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The call without a second argument must answer as Refused does.
        EXPECT_EQ(IsWellFormedUtf8(c.bytes), c.refused);
        EXPECT_EQ(IsWellFormedUtf8(c.bytes, Utf8Surrogates::Refused), c.refused);
        EXPECT_EQ(IsWellFormedUtf8(c.bytes, Utf8Surrogates::Allowed), c.allowed);
    }
}

// With surrogates refused, well-formed means exactly what survives a trip
// through UTF-16 unchanged (the Updater's test before there was one
// function): checked over every text of up to two bytes, every text of
// three bytes behind a three-byte lead, and four-byte leads with every
// second byte.
TEST(Text, IsWellFormedUtf8AgreesWithTheRoundTrip) {
    // Each byte string is judged well-formed exactly when ToUtf8(FromUtf8(bytes)) gives the same
    // bytes back.
    const auto check = [](const std::string& bytes) {
        ASSERT_EQ(IsWellFormedUtf8(bytes), ToUtf8(FromUtf8(bytes)) == bytes)
            << "bytes " << ::testing::PrintToString(bytes);
    };
    // The loops cover 256 one-byte texts, 65536 two-byte texts, 16 x 256 x 256 = 1048576
    // three-byte texts behind leads E0 to EF, and 16 x 256 x 3 = 12288 four-byte texts behind
    // leads F0 to FF. Of the three tails, two are continuation bytes and one ends in an ASCII
    // byte.
    for (int a = 0; a < 256; ++a) {
        check(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 256; ++b) {
            const std::string two{static_cast<char>(a), static_cast<char>(b)};
            check(two);
            if (a >= 0xE0 && a <= 0xEF)
                for (int c = 0; c < 256; ++c)
                    check(two + static_cast<char>(c));
            if (a >= 0xF0)
                for (const char* tail : {"\x80\x80", "\xBF\xBF", "\x80\x41"})
                    check(two + tail);
        }
    }
}

TEST(Text, OSErrorTexts) {
    // Code 0 gives a fixed generic text instead of a system message.
    EXPECT_EQ(EOSError(0).Message(), u"A call to an OS function failed");
    const UString m = EOSError(2).Message();
    EXPECT_EQ(m.rfind(u"System Error.  Code: 2.\r\n", 0), 0u);
    // The prefix "System Error.  Code: 2.\r\n" is 25 characters, so a size above 26 means at least
    // two characters of system text follow it.
    EXPECT_GT(m.size(), 26u);
    // The message passes through as given, with no full stop added.
    EXPECT_EQ(EInOutError(u"Unable to create directory").Message(), u"Unable to create directory");
}

TEST(Dialogs, TitleAndFullStopRules) {
    // The title is the file name up to its first dot: "My.Setup.exe" gives "My". A name written
    // wholly in capitals keeps its first letter and lowers the rest, including non-ASCII letters
    // such as ŁÓDŹ. Any other name stays as written.
    const std::pair<const char16_t*, const char16_t*> titles[] = {
        {u"C:\\x\\setup.exe", u"setup"},
        {u"C:\\UNFURLER.EXE", u"Unfurler"},
        {u"/tmp/My.Setup.exe", u"My"},
        {u"Updater.exe", u"Updater"},
        {u"C:\\INSTALATOR_ŁÓDŹ.EXE", u"Instalator_łódź"},
        {u"ŻÓŁW.exe", u"Żółw"},
    };
    for (auto [path, title] : titles)
        EXPECT_EQ(DefaultTitleFor(path), title);
    // A full stop is added unless the text already ends in "." or "!", and empty text stays empty.
    EXPECT_EQ(WithFullStop(u"Failed"), u"Failed.");
    EXPECT_EQ(WithFullStop(u"Failed."), u"Failed.");
    EXPECT_EQ(WithFullStop(u"Failed!"), u"Failed!"); // "!" comes before "."
    EXPECT_EQ(WithFullStop(u"Code 00008"), u"Code 00008.");
    EXPECT_EQ(WithFullStop(u""), u"");
}

TEST(Dialogs, ScriptedAnswersInOrder) {
    // The answers are handed out in order; once they run out, the next box answers mrCancel.
    ScriptedDialogs d;
    d.answers = {mrYes, mrNo};
    // While scope lives, MessageDlg goes to d, which records every box, including the one shown
    // after the answers ran out.
    ScopedDialogs scope(d);
    EXPECT_EQ(MessageDlg(u"a", mtConfirmation, {mbYes, mbNo}), mrYes);
    EXPECT_EQ(MessageDlg(u"b", mtConfirmation, {mbYes, mbNo}), mrNo);
    EXPECT_EQ(MessageDlg(u"c", mtConfirmation, {mbYes, mbNo}), mrCancel);
    ASSERT_EQ(d.shown.size(), 3u);
    EXPECT_EQ(d.shown[1].text, u"b");
}
