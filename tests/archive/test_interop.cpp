// Archives made at test time by other producers (Info-ZIP zip, 7-Zip,
// bsdtar, Python's zipfile) load with the names, sizes and CRC-32 that
// Python's zipfile reports, and offsets that point at the local headers.
// Natively only: the producers are Linux programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "archive/ZAByteCursor.h"
#include "archive/ZADirManager.h"
#include "archive/ZipArchiver.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_util.h"
#include "tests/support/zip_builder.h"

using namespace qv;
using namespace qv::test;
namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

bool HaveTool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

struct PyEntry {
    std::string name;
    int64_t size = 0;
    int64_t csize = 0;
    uint32_t crc = 0;
    int64_t offset = 0;
};

const char* kListScript = R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z, open(sys.argv[2], 'w', encoding='utf-8') as out:
    for i in z.infolist():
        out.write('%s\t%d\t%d\t%d\t%d\n' % (i.filename, i.file_size, i.compress_size, i.CRC, i.header_offset))
)";

class LoadInterop : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HaveTool("python3"))
            GTEST_SKIP() << "python3 is missing";
        fs::create_directories(dir_.Path() / "tree" / "sub" / "deeper");
        fs::create_directories(dir_.Path() / "tree" / "empty");
        std::mt19937 rng(7);
        std::string random(200000, '\0');
        for (auto& c : random)
            c = static_cast<char>(rng());
        Put("tree/readme.txt", "Read me.\n");
        Put("tree/empty.txt", "");
        Put("tree/sub/text.txt", std::string(100000, 'a') + "tail");
        Put("tree/sub/deeper/random.bin", random);
        std::ofstream(dir_.Path() / "list.py") << kListScript;
    }
    void Put(const std::string& rel, const std::string& content) {
        std::ofstream(dir_.Path() / rel, std::ios::binary) << content;
    }
    std::string Path(const std::string& rel) const { return (dir_.Path() / rel).string(); }
    void Run(const std::string& cmd) const {
        const std::string full = "cd '" + dir_.Path().string() + "' && " + cmd + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
    }

    std::vector<PyEntry> PythonList(const std::string& archive) const {
        Run("python3 list.py '" + archive + "' list.txt");
        std::vector<PyEntry> out;
        std::ifstream in(dir_.Path() / "list.txt");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream f(line);
            PyEntry e;
            std::getline(f, e.name, '\t');
            f >> e.size >> e.csize >> e.crc >> e.offset;
            out.push_back(e);
        }
        return out;
    }

    // Stub + archive, as an installer is made: offsets stay relative.
    void Prepend(const std::string& archive, const std::string& out, size_t stubSize) const {
        std::mt19937 rng(11);
        std::string stub = "MZ";
        while (stub.size() < stubSize)
            stub.push_back(static_cast<char>(rng()));
        Bytes bytes(stub.begin(), stub.end());
        const Bytes zip = testsupport::ReadFileBytes(Path(archive));
        bytes.insert(bytes.end(), zip.begin(), zip.end());
        WriteFile(Path(out), bytes);
    }

    // Opens the archive with the component and compares it with Python's
    // listing of the same file.
    void ExpectSameAsPython(const std::string& archive, int64_t stubSize, bool relative) {
        SCOPED_TRACE(archive);
        const std::vector<PyEntry> py = PythonList(archive);
        ASSERT_FALSE(py.empty());
        TZipArchiver arc(nullptr);
        arc.SetFileName(FromUtf8(Path(archive)));
        arc.OpenArchive(fmOpenRead | fmShareDenyNone);
        const TZADirManager& dm = *arc.DirManager();
        EXPECT_EQ(dm.StubSize, stubSize);
        ASSERT_EQ(dm.CDir.Count(), static_cast<int32_t>(py.size()));
        const Bytes file = testsupport::ReadFileBytes(Path(archive));
        for (int32_t i = 0; i < dm.CDir.Count(); ++i) {
            const TDirItem& item = *dm.CDir.GetItemPtr(i);
            const PyEntry& p = py[static_cast<size_t>(i)];
            EXPECT_EQ(ToUtf8(item.Name), p.name);
            EXPECT_EQ(item.UncompressedSize(), p.size) << p.name;
            EXPECT_EQ(item.CompressedSize(), p.csize) << p.name;
            EXPECT_EQ(item.CentralDir.crc32, p.crc) << p.name;
            if (item.IsFolder() && relative && stubSize > 0) {
                EXPECT_EQ(item.LocalHeaderOffset(), p.offset - stubSize) << "folders keep theirs";
                continue;
            }
            EXPECT_EQ(item.LocalHeaderOffset(), p.offset) << p.name;
            const auto at = static_cast<size_t>(item.LocalHeaderOffset());
            ASSERT_LE(at + 4, file.size());
            EXPECT_EQ(ZALoadLE32(file.data() + at), ZALocalFileHeaderSignature) << p.name;
        }
    }

    TempDir dir_{"load_interop"};
};

} // namespace

TEST_F(LoadInterop, InfoZip) {
    if (!HaveTool("zip"))
        GTEST_SKIP() << "zip is missing";
    Run("zip -q -r plain.zip tree");
    Run("zip -q -r -0 stored.zip tree");
    ExpectSameAsPython("plain.zip", 0, true);
    ExpectSameAsPython("stored.zip", 0, true);

    // The installer's case: a stub in front, offsets relative to the archive.
    Prepend("plain.zip", "setup.exe", 40000);
    ExpectSameAsPython("setup.exe", 40000, true);
    // The same after zip -A: offsets already count the stub.
    Prepend("plain.zip", "adjusted.exe", 40000);
    Run("zip -q -A adjusted.exe");
    ExpectSameAsPython("adjusted.exe", 40000, false);
}

