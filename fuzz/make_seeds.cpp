// Writes the seed corpus of the fuzz targets: small archives from the test
// fixture builder, one file per shape the loader knows.
#include <cstdio>
#include <string>

#include "archive/ZARecords.h"
#include "tests/support/reader_fixtures.h"
#include "tests/support/zip_builder.h"

using namespace qv::test;

namespace {

// Several seeds below copy this builder and change one thing: a file, a folder entry ending in
// '/', a 300-byte file added with method 8, and a file under that folder.
ZipBuilder Sample() {
    ZipBuilder zb;
    zb.Add("readme.txt", "hello, world\n");
    zb.Add("dir/", "");
    zb.Add("dir/data.bin", std::string(300, 'x'), 8);
    // The flags are assigned, not combined, so this entry carries ZAFlagUtf8Name alone.
    zb.Add("dir/\xC3\xA9.txt", "utf8").flags = qv::ZAFlagUtf8Name;
    return zb;
}

} // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the output folder, is accepted; any other count prints the usage and
    // exits with 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    int n = 0;
    // n runs across every seed, fixtures included, so each file name is unique: the first is
    // FOLDER/1-plain.zip.
    auto put = [&](const char* name, ZipBuilder zb) {
        WriteFile(dir + "/" + std::to_string(++n) + "-" + name + ".zip", zb.Build());
    };

    put("plain", Sample());
    {
        ZipBuilder zb = Sample();
        // The same 202-byte stub is written with relative offsets and then, on the same builder,
        // with absolute ones.
        zb.stub = "MZ" + std::string(200, '\0');
        put("stub-relative", zb);
        zb.offsets = ZipBuilder::Offsets::Absolute;
        put("stub-absolute", zb);
    }
    {
        ZipBuilder zb = Sample();
        zb.stub = "MZ" + std::string(100, '\0');
        zb.zip64 = true;
        // Both the sizes and the offset of every entry go through Zip64.
        for (auto& e : zb.Entries())
            e.zip64Sizes = e.zip64Offset = true;
        put("zip64-stub", zb);
    }
    {
        ZipBuilder zb = Sample();
        for (auto& e : zb.Entries())
            e.dataDescriptor = true;
        put("descriptors", zb);
        // The same descriptor entries again, with no end record.
        zb.writeEnd = false;
        put("descriptors-no-end", zb);
    }
    {
        ZipBuilder zb;
        auto& e = zb.Add("blocks.txt", "x");
        e.centralExtra = ExtraBytes({
            {qv::ZAUnicodeNameExtraID, LE32(qv::ZAUnicodeNameSignature) + LE32(2) + "a\0b\0", {}},
            {qv::ZAAesExtraID, LE16(2) + "AE" + "\x03" + LE16(8), {}},
            {qv::ZAZip64ExtraID, LE64(1), {}},
            {0x7777, "ab", uint16_t{10}},
        });
        // 0xFFFFFFFF is ZIP's Zip64 marker, so the central size has to come from the Zip64 block.
        e.patchCentral = [](qv::test::CentralHeader& cd) { cd.unCompSize = 0xFFFFFFFF; };
        e.localExtra = ExtraBytes({{qv::ZAZip64ExtraID, LE64(1) + LE64(1), {}}});
        put("extra-blocks", zb);
    }
    {
        ZipBuilder zb = Sample();
        zb.comment = "comment";
        zb.junk = "junk";
        put("comment-junk", zb);
    }
    {
        ZipBuilder zb;
        // No entries, only a two-byte stub before the records.
        zb.stub = "MZ";
        put("empty-stub", zb);
    }
    {
        ZipBuilder zb = Sample();
        zb.patchEnd = [](qv::test::EndRecord& e) {
            // 0xFFFF is ZIP's Zip64 marker for the entry counts.
            e.entriesCentralDir = e.entriesOnDisk = 0xFFFF;
        };
        put("count-ffff", zb);
    }
    {
        // Data that unpacks to more than the directory declares.
        ZipBuilder zb;
        zb.Add("stored.txt", std::string(3000, 's')).patchCentral =
            [](qv::test::CentralHeader& cd) { cd.unCompSize = 10; };
        // 200000 bytes declared as 10 unpacked bytes.
        zb.Add("bomb.bin", std::string(200000, 'z'), 8).patchCentral =
            [](qv::test::CentralHeader& cd) { cd.unCompSize = 10; };
        put("size-overflow", zb);
    }
    {
        // A local header offset 17 bytes before the end: fewer than a header.
        ZipBuilder zb = Sample();
        // This Build only learns endRecordPos; index 2 is dir/data.bin.
        zb.Build();
        const auto at = static_cast<uint32_t>(zb.endRecordPos + 5);
        zb.Entries()[2].patchCentral = [at](qv::test::CentralHeader& cd) { cd.relOffsetLH = at; };
        put("header-in-end-record", zb);
    }
    {
        // Local headers only, with a UTF-8 name stored without the flag.
        ZipBuilder zb;
        // With neither record written, only local headers are left to read.
        zb.writeCentral = zb.writeEnd = false;
        zb.Add("app/Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87.txt", "p");
        zb.Add("caf\xE9.txt", "c");
        put("rebuilt-utf8-names", zb);
    }
    // The shapes of other readers' test archives this component once read
    // differently from them.
    for (const ReaderFixture& f : ReaderFixtures())
        WriteFile(dir + "/" + std::to_string(++n) + "-" + f.name + ".zip", f.bytes);
    // The count covers the reader fixtures too.
    std::printf("%d seeds in %s\n", n, dir.c_str());
    return 0;
}
