#include <gtest/gtest.h>

#include <filesystem>

#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/streams.h"
#include "tests/support/temp_dir.h"

using namespace qv;
namespace fs = std::filesystem;
using testsupport::TempDir;

TEST(Streams, MemoryStreamReadsExactly) {
    TMemoryStream m;
    m.WriteBuffer("hello", 5);
    m.SetPosition(1);
    char buf[8] = {};
    m.ReadBuffer(buf, 3);
    EXPECT_STREQ(buf, "ell");
    EXPECT_EQ(m.Read(buf, 8), 1);
    EXPECT_THROW(m.ReadBuffer(buf, 1), EReadError);
    m.SetSize(2);
    EXPECT_EQ(m.Size(), 2);
    EXPECT_EQ(m.Position(), 2);
}

TEST(Streams, FileStreamModes) {
    const TempDir dir("streams");
    const UString name = dir.File("f.bin");
    {
        TFileStream f(name, fmCreate);
        f.WriteBuffer("abcdef", 6);
    }
    {
        TFileStream f(name, fmOpenRead | fmShareDenyNone);
        EXPECT_EQ(f.Size(), 6);
        char b[6];
        f.ReadBuffer(b, 6);
        EXPECT_THROW(f.ReadBuffer(b, 1), EReadError);
    }
    try {
        TFileStream f(dir.File("none.bin"), fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message().rfind(u"Cannot open file \"" + dir.File("none.bin") + u"\". ", 0),
                  0u);
    }
    EXPECT_THROW(ForceDirectories(u""), EInOutError);
    const UString nested = FromUtf8((dir.Path() / "a" / "b" / "c").string());
    EXPECT_TRUE(ForceDirectories(nested + PathDelim));
    EXPECT_TRUE(DirectoryExists(nested));
}

// The folder part keeps its trailing separator: the installer hands it on as
// a link's working folder, and the name part is what remains.
TEST(FileNames, SplitAtTheLastSeparator) {
    const struct {
        const char16_t* path;
        const char16_t* folder;
        const char16_t* name;
    } cases[] = {
        {u"C:\\Program Files\\App\\prog.exe", u"C:\\Program Files\\App\\", u"prog.exe"},
        {u"C:/Apps/prog.exe", u"C:/Apps/", u"prog.exe"},
        {u"C:prog.exe", u"C:", u"prog.exe"},
        {u"C:\\App\\", u"C:\\App\\", u""},
        {u"\\\\srv\\share\\a.txt", u"\\\\srv\\share\\", u"a.txt"},
        {u"prog.exe", u"", u"prog.exe"},
        {u"", u"", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractFilePath(c.path), c.folder) << ToUtf8(c.path);
        EXPECT_EQ(ExtractFileName(c.path), c.name) << ToUtf8(c.path);
    }
}
