// Archives made by other producers (Info-ZIP zip, also behind a stub, 7-Zip,
// bsdtar, Python's zipfile with Zip64) extract byte-identically to what
// unzip makes of them, with each file's time the entry's MS-DOS date-time
// read as local time; testing passes them and fails a damaged copy of each.
// Runs on the build machine only, where those programs are.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "archive/ZADirManager.h"
#include "archive/ZAErrors.h"
#include "archive/ZASelection.h"
#include "archive/ZipArchiver.h"
#include "platform/filesys.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_util.h"
#include "tests/support/zip_builder.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::ReadFileText;
using testsupport::TempDir;

bool Have(const char* tool) {
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

int Shell(const std::string& cmd) {
    const int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string Q(const fs::path& p) {
    return "'" + p.string() + "'";
}

void Put(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).generic_string();
        if (e.is_directory()) {
            files[rel + "/"] = "";
        } else {
            files[rel] = ReadFileText(e.path());
        }
    }
    return files;
}

class Interop : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"zip", "unzip", "7z", "bsdtar", "python3"})
            if (!Have(tool))
                GTEST_SKIP() << tool << " is not installed";
        src_ = root_.Path("src");
        std::mt19937 rng(7);
        std::string noise(2 << 20, '\0');
        for (auto& c : noise)
            c = static_cast<char>(rng());
        std::string text;
        for (int i = 0; i < 20000; ++i)
            text += "line " + std::to_string(i * 7919 % 1000) + " of the manual\n";
        Put(src_ / "app" / "readme.txt", text);
        Put(src_ / "app" / "empty.txt", "");
        Put(src_ / "app" / "bin" / "noise.bin", noise);
        Put(src_ / "app" / "bin" / "small.dll", noise.substr(0, 3000) + text.substr(0, 3000));
        Put(src_ / "app" / "docs" / "deep" / "with space.html", "<p>" + text.substr(0, 900));
        fs::create_directories(src_ / "app" / "empty-folder");
        // Times the producers store as MS-DOS date-times (even seconds).
        const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 40);
        for (const auto& e : fs::recursive_directory_iterator(src_))
            fs::last_write_time(e.path(), when);
    }
    // Extracts with unzip and with the component, compares, tests, then
    // damages a copy and tests that.
    void Check(const fs::path& archive, const std::string& label) {
        SCOPED_TRACE(label);
        ASSERT_TRUE(fs::exists(archive));
        const fs::path ref = root_.Path() / (label + "-unzip"),
                       out = root_.Path() / (label + "-out");
        // unzip warns (1) about the bytes of a stub in front.
        ASSERT_LE(Shell("unzip -q -o " + Q(archive) + " -d " + Q(ref)), 1);

        TZipArchiver arc(nullptr);
        arc.SetFileName(FromUtf8(archive.string()));
        arc.OpenArchive(fmOpenRead | fmShareDenyNone);
        arc.SetBaseDir(FromUtf8(out.string()));
        EXPECT_EQ(testsupport::FailuresOf(
                      arc, [&] { arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u""); }),
                  0);
        EXPECT_EQ(Tree(out), Tree(ref));

        // Every file carries its entry's date-time, read as local time.
        TZAArchiveItem F;
        int files = 0;
        for (bool ok = arc.FindFirst(u"*.*", F, ZADefaultSearchAttr, u""); ok;
             ok = arc.FindNext(F)) {
            // Folder entries: some producers mark them only by a trailing "/".
            const UString stored = arc.DirManager()->CDir.ItemsPtr(F.Handle.ItemNo)->Name;
            if (F.ExternalFileAttributes & faDirectory || stored.ends_with(u'/'))
                continue;
            const UString path = FromUtf8(out.string()) + u"/" + F.StoredPath + F.FileName;
            UString native = path;
            for (auto& c : native)
                if (c == u'\\')
                    c = u'/';
            EXPECT_EQ(FileAge(native),
                      static_cast<int32_t>((uint32_t{F.LastModFileDate} << 16) | F.LastModFileTime))
                << ToUtf8(native);
            ++files;
        }
        EXPECT_GE(files, 5);

        EXPECT_EQ(
            testsupport::FailuresOf(arc, [&] { arc.TestFiles(u"*.*", ZADefaultSearchAttr, u""); }),
            0);
        if (!unfurl_.empty()) {
            EXPECT_EQ(Shell(unfurl_ + " t " + Q(archive)), 0);
        }

        // A copy with one byte changed in the middle of the largest entry.
        int32_t largest = -1;
        int64_t size = -1;
        const TZADirArray& dir = arc.DirManager()->CDir;
        for (int32_t i = 0; i < dir.Count(); ++i)
            if (dir.ItemsPtr(i)->CompressedSize() > size) {
                size = dir.ItemsPtr(i)->CompressedSize();
                largest = i;
            }
        const int64_t local = dir.ItemsPtr(largest)->LocalHeaderOffset();
        arc.CloseArchive();
        test::Bytes bytes = ReadFileBytes(archive);
        const size_t at =
            static_cast<size_t>(local) + 30 + (bytes[local + 26] | bytes[local + 27] << 8) +
            (bytes[local + 28] | bytes[local + 29] << 8) + static_cast<size_t>(size / 2);
        bytes[at] ^= 0x10;
        const fs::path damaged = root_.Path() / (label + "-damaged.zip");
        test::WriteFile(damaged.string(), bytes);
        TZipArchiver bad(nullptr);
        bad.SetFileName(FromUtf8(damaged.string()));
        bad.OpenArchive(fmOpenRead | fmShareDenyNone);
        std::vector<int32_t> natives;
        bad.OnProcessFileFailure = [&](TZABaseArchiver*, const TZAString&, TZAProcessOperation,
                                       int32_t native, int32_t, const TZAString&,
                                       TZAAction&) { natives.push_back(native); };
        bad.TestFiles(u"*.*", ZADefaultSearchAttr, u"");
        EXPECT_EQ(natives, std::vector<int32_t>{ZA_ER_ENTRY_DAMAGED});
        if (!unfurl_.empty()) {
            EXPECT_NE(Shell(unfurl_ + " t " + Q(damaged)), 0);
        }
    }

    TempDir root_{"interop"};
    fs::path src_;
