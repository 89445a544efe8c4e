#include <gtest/gtest.h>

#include <filesystem>

#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/streams.h"

using namespace qv;
namespace fs = std::filesystem;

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
    const fs::path dir = fs::temp_directory_path() / "qv_streams_test";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const UString name = FromUtf8((dir / "f.bin").string());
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
        TFileStream f(FromUtf8((dir / "none.bin").string()), fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message().rfind(u"Cannot open file \"" + FromUtf8((dir / "none.bin").string()) + u"\". ", 0),
                  0u);
    }
    EXPECT_THROW(ForceDirectories(u""), EInOutError);
    EXPECT_TRUE(ForceDirectories(FromUtf8((dir / "a" / "b" / "c").string()) + PathDelim));
    EXPECT_TRUE(DirectoryExists(FromUtf8((dir / "a" / "b" / "c").string())));
    fs::remove_all(dir);
}
