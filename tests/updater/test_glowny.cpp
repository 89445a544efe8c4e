// The Updater's routines in-process: reading the version file, comparing
// versions, the Downloads folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "updater/glowny.h"

using namespace qv;

namespace {

// One row of the table below: the raw bytes of a version file and the text ReadVersionText must
// make of them.
struct VersionCase {
    const char* name;
    std::string bytes;
    UString expected;
};

TEST(ReadVersionText, DecodesTrimsAndKeepsInnerLines) {
    using namespace std::string_literals;
    // The s suffix makes std::string literals, so the zero bytes of the UTF-16 rows and the
    // trailing zero of the control-character row stay in the string instead of ending it.
    const VersionCase cases[] = {
        {"crlf", "1.8\r\n", u"1.8"},
        {"lf", "1.8\n", u"1.8"},
        {"cr", "1.8\r", u"1.8"},
        {"no line break", "1.8", u"1.8"},
        {"empty", "", u""},
        {"utf8 mark",
         "\xEF\xBB\xBF"
         "1.8\r\n",
         u"1.8"},
        {"utf8 mark, letters",
         "\xEF\xBB\xBF"
         "2.0 \xC3\xA9t\xC3\xA9",
         u"2.0 \u00E9t\u00E9"},
        {"utf16le mark",
         "\xFF\xFE"
         "1\0.\0"
         "8\0\r\0\n\0"s,
         u"1.8"},
        {"utf16be mark",
         "\xFE\xFF"
         "\0"
         "1\0.\0"
         "8\0\n"s,
         u"1.8"},
        // Without a mark, well-formed UTF-8 is UTF-8; anything else ANSI.
        {"utf8 without mark", "2.0 \xC3\xA9t\xC3\xA9", u"2.0 \u00E9t\u00E9"},
        {"overlong utf8 is not utf8", "\xC0\xAE", AnsiToUnicode("\xC0\xAE")},
        {"cut utf8 is not utf8", "1.8\xC3", AnsiToUnicode("1.8\xC3")},
        {"inner breaks", "1.8\n2.0\r3.0\r\n", u"1.8\r\n2.0\r\n3.0"},
        {"lf then cr is two breaks", "a\n\rb", u"a\r\n\r\nb"},
        {"blank lines around", "\r\n\n  1.8  \n\n", u"1.8"},
        {"control characters",
         " \t\x01"
         "1.8\x1F\x7F \0"s,
         u"1.8"},
        // What editors and web pages add without a trace on screen: a
        // no-break space, a zero-width space, a second byte-order mark,
        // direction marks.
        {"invisible characters",
         "\xEF\xBB\xBF\xEF\xBB\xBF\xE2\x80\x8F"
         "1.7\xC2\xA0\xE2\x80\x8B\xE2\x80\x8E\r\n",
         u"1.7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadVersionText(c.bytes), c.expected);
    }
    // Mark-less bytes that are not well-formed UTF-8 are decoded by the system's ANSI code page,
    // so this exact result can only be checked where that code page is 1252.
    if (GetACP() == 1252) {
        EXPECT_EQ(ReadVersionText("1.8 \xE9\xE8"), u"1.8 \u00E9\u00E8");
    }
}

// Unicode's spaces and format characters go from both ends, code points
// of the higher planes whole; inside they stay (and the text is then no
// version).
TEST(TrimInvisible, TakesSpacesAndFormatCharactersFromBothEnds) {
    struct {
        const char16_t *text, *trimmed;
    } const cases[] = {
        {u"1.7", u"1.7"},
        {u"1.7\u00A0", u"1.7"},
        {u"\u200B1.7\u200B", u"1.7"},
        {u"\uFEFF\uFEFF1.7", u"1.7"},
        {u"\u200F1.7\u200E\u202C", u"1.7"},
        {u"\u3000\u2028 1.7\u00AD\u2060", u"1.7"},
        {u"1.7\U000E0001\U000E0041", u"1.7"}, // language tags
        {u"1\u200B.7", u"1\u200B.7"},
        {u"\u00A0\u200B", u""},
        {u"1.7\U0001F600", u"1.7\U0001F600"}, // a visible character of a higher plane
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToUtf8(c.text));
        // Comparing as UString makes the check go by content; the empty-string row expects an
        // empty result, not an empty pointer.
        EXPECT_EQ(TrimInvisible(c.text), UString(c.trimmed));
    }
}

// The two long rows fix the length limit: 32 characters pass and 33 fail.
TEST(IsVersionText, OnlyDigitsLettersAndFourMarks) {
    struct {
        const char16_t* text;
        bool version;
    } const cases[] = {
        {u"1.8", true},
        {u"2.0-beta+build_5", true},
        {u"12345678901234567890123456789012", true}, // 32 characters
        {u"123456789012345678901234567890123", false},
        {u"", false},
        {u"2.0 beta", false},
        {u"1.8\r\n2.0", false},
        {u"1\u200B.7", false},
        {u"1.\u0437", false}, // a look-alike letter of another script
        {u"2.0 \u00E9t\u00E9", false},
        {u"<html>", false},
        {u"1.8\xD800", false},
    };
    for (const auto& c : cases) {
        const UString text(c.text);
        SCOPED_TRACE(ToUtf8(text));
        EXPECT_EQ(IsVersionText(text), c.version);
    }
    // The explicit length of 8 keeps the zero and the characters after it, which the pointer-only
    // constructor would cut off at the zero.
    EXPECT_FALSE(IsVersionText(UString(u"1.7\0junk", 8))); // a zero inside
}

// The comparison is plain inequality, not ordering: an older version, a padded one and an empty
// one all count as new.
TEST(IsNewVersion, AnyDifferenceCountsAndCaseMatters) {
    struct {
        const char16_t* online;
        bool isNew;
    } const cases[] = {
        {u"1.7", false}, {u"1.6", true},  {u"1.8", true},        {u"1.7.0", true},
        {u"", true},     {u"01.7", true}, {u"1.7\r\n1.8", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToUtf8(c.online));
        EXPECT_EQ(IsNewVersion(LocalVersion, c.online), c.isNew);
    }
    // Exact comparison: letters that differ only in case still make a new version.
    EXPECT_TRUE(IsNewVersion(u"1.7b", u"1.7B"));
    // Every row of the table above depends on the local version being exactly this text.
    EXPECT_EQ(LocalVersion, u"1.7");
}

// Sizes use 1024-byte units, and the expected length -1 drops both the total and the time left.
// For example, 1572864 of 12582912 at 307200 per second gives 1.5 MB of 12.0 MB at 300 KB/s, with
// 11010048 bytes left, about 35.8 s, shown as 0:36. 1073741824 bytes at 2048 per second is 524288
// s, or 145:38:08.
TEST(ProgressText, BytesRateAndTimeLeft) {
    struct {
        int64_t received, expected, rate;
        // A rate of 0 leaves out both the rate and the time left, as the first row shows.
        const char16_t* text;
    } const cases[] = {
        {1536, 300000, 0, u"2 KB of 293 KB"},
        {1572864, 12582912, 307200, u"1.5 MB of 12.0 MB, 300 KB/s, 0:36 left"},
        {2097152, -1, 1048576, u"2.0 MB, 1.0 MB/s"},
        {0, 1073741824, 2048, u"0 KB of 1024.0 MB, 2 KB/s, 145:38:08 left"},
        {300000, 300000, 5000, u"293 KB of 293 KB, 5 KB/s, 0:00 left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToUtf8(c.text));
        EXPECT_EQ(ProgressText(c.received, c.expected, c.rate), UString(c.text));
    }
}

TEST(GetDownloadsPath, NamesTheExistingFolderWithATrailingBackslash) {
    const UString path = GetDownloadsPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.back(), u'\\');
    // The trailing backslash is removed before the folder is checked for existence.
    EXPECT_TRUE(DirectoryExists(path.substr(0, path.size() - 1)));
    EXPECT_NE(path.find(u"Downloads"), UString::npos);
}

} // namespace