TEST_F(LoadInterop, SevenZipAndBsdtar) {
    bool ran = false;
    if (HaveTool("7z")) {
        Run("7z a -tzip seven.zip tree");
        ExpectSameAsPython("seven.zip", 0, true);
        Prepend("seven.zip", "seven.exe", 12345);
        ExpectSameAsPython("seven.exe", 12345, true);
        ran = true;
    }
    if (HaveTool("bsdtar")) {
        Run("bsdtar --format zip -cf bsd.zip tree");
        ExpectSameAsPython("bsd.zip", 0, true);
        ran = true;
    }
    if (!ran)
        GTEST_SKIP() << "neither 7z nor bsdtar is present";
}

TEST_F(LoadInterop, PythonZip64) {
    // Zip64 records forced on every entry (sizes in the local headers' Zip64
    // blocks), and a UTF-8 name.
    std::ofstream(dir_.Path() / "force.py") << R"(import zipfile
with zipfile.ZipFile('forced.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for name, data in (('a.txt', b'alpha' * 1000), ('\u00e9t\u00e9/b.bin', bytes(range(256)) * 50), ('c.txt', b'')):
        with z.open(name, 'w', force_zip64=True) as f:
            f.write(data)
)";
    Run("python3 force.py");
    ExpectSameAsPython("forced.zip", 0, true);
    Prepend("forced.zip", "forced.exe", 3000);
    ExpectSameAsPython("forced.exe", 3000, true);
}

TEST_F(LoadInterop, PythonZip64StreamedCutBeforeItsDirectory) {
    // Written to a pipe: sizes in Zip64 data descriptors of 24 bytes.
    std::ofstream(dir_.Path() / "stream64.py") << R"(import sys, zipfile
with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z:
    for name, data in (('a.txt', b'alpha' * 1000), ('b.bin', bytes(range(256)) * 50), ('c.txt', b'')):
        with z.open(name, 'w', force_zip64=True) as f:
            f.write(data)
)";
    Run("python3 stream64.py | tee stream64.zip");
    const Bytes full = testsupport::ReadFileBytes(Path("stream64.zip"));
    const Bytes dirSig = {'P', 'K', 1, 2};
    const auto dir = std::search(full.begin(), full.end(), dirSig.begin(), dirSig.end());
    ASSERT_NE(dir, full.end());
    TMemoryStream ms;
    Fill(ms, Bytes(full.begin(), dir));
    TZipArchiver arc(nullptr);
    arc.OpenArchive(ms, false);
    const TZADirArray& cdir = arc.DirManager()->CDir;
    ASSERT_EQ(cdir.Count(), 3);
    EXPECT_EQ(cdir.GetItemPtr(0)->UncompressedSize(), 5000);
    EXPECT_EQ(cdir.GetItemPtr(1)->UncompressedSize(), 12800);
    EXPECT_EQ(
        testsupport::FailuresOf(arc, [&] { arc.TestFiles(u"*.*", ZADefaultSearchAttr, u""); }), 0);
}

TEST_F(LoadInterop, PythonMoreThan65535Entries) {
    std::ofstream(dir_.Path() / "many.py") << R"(import zipfile
with zipfile.ZipFile('many.zip', 'w', zipfile.ZIP_STORED) as z:
    for i in range(66000):
        z.writestr('d%03d/f%05d.txt' % (i // 1000, i), str(i))
)";
    Run("python3 many.py");
    ExpectSameAsPython("many.zip", 0, true);
    Prepend("many.zip", "many.exe", 65536);
    ExpectSameAsPython("many.exe", 65536, true);
}

TEST_F(LoadInterop, TheFixtureBuilderWritesWhatPythonWrites) {
    // The same small archive made by Python's zipfile and by the fixture
    // builder, byte for byte: local and central headers (stored, deflated, a
    // folder, an entry comment), the Zip64 end record and its locator (Python
    // is told that one entry is already too many for the end record) and the
    // end record with the archive's comment. Python's deflate is the same
    // zlib at the same level, so the packed data matches too. A field the
    // builder wrote in the wrong place or width would show here even if the
    // component read it back the same wrong way.
    std::ofstream(dir_.Path() / "same.py") << R"(import zipfile
zipfile.ZIP_FILECOUNT_LIMIT = 1
with zipfile.ZipFile('python.zip', 'w') as z:
    for name, data, method, attr, comment in (
            ('a.txt', b'hello', zipfile.ZIP_STORED, 0x20, b''),
            ('dir/', b'', zipfile.ZIP_STORED, 0x10, b''),
            ('dir/b.txt', b'abcdefgh \n' * 300, zipfile.ZIP_DEFLATED, 0x20, b'note')):
        i = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 12, 0, 0))
        i.create_system = 0
        i.compress_type = method
        i.external_attr = attr
        i.comment = comment
        z.writestr(i, data)
    z.comment = b'archive comment'
)";
    Run("python3 same.py");
    const Bytes python = testsupport::ReadFileBytes(Path("python.zip"));

    ZipBuilder zb;
    zb.Add("a.txt", "hello");
    zb.Add("dir/", "");
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "abcdefgh \n";
    zb.Add("dir/b.txt", text, 8).comment = "note";
    zb.comment = "archive comment";
    zb.zip64 = true;
    zb.zip64Sentinels = false;
    const Bytes built = zb.Build();

    ASSERT_EQ(built.size(), python.size());
    const auto diff = std::mismatch(built.begin(), built.end(), python.begin());
    EXPECT_TRUE(diff.first == built.end())
        << "first difference at byte " << (diff.first - built.begin()) << " (builder "
        << int{*diff.first} << ", Python " << int{*diff.second} << ")";
}
