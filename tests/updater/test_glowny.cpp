// The Updater's routines in-process: reading the version file, comparing
// versions, the Downloads folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "updater/glowny.h"

using namespace qv;

namespace {

UString TempName(const wchar_t* name) {
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    return FromWide(std::wstring(dir) + name);
}

void WriteBytes(const UString& path, const std::string& bytes) {
    const HANDLE h = CreateFileW(ToWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(h);
    ASSERT_EQ(n, bytes.size());
}

struct VersionCase {
    const char* name;
    std::string bytes;
    UString expected;
};

TEST(ReadVersionFile, DecodesTrimsAndKeepsInnerLines) {
    using namespace std::string_literals;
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
        // Without a mark the bytes are ANSI, UTF-8 or not.
        {"utf8 without mark", "\xC3\xA9", u"\u00C3\u00A9"},
        {"inner breaks", "1.8\n2.0\r3.0\r\n", u"1.8\r\n2.0\r\n3.0"},
        {"lf then cr is two breaks", "a\n\rb", u"a\r\n\r\nb"},
        {"blank lines around", "\r\n\n  1.8  \n\n", u"1.8"},
        // Only characters up to U+0020 are trimmed: DEL stays.
        {"control characters",
         " \t\x01"
         "1.8\x1F\x7F \0"s,
         u"1.8\u001F\u007F"},
    };
    const UString file = TempName(L"qv_version_case.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(file, c.bytes);
        EXPECT_EQ(ReadVersionFile(file), c.expected);
    }
    if (GetACP() == 1252) {
        WriteBytes(file, "1.8 \xE9\xE8");
        EXPECT_EQ(ReadVersionFile(file), u"1.8 \u00E9\u00E8");
    }
    RemoveFile(file);
    EXPECT_THROW(ReadVersionFile(file), EFOpenError);
}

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
    EXPECT_TRUE(IsNewVersion(u"1.7b", u"1.7B"));
    EXPECT_EQ(LocalVersion, u"1.7");
}

TEST(GetDownloadsPath, NamesTheExistingFolderWithATrailingBackslash) {
    const UString path = GetDownloadsPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.back(), u'\\');
    EXPECT_TRUE(DirectoryExists(path.substr(0, path.size() - 1)));
    EXPECT_NE(path.find(u"Downloads"), UString::npos);
}

} // namespace