#ifdef QV_UNFURL_EXE
    std::string unfurl_ = "'" QV_UNFURL_EXE "'";
#else
    std::string unfurl_;
#endif
};

TEST_F(Interop, InfoZipDeflatedStoredAndBehindAStub) {
    const fs::path d = root_.Path() / "zip.zip", s = root_.Path() / "zip0.zip";
    ASSERT_EQ(Shell("cd " + Q(src_) + " && zip -r -q -X " + Q(d) + " app"), 0);
    ASSERT_EQ(Shell("cd " + Q(src_) + " && zip -r -q -X -0 " + Q(s) + " app"), 0);
    Check(d, "zip");
    Check(s, "zip0");
    // A stub in front, offsets left relative to the archive, then adjusted
    // by zip -A to count the stub.
    const test::Bytes archive = ReadFileBytes(d);
    test::Bytes sfx(70000, 'S');
    sfx.insert(sfx.end(), archive.begin(), archive.end());
    const fs::path rel = root_.Path() / "sfx-rel.exe", abs = root_.Path() / "sfx-abs.exe";
    test::WriteFile(rel.string(), sfx);
    test::WriteFile(abs.string(), sfx);
    ASSERT_EQ(Shell("zip -q -A " + Q(abs)), 0);
    Check(rel, "sfx-rel");
    Check(abs, "sfx-abs");
}

