/*
 * Tests drive a TZipArchiver through its life cycle and check what it reports and what it leaves
 * on disk or in a stream. The covered ground is its defaults, setters that move other settings
 * with them, the messages of calls on a closed component, and each open route: a stub in front of
 * the archive, a missing file, damaged bytes, a created empty archive, a memory archive and a
 * caller's stream. Messages begin with the component's Name followed by a colon, so tests that
 * compare whole messages set Name first. Several tests compare the file's bytes before and after
 * to show that a read-only open writes nothing.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "archive/ZAErrors.h"
#include "archive/ZipArchiver.h"
#include "platform/filesys.h"
#include "tests/archive/opened_archive.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_util.h"
#include "tests/support/zip_builder.h"

using namespace qv;
namespace fs = std::filesystem;
using testsupport::MessageOf;
using testsupport::ReadFileBytes;
using testsupport::TempDir;

namespace {

// Writes the bytes in binary mode, replacing any earlier content, so each test sets up its input
// file exactly.
void WriteAll(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// These 22 bytes are both a minimal archive that opens and what the component writes when it
// creates an archive with no entries, as the tests of creation and memory archives compare against
// them.
const std::vector<uint8_t> kEmptyZip = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0,
                                        0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0};

} // namespace

TEST(Component, DefaultsAfterConstruction) {
    TZipArchiver arc(nullptr);
    EXPECT_FALSE(arc.ExtractCorruptedFiles());
    EXPECT_EQ(arc.CompressionLevel(), clFastest);
    EXPECT_EQ(arc.CompressionMode(), 1);
    EXPECT_EQ(arc.CompressionMethod(), 8);
    EXPECT_EQ(arc.CurrentVersion(), u"6.97 ");
    EXPECT_TRUE(arc.Password().empty());
    EXPECT_TRUE(arc.FileName().empty());
    EXPECT_TRUE(arc.BaseDir().empty());
    EXPECT_TRUE(arc.TempDir().empty());
    EXPECT_EQ(arc.SpanningMode(), smNone);
    EXPECT_TRUE(arc.unfurler().empty());
    EXPECT_TRUE(arc.FileMasks().empty());
    EXPECT_TRUE(arc.ExclusionMasks().empty());
    EXPECT_TRUE(arc.NoCompressionMasks().empty());
    EXPECT_FALSE(arc.InMemory());
    EXPECT_FALSE(arc.Active());
    EXPECT_FALSE(arc.InUpdate());
    EXPECT_TRUE(arc.OpenCorruptedArchives());
    EXPECT_EQ(arc.Zip64Mode(), zmDisabled);
    EXPECT_FALSE(arc.UnicodeFilenames());
    EXPECT_EQ(arc.EncryptionMethod(), caPkzipClassic);
    EXPECT_EQ(arc.Comment(), "");
    EXPECT_EQ(arc.VolumeNumberInfo().VolumeKind(), vnkUnknown);

    const TZAOptions& o = arc.Options();
    EXPECT_EQ(o.StorePath, spRelativePath);
    EXPECT_TRUE(o.Recurse);
    EXPECT_EQ(o.ShareMode, smShareDenyNone);
    EXPECT_EQ(o.OverwriteMode, omAlways);
    EXPECT_TRUE(o.CreateDirs);
    EXPECT_TRUE(o.ReplaceReadOnly);
    EXPECT_TRUE(o.SetAttributes);
    EXPECT_EQ(o.SearchAttr, 10431); // the value, not ZADefaultSearchAttr: a changed default shows
    EXPECT_TRUE(o.FlushBuffers);
    EXPECT_TRUE(o.OEMFileNames);

    auto& so = arc.SpanningOptions();
    EXPECT_FALSE(so.AdvancedNaming);
    EXPECT_EQ(so.FirstVolumeSize, 0);
    EXPECT_EQ(so.VolumeSize, vsAutoDetect);
    EXPECT_EQ(so.CustomVolumeSize(), 0);
    EXPECT_EQ(so.GetVolumeSize(1), -1);
}

// Setters that move other settings along: the table gives modes 0, 1 to 3, 4 to 6 and 7 to 9 as
// levels none, fastest, normal and max, with method 8 for any mode above 0 and 0 for mode 0.
TEST(Component, CoupledSettersAndGuards) {
    TZipArchiver arc(nullptr);
    arc.Name = u"Archiver";
    arc.SetCompressionLevel(clNormal);
    EXPECT_EQ(arc.CompressionMode(), 6);
    arc.SetCompressionLevel(clNone);
    EXPECT_EQ(arc.CompressionMode(), 0);
    EXPECT_EQ(arc.CompressionMethod(), 0);
    const std::pair<int, TZACompressionLevel> modes[] = {
        {0, clNone},   {1, clFastest}, {3, clFastest}, {4, clNormal},
        {6, clNormal}, {7, clMax},     {9, clMax}};
    for (auto [mode, level] : modes) {
        arc.SetCompressionMode(static_cast<uint8_t>(mode));
        EXPECT_EQ(arc.CompressionLevel(), level) << mode;
        EXPECT_EQ(arc.CompressionMethod(), mode > 0 ? 8 : 0);
    }
    EXPECT_EQ(
        MessageOf([&] { arc.SetCompressionMode(10); }),
        u"Archiver: Invalid compression mode. Mode must be in [0-9] range - Native error: 00005");
    // The rejected mode 10 leaves the last accepted value, 9 from the end of the loop, in place.
    EXPECT_EQ(arc.CompressionMode(), 9);

    arc.SetCurrentVersion(u"1.0");
    // SetCurrentVersion has no effect on what CurrentVersion returns.
    EXPECT_EQ(arc.CurrentVersion(), u"6.97 ");

    // Sizes below 65536, including a negative one, are raised to 65536; 70000 is above that bound
    // and kept as set.
    for (int64_t v : {int64_t{1000}, int64_t{-5}, int64_t{65535}}) {
        arc.SpanningOptions().SetCustomVolumeSize(v);
        EXPECT_EQ(arc.SpanningOptions().CustomVolumeSize(), 65536);
    }
    arc.SpanningOptions().SetCustomVolumeSize(70000);
    EXPECT_EQ(arc.SpanningOptions().CustomVolumeSize(), 70000);
    arc.SpanningOptions().VolumeSize = vsCustom;
    // With vsCustom chosen, the size asked for a volume is the custom size.
    EXPECT_EQ(arc.SpanningOptions().GetVolumeSize(2), 70000);
}

// Calls on a component that was never opened: reads of the archive report not open, and opening
// without a file name reports a blank name, with native error 00009 when no mode is given and
// 00010 when one is.
TEST(Component, OperationsOnAClosedComponent) {
    TZipArchiver arc(nullptr);
    arc.Name = u"Archiver";
    const UString notOpen = u"Archiver: Archive is not open - Native error: 00013";
    EXPECT_EQ(MessageOf([&] { arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u""); }), notOpen);
    EXPECT_EQ(MessageOf([&] { (void)arc.Size(); }), notOpen);
    EXPECT_EQ(MessageOf([&] { (void)arc.FileCount(); }), notOpen);
    EXPECT_EQ(MessageOf([&] { arc.OpenArchive(); }),
              u"Archiver: File name is blank. Specify appropriate file name - Native error: 00009");
    EXPECT_EQ(MessageOf([&] { arc.OpenArchive(fmOpenRead | fmShareDenyNone); }),
              u"Archiver: File name is blank. Specify appropriate file name - Native error: 00010");
    // A name ending in the path delimiter has no file part, so it is reported as blank just like
    // an empty name.
    arc.SetFileName(FromUtf8((fs::temp_directory_path() / "qv_no_such_dir").string()) + PathDelim);
    EXPECT_EQ(MessageOf([&] { arc.OpenArchive(fmOpenRead | fmShareDenyNone); }),
              u"Archiver: File name is blank. Specify appropriate file name - Native error: 00010");
}

// A missing file opened with a read mode fails with not found, leaves the component inactive and
// creates nothing.
TEST(Component, OpeningAMissingFileNamesIt) {
    TempDir dir("component");
    TZipArchiver arc(nullptr);
    arc.Name = u"Archiver";
    arc.SetFileName(dir.File("missing.zip"));
    EXPECT_EQ(MessageOf([&] { arc.OpenArchive(fmOpenRead | fmShareDenyNone); }),
              u"Archiver: File \"" + dir.File("missing.zip") +
                  u"\" not found - Native error: 00012");
    EXPECT_FALSE(arc.Active());
    EXPECT_FALSE(fs::exists(dir.Path("missing.zip")));
}

TEST(Component, OpenAndCloseReadOnlyWritesNothing) {
    TempDir dir("component");
    // 1000 filler bytes followed by the 22-byte archive: Size reports the whole file, 1000 + 22 =
    // 1022, not just the archive part.
    std::vector<uint8_t> bytes(1000, 0x90); // a "stub" in front of an empty archive
    bytes.insert(bytes.end(), kEmptyZip.begin(), kEmptyZip.end());
    WriteAll(dir.Path("setup.exe"), bytes);
    int opened = 0;
    TZipArchiver arc(nullptr);
    arc.AfterOpen = [&](TZABaseArchiver*) { ++opened; };
    arc.SetFileName(dir.File("setup.exe"));
    arc.OpenArchive(fmOpenRead | fmShareDenyNone);
    EXPECT_TRUE(arc.Active());
    EXPECT_EQ(arc.Size(), 1022);
    // A second open closes the first archive before opening again.
    arc.OpenArchive(fmOpenRead | fmShareDenyNone);
    // AfterOpen is raised once for each open, so two opens give 2.
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(MessageOf([&] { arc.SetSpanningMode(smSpanning); }),
              u"Cannot set spanning mode on open archive");
    arc.CloseArchive();
    EXPECT_FALSE(arc.Active());
    EXPECT_EQ(ReadFileBytes(dir.Path("setup.exe")), bytes);
    // Spanning mode may be changed again once the archive is closed.
    arc.SetSpanningMode(smSplitting);
    EXPECT_EQ(arc.SpanningMode(), smSplitting);
}

TEST(Component, OpenWithoutArgumentsFallsBackToReadOnly) {
    TempDir dir("component");
    WriteAll(dir.Path("a.zip"), kEmptyZip);
    TZipArchiver arc(nullptr);
    arc.SetFileName(dir.File("a.zip"));
    // SetActive(true) opens the existing file; the file's bytes are compared after
    // SetActive(false) to show nothing was written.
    arc.SetActive(true);
    EXPECT_TRUE(arc.Active());
    arc.SetActive(true); // unchanged: nothing happens
    arc.SetActive(false);
    EXPECT_FALSE(arc.Active());
    EXPECT_EQ(ReadFileBytes(dir.Path("a.zip")), kEmptyZip);
}

TEST(Component, NoEndRecordWithoutToleranceIsDamaged) {
    TempDir dir("component");
    // 500 bytes of 0x41 hold no archive at all.
    WriteAll(dir.Path("junk.zip"), std::vector<uint8_t>(500, 0x41));
    TZipArchiver arc(nullptr);
    arc.Name = u"Archiver";
    arc.SetFileName(dir.File("junk.zip"));
    arc.SetOpenCorruptedArchives(false);
    EXPECT_EQ(MessageOf([&] { arc.OpenArchive(fmOpenRead | fmShareDenyNone); }),
              u"Archiver: Archive is damaged. Open failed - Native error: 00048");
    EXPECT_FALSE(arc.Active());
    // The failed open leaves OpenCorruptedArchives at false as the test set it.
    EXPECT_FALSE(arc.OpenCorruptedArchives());
}

TEST(Component, CreatingMakesAnEmptyArchive) {
    TempDir dir("component");
    {
        TZipArchiver arc(nullptr);
        arc.SetFileName(dir.File("new.zip"));
        arc.SetActive(true); // a missing file: created
        EXPECT_TRUE(arc.Active());
    } // destruction closes
    EXPECT_EQ(ReadFileBytes(dir.Path("new.zip")), kEmptyZip);

    TMemoryStream ms;
    ms.WriteBuffer("junk", 4);
    TZipArchiver arc(nullptr);
    // The stream starts with 4 junk bytes; after this open with true and a close, it holds exactly
    // the empty archive bytes.
    arc.OpenArchive(ms, true);
    arc.CloseArchive();
    EXPECT_EQ(std::vector<uint8_t>(ms.Memory(), ms.Memory() + ms.Size()), kEmptyZip);

    // Spanning mode is checked against a caller's stream when opening, and the open fails with
    // native error 00051.
    arc.SetSpanningMode(smSpanning);
    arc.Name = u"A";
    EXPECT_EQ(MessageOf([&] { arc.OpenArchive(ms, false); }),
              u"A: Multi-volume archive is not allowed for custom stream - Native error: 00051");
}

TEST(Component, InMemoryArchives) {
    TempDir dir("component");
    TZipArchiver arc(nullptr);
    arc.Name = u"A";
    arc.SetInMemory(true);
    arc.SetFileName(dir.File("m.zip"));
    // In memory mode, an open with a read mode still looks for the file on disk and fails when it
    // is absent.
    EXPECT_EQ(MessageOf([&] { arc.OpenArchive(fmOpenRead | fmShareDenyNone); }),
              u"A: File \"" + dir.File("m.zip") + u"\" not found - Native error: 00012");
    // With no arguments the archive opens in memory, and no file is made on disk while it stays
    // there.
    arc.OpenArchive();
    EXPECT_TRUE(arc.Active());
    EXPECT_FALSE(fs::exists(dir.Path("m.zip")));
    arc.SetInMemory(false); // carried over into the file
    EXPECT_TRUE(arc.Active());
    arc.CloseArchive();
    // After the switch out of memory and the close, the file holds the empty archive bytes.
    EXPECT_EQ(ReadFileBytes(dir.Path("m.zip")), kEmptyZip);
}

TEST(Component, FileOpenErrorPassesThrough) {
    TempDir dir("component");
    fs::create_directories(dir.Path("folder.zip"));
    TZipArchiver arc(nullptr);
    arc.SetFileName(dir.File("folder.zip") + PathDelim + u"x.zip");
    // The name now points at a folder, and opening it is reported with a message containing not
    // found.
    fs::create_directories(dir.Path("folder.zip") / "x.zip"); // a folder, not a file
    const UString msg = MessageOf([&] { arc.OpenArchive(fmOpenRead | fmShareDenyNone); });
    EXPECT_NE(msg.find(u"not found"), UString::npos) << ToUtf8(msg);
}

// ---- the open routes of a file: self-extractor, plain, damaged ----

namespace {

using opened::Sample;
using test::Bytes;
using test::ZipBuilder;

class OpeningAFile : public ::testing::Test {
  protected:
    // Stores the bytes under the fixture's temporary folder and returns the name in the form
    // SetFileName takes.
    UString Write(const char* name, const Bytes& bytes) {
        test::WriteFile(dir_.Path(name).string(), bytes);
        return dir_.File(name);
    }
    TempDir dir_{"open"};
};

TEST_F(OpeningAFile, SelfExtractorAndPlainRoutesLoadTheDirectory) {
    ZipBuilder zb = Sample();
    // A 2048-byte stub in front of the Sample archive, opened under names with an upper-case
    // extension, a zip extension and none, to show the result is the same for each.
    zb.stub = std::string(2048, 'M');
    const Bytes bytes = zb.Build();
    for (const char* name : {"setup.exe", "Setup.EXE", "payload.zip", "noextension"}) {
        TZipArchiver arc(nullptr);
        int opened = 0;
        arc.AfterOpen = [&](TZABaseArchiver* sender) {
            EXPECT_EQ(sender, &arc);
            EXPECT_TRUE(arc.Active()) << "raised once the archive is open";
            ++opened;
        };
        arc.SetFileName(Write(name, bytes));
        arc.OpenArchive(fmOpenRead | fmShareDenyNone);
        EXPECT_EQ(opened, 1) << name;
        EXPECT_EQ(arc.SpanningMode(), smNone);
        EXPECT_TRUE(arc.OpenCorruptedArchives()) << "restored after the route";
        // The Sample archive has four entries, and StubSize gives the length of the bytes found in
        // front of it.
        ASSERT_EQ(arc.DirManager()->CDir.Count(), 4) << name;
        EXPECT_EQ(arc.DirManager()->StubSize, 2048);
        arc.CloseArchive();
    }
    EXPECT_EQ(testsupport::ReadFileBytes(dir_.Path("setup.exe")), bytes)
        << "a read-only open writes nothing";
}

TEST_F(OpeningAFile, MissingEndRecordIsNoEndRecordWithOpenCorruptedArchivesOff) {
    ZipBuilder zb = Sample();
    // The archive is built with no end record; with tolerance off the open fails, and the same
    // exception carries ZA_ER_NO_END_RECORD and a message ending in 00048.
    zb.writeEnd = false;
    TZipArchiver arc(nullptr);
    arc.Name = u"Archiver";
    arc.SetFileName(Write("damaged.exe", zb.Build()));
    arc.SetOpenCorruptedArchives(false);
    try {
        arc.OpenArchive(fmOpenRead | fmShareDenyNone);
        FAIL() << "no exception";
    } catch (const EZAException& e) {
        EXPECT_EQ(e.NativeError, ZA_ER_NO_END_RECORD);
        EXPECT_EQ(e.Message(), u"Archiver: Archive is damaged. Open failed - Native error: 00048");
    }
    EXPECT_FALSE(arc.Active());
    // A failed open leaves no directory manager behind.
    EXPECT_EQ(arc.DirManager(), nullptr);
    arc.SetOpenCorruptedArchives(true);
    arc.OpenArchive(fmOpenRead | fmShareDenyNone);
    // With tolerance on, the directory is rebuilt from the entries and all four are found again.
    EXPECT_EQ(arc.DirManager()->CDir.Count(), 4) << "rebuilt";
}

TEST_F(OpeningAFile, EndRecordOfAnotherDiskIsReportedAsDamaged) {
    ZipBuilder zb = Sample();
    // The end record claims disk 2 while naming disk 0 as its start, so it cannot belong to a
    // single-file archive.
    zb.patchEnd = [](test::EndRecord& e) {
        e.diskNumber = 2;
        e.startDiskNumber = 0;
    };
    TZipArchiver arc(nullptr);
    arc.SetFileName(Write("part.zip", zb.Build()));
    try {
        // OpenCorruptedArchives keeps its default of true here, yet the open still fails with
        // ZA_ER_NO_END_RECORD.
        arc.OpenArchive(fmOpenRead | fmShareDenyNone);
        FAIL() << "no exception";
    } catch (const EZAException& e) {
        EXPECT_EQ(e.NativeError, ZA_ER_NO_END_RECORD);
    }
    EXPECT_FALSE(arc.Active());
}

TEST_F(OpeningAFile, ExecutableWithoutArchive) {
    TZipArchiver arc(nullptr);
    // 5000 bytes of 'M' contain no archive; with the default tolerance a rebuild is tried, and it
    // fails because it finds no local header.
    arc.SetFileName(Write("plain.exe", Bytes(5000, 'M')));
    try {
        arc.OpenArchive(fmOpenRead | fmShareDenyNone);
        FAIL() << "no exception";
    } catch (const EZAException& e) {
        EXPECT_EQ(e.NativeError, ZA_ER_REBUILD_NO_HEADER) << "rebuild finds no local header";
    }
    EXPECT_FALSE(arc.Active());
}

} // namespace
