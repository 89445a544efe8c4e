// The long path forms of the Windows file calls, and folders made past the
// short path limit.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <utility>

#include "platform/filesys.h"
#include "platform/win32/paths.h"
#include "tests/support/temp_dir.h"

using namespace qv;
using testsupport::TempDir;

namespace {

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(ToWide(ToLongPath(FromWide(path))).c_str()) !=
           INVALID_FILE_ATTRIBUTES;
}

TEST(ToLongPath, Forms) {
    const std::pair<const char16_t*, const char16_t*> rows[] = {
        {u"", u""},
        {u"C:\\Data\\x", u"\\\\?\\C:\\Data\\x"},
        {u"\\\\?\\C:\\Data", u"\\\\?\\C:\\Data"},
        {u"\\\\server\\share\\x", u"\\\\?\\UNC\\server\\share\\x"},
        {u"\\\\?\\UNC\\server\\share", u"\\\\?\\UNC\\server\\share"},
        {u"relative\\x", u"\\\\?\\relative\\x"},
    };
    for (auto [in, out] : rows)
        EXPECT_EQ(ToLongPath(in), out) << ToUtf8(in);
}

// Folders made past 248 characters: in the long form, also from a path
// with "." and ".." parts (which that form does not resolve by itself).
TEST(ForceDirectories, MakesFoldersPastTheShortPathLimit) {
    const TempDir temp("force");
    const std::wstring root = temp.Folder();
    const UString deep = FromWide(root) + UString(120, u'a') + u"\\.\\x\\..\\" +
                         UString(120, u'b') + u"\\" + UString(120, u'c') + u"\\";
    EXPECT_EQ(ToFullLongPath(u"C:\\a\\..\\b\\.\\c"), u"\\\\?\\C:\\b\\c");
    EXPECT_EQ(ToFullLongPath(u"\\\\?\\C:\\a\\..\\b"), u"\\\\?\\C:\\a\\..\\b");
    EXPECT_EQ(ToFullLongPath(u"\\\\server\\share\\x"), u"\\\\?\\UNC\\server\\share\\x");
    EXPECT_TRUE(ForceDirectories(deep));
    EXPECT_TRUE(DirectoryExists(deep));
    EXPECT_TRUE(Exists(root + std::wstring(120, L'a') + L"\\" + std::wstring(120, L'b') + L"\\" +
                       std::wstring(120, L'c')));
}

} // namespace
