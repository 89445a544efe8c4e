#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#ifndef _WIN32
#include <sys/stat.h>
#endif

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

// Only where nothing of the name exists and the folder does: anything else is
// the caller's careful road, and must never be truncated or replaced here.
TEST(Streams, CreateNewOnlyWhereNothingIs) {
    const TempDir dir("createnew");
    {
        const auto f = TFileStream::CreateNew(dir.File("new.bin"));
        ASSERT_NE(f, nullptr);
        f->WriteBuffer("xyz", 3);
    }
    EXPECT_EQ(fs::file_size(dir.Path() / "new.bin"), 3u);
    EXPECT_EQ(TFileStream::CreateNew(dir.File("new.bin")), nullptr);
    EXPECT_EQ(fs::file_size(dir.Path() / "new.bin"), 3u);
    fs::create_directory(dir.Path() / "sub");
    EXPECT_EQ(TFileStream::CreateNew(dir.File("sub")), nullptr);
    EXPECT_EQ(TFileStream::CreateNew(FromUtf8((dir.Path() / "none" / "a.bin").string())), nullptr);
    EXPECT_FALSE(fs::exists(dir.Path() / "none"));
}

// Through the open file as by name: read-only on or off, whatever a Unix
// host left in the high half of an entry's attributes.
TEST(Streams, AttributesSetThroughTheOpenFile) {
    const TempDir dir("attrs");
    const UString name = dir.File("a.bin");
    const struct {
        uint32_t attr;
        bool readOnly;
    } cases[] = {{faReadOnly, true}, {0, false}, {0x81A40001u, true}, {faArchive, false}};
    for (const auto& c : cases) {
        {
            TFileStream f(name, fmCreate);
            f.WriteBuffer("x", 1);
            EXPECT_TRUE(f.SetAttributes(c.attr)) << c.attr;
        }
        EXPECT_EQ((FileGetAttr(name) & faReadOnly) != 0, c.readOnly) << c.attr;
        FileSetAttr(name, 0);
        RemoveFile(name);
    }
    // A file made new takes read-only and gives it back the same way.
    {
        const auto f = TFileStream::CreateNew(name);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->SetAttributes(faArchive));
        EXPECT_TRUE(f->SetAttributes(faReadOnly));
        EXPECT_NE(FileGetAttr(name) & faReadOnly, 0);
        EXPECT_TRUE(f->SetAttributes(faArchive));
    }
    EXPECT_EQ(FileGetAttr(name) & faReadOnly, 0);
    RemoveFile(name);
#ifndef _WIN32
    // Without read-only, a file made new keeps the permissions the system
    // gave it: a umask that takes the owner's write away is not overruled.
    const mode_t old = ::umask(0277);
    {
        const auto f = TFileStream::CreateNew(name);
        ::umask(old);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->SetAttributes(faArchive));
    }
    struct stat st {};
    ASSERT_EQ(::stat(fs::path(dir.Path() / "a.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0400u);
    RemoveFile(name);
#endif
}

// A file's time is the entry's local MS-DOS time, read back the same in
// winter and summer and on the days the clocks change (in a zone with
// daylight saving where the system lets a test choose one).
TEST(Streams, DosTimesRoundTripAcrossDaylightSaving) {
#ifndef _WIN32
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
#endif
    const TempDir dir("dostime");
    const UString name = dir.File("t.bin");
    const struct {
        int year, month, day, hour, minute, second;
        bool ambiguous; // the hour that happens twice when the clocks go back
    } cases[] = {
        {1980, 1, 1, 0, 0, 0, false},      {2023, 1, 15, 12, 30, 10, false},
        {2023, 7, 1, 23, 59, 58, false},   {2023, 3, 26, 1, 59, 58, false},
        {2023, 3, 26, 3, 0, 0, false},     {2023, 10, 29, 1, 30, 0, false},
        {2023, 10, 29, 2, 30, 0, true},    {2023, 10, 29, 3, 0, 0, false},
        {2107, 12, 31, 23, 59, 58, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                     std::to_string(c.day) + " " + std::to_string(c.hour) + ":" +
                     std::to_string(c.minute));
        const uint32_t dos =
            static_cast<uint32_t>((c.year - 1980) << 25 | c.month << 21 | c.day << 16 |
                                  c.hour << 11 | c.minute << 5 | c.second / 2);
        {
            TFileStream f(name, fmCreate);
            EXPECT_TRUE(f.SetDosDateTime(dos));
        }
        EXPECT_EQ(static_cast<uint32_t>(FileAge(name)), dos);
#ifndef _WIN32
        if (!c.ambiguous) {
            std::tm tm{};
            tm.tm_year = c.year - 1900;
            tm.tm_mon = c.month - 1;
            tm.tm_mday = c.day;
            tm.tm_hour = c.hour;
            tm.tm_min = c.minute;
            tm.tm_sec = c.second;
            tm.tm_isdst = -1;
            struct stat st {};
            ASSERT_EQ(::stat(ToUtf8(name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mtime, std::mktime(&tm));
        }
#endif
    }
#ifndef _WIN32
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
#endif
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