TEST_F(Interop, SevenZipBsdtarAndPythonZip64) {
    const fs::path z7 = root_.Path() / "7z.zip", bsd = root_.Path() / "bsd.zip",
                   py = root_.Path() / "py.zip";
    ASSERT_EQ(Shell("cd " + Q(src_) + " && 7z a -tzip -bso0 " + Q(z7) + " app"), 0);
    ASSERT_EQ(Shell("cd " + Q(src_) + " && bsdtar --format zip -cf " + Q(bsd) + " app"), 0);
    // Python's zipfile with every entry in Zip64 form.
    Put(root_.Path() / "zip64.py",
        "import os, sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for d, dirs, files in sorted(os.walk('app')):\n"
        "        z.write(d)\n"
        "        for f in sorted(files):\n"
        "            p = os.path.join(d, f)\n"
        "            info = zipfile.ZipInfo.from_file(p)\n"
        "            info.compress_type = zipfile.ZIP_DEFLATED\n"
        "            with open(p, 'rb') as s, z.open(info, 'w', force_zip64=True) as t:\n"
        "                t.write(s.read())\n");
    ASSERT_EQ(Shell("cd " + Q(src_) + " && python3 " + Q(root_.Path() / "zip64.py") + " " + Q(py)),
              0);
    Check(z7, "7z");
    Check(bsd, "bsdtar");
    Check(py, "python-zip64");
}

// Info-ZIP on Linux stores the bytes of UTF-8 names as they are, flag bit
// 11 clear, host system Unix: they come out as the names they were, with
// the installer's OEM setting on.
TEST_F(Interop, InfoZipUtf8NamesFromUnix) {
    const std::string names[] = {
        "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85.txt",
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82/r\xC3\xA9sum\xC3\xA9.txt"};
    const fs::path tree = root_.Path("utf8");
    for (const std::string& n : names)
        Put(tree / n, n);
    const fs::path zipped = root_.Path() / "utf8.zip";
    ASSERT_EQ(Shell("cd " + Q(tree) + " && zip -r -q -X " + Q(zipped) + " ."), 0);
    const test::Bytes bytes = ReadFileBytes(zipped);
    ASSERT_EQ(bytes[7] & 0x08, 0) << "flag bit 11 clear";

    TZipArchiver arc(nullptr);
    ASSERT_TRUE(arc.Options().OEMFileNames);
    arc.SetFileName(FromUtf8(zipped.string()));
    arc.OpenArchive(fmOpenRead | fmShareDenyNone);
    const fs::path out = root_.Path("utf8-out");
    arc.SetBaseDir(FromUtf8(out.string()));
    EXPECT_EQ(
        testsupport::FailuresOf(arc, [&] { arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u""); }),
        0);
    EXPECT_EQ(Tree(out), Tree(tree));
}

// Streaming writers (bsdtar from plain files, Python writing to a pipe) put
// a data descriptor behind every file, the first one included; appended to
// a stub with offsets left relative to the archive.
TEST_F(Interop, StreamedArchivesBehindAStub) {
    const fs::path bsd = root_.Path() / "bsd-files.zip", py = root_.Path() / "py-stream.zip";
    ASSERT_EQ(Shell("cd " + Q(src_) + " && bsdtar --format zip -cf " + Q(bsd) +
                    " app/readme.txt app/bin/noise.bin app/bin/small.dll app/empty.txt"
                    " 'app/docs/deep/with space.html'"),
              0);
    Put(root_.Path() / "stream.py",
        "import os, sys, zipfile\n"
        "with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for d, dirs, files in sorted(os.walk('app')):\n"
        "        for f in sorted(files):\n"
        "            p = os.path.join(d, f)\n"
        "            info = zipfile.ZipInfo.from_file(p)\n"
        "            info.compress_type = zipfile.ZIP_DEFLATED\n"
        "            with open(p, 'rb') as s, z.open(info, 'w') as t:\n"
        "                t.write(s.read())\n");
    ASSERT_EQ(
        Shell("cd " + Q(src_) + " && python3 " + Q(root_.Path() / "stream.py") + " | tee " + Q(py)),
        0);
    for (const fs::path& plain : {bsd, py}) {
        const test::Bytes archive = ReadFileBytes(plain);
        ASSERT_GT(archive.size(), 30u);
        ASSERT_EQ(archive[6] & 0x08, 0x08) << "the first entry has a data descriptor";
        test::Bytes sfx(50000, 'S');
        sfx.insert(sfx.end(), archive.begin(), archive.end());
        const fs::path exe = root_.Path() / (plain.stem().string() + "-sfx.exe");
        test::WriteFile(exe.string(), sfx);
        Check(exe, plain.stem().string() + "-sfx");
    }
}

} // namespace
} // namespace qv
