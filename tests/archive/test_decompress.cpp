// Decompression and integrity: the CRC-32, zlib's streaming raw deflate
// decoder and the discarding stream; then one entry taken out whole: stored
// pieces, damage, ranges, reads that stay inside the entry, a full disk, and
// the whole-entry and streaming roads giving the same result. The
// whole-buffer decoder on its own is in test_whole_inflate.cpp.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "archive/ZADecompress.h"
#include "archive/ZAWholeInflate.h"
#include "platform/dialogs.h"
#include "tests/archive/recorded_extraction.h"

namespace qv {
namespace {

using namespace extraction;
using test::Deflate;

TEST(Crc32, CheckValueAndRunningRegister) {
    const char* text = "123456789";
    EXPECT_EQ(~UpdateCrc32(0xFFFFFFFFu, text, 9), 0xCBF43926u);
    // Updating in pieces gives the same register as one update.
    uint32_t reg = 0xFFFFFFFFu;
    reg = UpdateCrc32(reg, text, 4);
    reg = UpdateCrc32(reg, text + 4, 5);
    EXPECT_EQ(~reg, 0xCBF43926u);
    EXPECT_EQ(~UpdateCrc32(0xFFFFFFFFu, text, 0), 0u);
}

TEST(Crc32, AgreesWithZlibAtEveryLengthAndAlignment) {
    // The folding code has paths by length and by alignment; zlib's
    // byte-table CRC is the reference.
    std::vector<uint8_t> data(70000);
    uint32_t x = 5;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    for (size_t offset : {0u, 1u, 3u, 7u, 15u})
        for (size_t len :
             {0u, 1u, 15u, 16u, 63u, 64u, 65u, 255u, 256u, 1000u, 4096u, 65535u, 69985u}) {
            const uint32_t reg = UpdateCrc32(0x12345678u, data.data() + offset, len);
            const uint32_t ref = static_cast<uint32_t>(
                ~crc32_z(~0x12345678u & 0xFFFFFFFFul, data.data() + offset, len));
            EXPECT_EQ(reg, ref) << offset << " " << len;
        }
}

TEST(NullStream, DiscardsAndStaysAtZero) {
    TNullStream s;
    char buf[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(s.Write(buf, 4), 4);
    EXPECT_EQ(s.Read(buf, 3), 3);
    EXPECT_EQ(std::memcmp(buf, "abcd", 4), 0);
    EXPECT_EQ(s.Seek(100, SeekOrigin::Begin), 0);
    s.SetSize(50);
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Position(), 0);
}

TEST(Inflater, DecodesRawDeflateAndResetsPerEntry) {
    // "hello" as a fixed-Huffman raw deflate stream, and the empty stream 03 00.
    const uint8_t hello[] = {0xCB, 0x48, 0xCD, 0xC9, 0xC9, 0x07, 0x00};
    const uint8_t empty[] = {0x03, 0x00};
    TZAExtractBuffers work;
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(work.Inflater.Start());
        work.Inflater.SetInput(hello, sizeof hello);
        size_t produced = 0;
        EXPECT_EQ(work.Inflater.Inflate(work.Output.get(), 64, produced), 1 /* Z_STREAM_END */);
        ASSERT_EQ(produced, 5u);
        EXPECT_EQ(std::memcmp(work.Output.get(), "hello", 5), 0);
        ASSERT_TRUE(work.Inflater.Start());
        work.Inflater.SetInput(empty, sizeof empty);
        EXPECT_EQ(work.Inflater.Inflate(work.Output.get(), 64, produced), 1);
        EXPECT_EQ(produced, 0u);
        EXPECT_EQ(work.Inflater.InputLeft(), 0u);
    }
}

// ------------------------------------------------ one entry, to a stream or a file

// Raw deflate made only of stored blocks, so its length is known exactly:
// 5 bytes per block plus the data.
std::string StoredDeflate(const std::string& data, int blocks) {
    std::string out;
    const size_t per = (data.size() + blocks - 1) / blocks;
    for (int b = 0; b < blocks; ++b) {
        const size_t from = b * per, len = std::min(per, data.size() - from);
        out += static_cast<char>(b + 1 == blocks ? 1 : 0);
        out += test::LE16(static_cast<uint16_t>(len)) + test::LE16(static_cast<uint16_t>(~len));
        out += data.substr(from, len);
    }
    return out;
}

TEST(Decompress, EmptyEntriesAndStoredPieces) {
    RecordedExtraction b;
    ZipBuilder zb;
    zb.Add("empty-stored", "");
    zb.Add("empty-deflated", "").rawData = std::string("\x03\x00", 2);
    zb.Entries().back().method = 8;
    zb.Add("stored", Compressible(200000));
    b.OpenStream(zb);
    b.Record();
    b.RecordFailures({});
    b.arc.TestFiles(u"empty*", ZADefaultSearchAttr, u"");
    // The stored one reads no block; the deflated one has one inflate call.
    const std::vector<std::string> expected = {
        "O 0 start",
        "F empty-stored 0 start",
        "F empty-stored 100 end",
        "F empty-deflated 0 start",
        "F empty-deflated 0 process",
        "O 50 process",
        "F empty-deflated 100 end",
        "O 100 end",
    };
    EXPECT_EQ(b.log, expected);

    LimitedStream pieces;
    b.arc.ExtractItemToStream(2, pieces, 0, 0);
    EXPECT_EQ(pieces.writes, (std::vector<int64_t>{65535, 65535, 65535, 3395}));
    EXPECT_EQ(std::string(pieces.Data().begin(), pieces.Data().end()), Compressible(200000));
}

TEST(Decompress, ProgressPerPiece) {
    RecordedExtraction b;
    ZipBuilder zb;
    zb.Add("stored", Compressible(200000));
    b.OpenOnDisk(zb);
    b.Record();
    b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
    const std::vector<std::string> expected = {
        "O 0 start",
        "F stored 0 start",
        "F stored 32.7675 process",
        "O 32.7675 process",
        "F stored 65.535 process",
        "O 65.535 process",
        "F stored 98.3025 process",
        "O 98.3025 process",
        "F stored 100 process",
        "O 100 process",
        "F stored 100 end",
        "O 100 end",
    };
    EXPECT_EQ(b.log, expected);
}

// The extraction's own file takes a stored block in one write ahead of its
// pieces' events; the events, and where a full disk is met, are those of
// the piece by piece road any other destination takes.
TEST(Decompress, StoredBlockToItsOwnFileInOneWrite) {
    RecordedExtraction b;
    ZipBuilder zb;
    const std::string data = Compressible(200000);
    zb.Add("stored", data);
    b.OpenStream(zb);
    b.Record();
    struct Run {
        std::vector<std::string> log;
        std::vector<int64_t> writes;
        std::string data;
    };
    enum Scenario { Plain, FullThenRoom, FullThenCancel, CancelAtSecondPiece };
    const auto run = [&](bool ownFile, Scenario scenario) {
        b.log.clear();
        LimitedStream out;
        if (scenario == FullThenRoom || scenario == FullThenCancel)
            out.room = 100000; // the disk fills in the second piece
        b.arc.OnDiskFull = [&](TZABaseArchiver*, int32_t, const TZAString&, bool& cancel) {
            b.log.push_back("D " + std::to_string(out.Size()));
            out.room = INT64_MAX;
            cancel = scenario == FullThenCancel;
        };
        b.arc.OnFileProgress = [&](TZABaseArchiver*, const TZAString&, double p,
                                   TZAProcessOperation, TZAProgressPhase, bool& cancel) {
            b.log.push_back("F " + Num(p));
            cancel = scenario == CancelAtSecondPiece && p > 50 && p < 70;
        };
        b.arc.EnableProgress();
        b.arc.ExtractItemToStream(0, out, 0, 0, ownFile);
        return Run{b.log, out.writes, std::string(out.Data().begin(), out.Data().end())};
    };
    for (Scenario scenario : {Plain, FullThenRoom, FullThenCancel, CancelAtSecondPiece}) {
        const Run pieces = run(false, scenario);
        const Run whole = run(true, scenario);
        EXPECT_EQ(whole.log, pieces.log) << scenario;
        if (scenario != CancelAtSecondPiece) { // the file is removed then
            EXPECT_EQ(whole.data, pieces.data) << scenario;
        }
        if (scenario == Plain) {
            EXPECT_EQ(whole.writes, std::vector<int64_t>{200000});
            EXPECT_EQ(pieces.writes, (std::vector<int64_t>{65535, 65535, 65535, 3395}));
            EXPECT_EQ(whole.data, data);
        }
    }
    EXPECT_EQ(run(true, FullThenRoom).log[4], "D 100000"); // in the second piece
}

TEST(Decompress, BlocksAreReadWhole) {
    for (int64_t extra : {0, 1}) {
        RecordedExtraction b;
        ZipBuilder zb;
        const std::string data = Compressible(1048576 - 85 + extra, 7);
        const std::string packed = StoredDeflate(data, 17);
        ASSERT_EQ(static_cast<int64_t>(packed.size()), 1048576 + extra);
        zb.Add("big", data, 8).rawData = packed;
        b.OpenStream(zb);
        TNullStream out;
        b.arc.ExtractItemToStream(0, out, 0, 0);
        std::vector<int64_t> asked;
        for (const auto& r : b.recorded->reads)
            asked.push_back(r.asked);
        const std::vector<int64_t> expected =
            extra == 0 ? std::vector<int64_t>{30, 1048576} : std::vector<int64_t>{30, 1048576, 1};
        EXPECT_EQ(asked, expected);
    }
}

TEST(Decompress, DamageMethodsAndMarks) {
    RecordedExtraction b;
    ZipBuilder zb;
    zb.Add("stored", "0123456789").rawData = "0123X56789";
    zb.Add("deflated", Compressible(3000), 8).patchCentral = [](test::CentralHeader& cd) {
        cd.crc32 ^= 0x80;
    };
    zb.Add("deflate64", "x").method = 9;
    zb.Add("bzip2", "x").method = 12;
    zb.Add("lzma", "x").method = 14;
    auto& mark = zb.Add("marked", "abc");
    mark.extractVersion = 0x4114;
    mark.patchCentral = [](test::CentralHeader& cd) { cd.crc32 = 0; };
    zb.Add("encrypted", "abc").flags = 1;
    auto& early = zb.Add("ends-early", Compressible(3000), 8);
    early.rawData = test::Deflate(Compressible(3000)).substr(0, 100);
    b.OpenStream(zb);

    const UString damaged = u"Archiver: Invalid size or check sum of file or unsupported "
                            u"compression format - Native error: 00008";
    for (int32_t i : {0, 1, 3, 4, 7}) {
        TMemoryStream out;
        EXPECT_EQ(MessageOf([&] { b.arc.ExtractItemToStream(i, out, 0, 0); }), damaged) << i;
    }
    TMemoryStream out;
    {
        // An encrypted entry without a password is asked for one; refused,
        // it is skipped: nothing written and no error.
        ScriptedDialogs dialogs;
        ScopedDialogs scope(dialogs);
        b.arc.ExtractItemToStream(6, out, 0, 0);
        EXPECT_EQ(dialogs.asked.size(), 1u);
        EXPECT_EQ(out.Size(), 0);
    }
    EXPECT_EQ(MessageOf([&] { b.arc.ExtractItemToStream(2, out, 0, 0); }),
              u"Deflate64 compression method is not supported - Native error: 00055");
    EXPECT_EQ(out.Size(), 0);
    b.arc.ExtractItemToStream(5, out, 0, 0); // the mark: no CRC test
    EXPECT_EQ(out.Size(), 3);
    EXPECT_EQ(NativeOf([&] { b.arc.ExtractItemToStream(99, out, 0, 0); }), ZA_ER_ITEM_INDEX);

    b.arc.SetExtractCorruptedFiles(true);
    TMemoryStream kept;
    b.arc.ExtractItemToStream(0, kept, 0, 0);
    EXPECT_EQ(std::string(kept.Data().begin(), kept.Data().end()), "0123X56789");
    TMemoryStream none;
    b.arc.ExtractItemToStream(3, none, 0, 0);
    EXPECT_EQ(none.Size(), 0);
    EXPECT_EQ(NativeOf([&] { b.arc.ExtractItemToStream(2, none, 0, 0); }), ZA_ER_DEFLATE64);
}

// An entry whose data unpacks to more than its directory entry declares
// stops at the declared size: nothing beyond it reaches the file, the stream
// or memory, on every road (stored pieces, the whole-entry decoder, the
// streaming inflate across several output buffers, the batch's work ahead).
TEST(Decompress, OutputStopsAtTheDeclaredSize) {
    struct Case {
        const char* name;
        std::string data;
        uint16_t method;
        uint32_t declared;
    };
    const std::vector<Case> cases = {
        {"stored", std::string(5000, 's'), 0, 10},
        {"stored-none", std::string(70000, 's'), 0, 0},
        {"deflated", Compressible(5000), 8, 10},
        {"bomb", std::string(3 * 1048576 + 17, 'z'), 8, 10},
        {"bomb-blocks", std::string(3 * 1048576 + 17, 'z'), 8, 1048576 + 5},
    };
    ZipBuilder zb;
    for (const Case& c : cases)
        zb.Add(c.name, c.data, c.method).patchCentral = [d = c.declared](test::CentralHeader& cd) {
            cd.unCompSize = d;
        };
    // The whole-entry decoder takes entries up to its cap; 0 sends every
    // entry down the streaming road.
    for (const int64_t cap : {int64_t{0}, int64_t{8} << 20}) {
        RecordedExtraction b;
        b.OpenOnDisk(zb);
        b.arc.SetWholeEntryCap(cap);
        for (size_t i = 0; i < cases.size(); ++i) {
            LimitedStream out;
            EXPECT_EQ(
                NativeOf([&] { b.arc.ExtractItemToStream(static_cast<int32_t>(i), out, 0, 0); }),
                ZA_ER_ENTRY_DAMAGED)
                << cases[i].name << " cap " << cap;
            int64_t written = 0;
            for (int64_t w : out.writes)
                written += w;
            EXPECT_EQ(written, cases[i].declared) << cases[i].name << " cap " << cap;
        }
        // Kept as damaged, the files hold the declared bytes and no more; the
        // batch's workers take the small entries.
        b.arc.SetExtractCorruptedFiles(true);
        b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
        for (const Case& c : cases) {
            ASSERT_TRUE(b.Exists(c.name)) << c.name;
            EXPECT_EQ(fs::file_size(b.Out(c.name)), c.declared) << c.name << " cap " << cap;
            EXPECT_EQ(ReadFileText(b.Out(c.name)), c.data.substr(0, c.declared)) << c.name;
        }
    }
}

TEST(Decompress, LocalNameAndExtraAreSkippedWhateverTheirLength) {
    RecordedExtraction b;
    ZipBuilder zb;
    const std::string data = Compressible(5000, 9);
    zb.Add("same", data, 8);
    zb.Add("longer", data, 8).localExtra = std::string(40, 'e');
    zb.Add("much-longer", data).localExtra = std::string(3000, 'e');
    zb.Add("shorter", data).centralExtra = std::string(100, '\0');
    auto& renamed = zb.Add("n", data, 8);
    renamed.patchLocal = [](test::LocalHeader& h) { h.nameLength = 0; }; // name read as data
    b.OpenStream(zb);
    for (int32_t i = 0; i < 4; ++i) {
        TMemoryStream out;
        b.arc.ExtractItemToStream(i, out, 0, 0);
        EXPECT_EQ(std::string(out.Data().begin(), out.Data().end()), data) << i;
    }
    TMemoryStream out;
    EXPECT_EQ(NativeOf([&] { b.arc.ExtractItemToStream(4, out, 0, 0); }), ZA_ER_ENTRY_DAMAGED);
}

TEST(Decompress, BytesAfterTheDeflateEnd) {
    // Read as a 4-byte check would be: up to 3 are swallowed, 4 are damage.
    for (size_t extra : {1u, 3u, 4u, 9u}) {
        RecordedExtraction b;
        ZipBuilder zb;
        zb.Add("d", Compressible(3000), 8).rawData =
            test::Deflate(Compressible(3000)) + std::string(extra, '\x55');
        b.OpenStream(zb);
        TMemoryStream out;
        EXPECT_EQ(NativeOf([&] { b.arc.ExtractItemToStream(0, out, 0, 0); }),
                  extra < 4 ? -1 : ZA_ER_ENTRY_DAMAGED)
            << extra;
    }
}

// Deflated entries that fit one block are decoded whole by libdeflate, the
// rest streams through zlib. Both roads must give the same events, writes,
// files and failures, for good entries and for every kind of damage; the
// cap chooses the road (0: zlib for all, 1 MiB: a mix).
TEST(Decompress, WholeEntryAndStreamingRoadsAgree) {
    const std::string mib = Compressible(1048576, 11), big = Compressible(2 * 1048576 + 1, 12);
    const std::string small = Compressible(5000, 13), deflated = test::Deflate(small);
    const Bytes archive = [&] {
        ZipBuilder zb;
        zb.Add("small", small, 8);
        zb.Add("empty", "", 8).rawData = std::string("\x03\x00", 2);
        zb.Add("one-mib", mib, 8);
        zb.Add("two-mib-and-one", big, 8);
        for (size_t extra : {1u, 3u, 4u, 9u})
            zb.Add("trailing-" + std::to_string(extra), small, 8).rawData =
                deflated + std::string(extra, '\x55');
        zb.Add("ends-early", small, 8).rawData = deflated.substr(0, deflated.size() / 2);
        zb.Add("not-deflate", small, 8).rawData = std::string(200, '\xFF');
        zb.Add("bad-crc", small, 8).patchCentral = [](test::CentralHeader& cd) { cd.crc32 ^= 1; };
        zb.Add("says-longer", small, 8).patchCentral = [](test::CentralHeader& cd) {
            ++cd.unCompSize;
        };
        zb.Add("says-shorter", small, 8).patchCentral = [](test::CentralHeader& cd) {
            --cd.unCompSize;
        };
        return zb.Build();
    }();
    struct Run {
        std::vector<std::string> log;
        std::map<std::string, std::string> files;
        std::vector<std::vector<int64_t>> writes; // per entry, to a stream
        size_t wholeSize = 0;
    };
    enum Scenario { Plain, KeepCorrupted, CancelMidway };
    const auto run = [&](int64_t cap, Scenario scenario) {
        RecordedExtraction b;
        b.OpenOnDisk(archive);
        for (int32_t i = 0; i < b.arc.Dir().Count(); ++i)
            EXPECT_LE(b.arc.Dir().ItemsPtr(i)->CompressedSize(), ZAInputBlockSize);
        b.arc.SetWholeEntryCap(cap);
        b.arc.SetExtractCorruptedFiles(scenario == KeepCorrupted);
        b.Record();
        b.RecordFailures({});
        if (scenario == CancelMidway) {
            // Cancels at the second piece of the entry with three.
            b.arc.OnFileProgress = [&b](TZABaseArchiver*, const TZAString& n, double p,
                                        TZAProcessOperation, TZAProgressPhase ph, bool& cancel) {
                b.log.push_back("F " + ToUtf8(n) + " " + Num(p) + " " + PhaseName(ph));
                cancel = ToUtf8(n) == "two-mib-and-one" && p > 40 && p < 60;
            };
        }
        const auto work = b.arc.LendBuffers();
        b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
        Run r;
        r.log = b.log;
        r.wholeSize = work->WholeSize;
        for (const auto& f : fs::directory_iterator(b.dir.Path("out")))
            r.files[f.path().filename().string()] = ReadFileText(f.path());
        if (scenario == Plain) {
            for (int32_t i = 0; i < b.arc.Dir().Count(); ++i) {
                LimitedStream out;
                out.room = 1500000; // the disk fills in the middle of the second piece
                b.arc.OnDiskFull = [](TZABaseArchiver*, int32_t, const TZAString&, bool& c) {
                    c = true;
                };
                NativeOf([&] { b.arc.ExtractItemToStream(i, out, 0, 0); });
                r.writes.push_back(out.writes);
            }
        }
        return r;
    };
    for (Scenario scenario : {Plain, KeepCorrupted, CancelMidway}) {
        const Run streamed = run(0, scenario);
        EXPECT_EQ(streamed.wholeSize, 0u);
        for (int64_t cap : {ZAWholeEntryCap, int64_t{1048576}}) {
            const Run whole = run(cap, scenario);
            // The largest entry decoded whole: the road was taken.
            EXPECT_EQ(whole.wholeSize, cap == 1048576 ? mib.size() : big.size());
            EXPECT_EQ(whole.log, streamed.log) << scenario << " " << cap;
            EXPECT_EQ(whole.files, streamed.files) << scenario << " " << cap;
            EXPECT_EQ(whole.writes, streamed.writes) << scenario << " " << cap;
        }
        if (scenario == Plain) {
            // Good entries and the few trailing bytes that are swallowed
            // arrive; every other damage fails with native 8.
            std::vector<std::string> names;
            for (const auto& [name, data] : streamed.files)
                names.push_back(name);
            EXPECT_EQ(names, (std::vector<std::string>{"empty", "one-mib", "small", "trailing-1",
                                                       "trailing-3", "two-mib-and-one"}));
            EXPECT_EQ(streamed.files.at("two-mib-and-one"), big);
            const auto failed = std::count_if(streamed.log.begin(), streamed.log.end(),
                                              [](const std::string& l) { return l[0] == 'X'; });
            EXPECT_EQ(failed, 7);
            EXPECT_EQ(streamed.writes[3], (std::vector<int64_t>{1048576, 1048576}));
        }
    }
}

TEST(Decompress, RangesStopEarly) {
    RecordedExtraction b;
    ZipBuilder zb;
    const std::string data = Compressible(6000000, 3);
    zb.Add("big", data, 8).patchCentral = [](test::CentralHeader& cd) { cd.crc32 ^= 1; };
    b.OpenStream(zb);
    const int64_t packed = b.arc.DirManager()->CDir.ItemsPtr(0)->CompressedSize();
    ASSERT_GT(packed, 2 * ZAInputBlockSize);

    TMemoryStream first;
    b.arc.ExtractItemToStream(0, first, 100, 0); // no CRC test with a range
    EXPECT_EQ(b.recorded->reads.size(), 2u);     // the header and one block
    ASSERT_GE(first.Size(), 100);
    EXPECT_EQ(std::string(first.Data().begin(), first.Data().begin() + 100), data.substr(0, 100));

    TMemoryStream mid;
    b.arc.ExtractItemToStream(0, mid, 4, 2000000);
    char four[4];
    mid.ReadBuffer(four, 4);
    EXPECT_EQ(std::string(four, 4), data.substr(2000000, 4));
}

TEST(Decompress, ReadsStopAtTheCentralDirectory) {
    RecordedExtraction b;
    ZipBuilder zb;
    zb.Add("first", Compressible(4000), 8).patchCentral = [](test::CentralHeader& cd) {
        cd.compSize += 100000;
    };
    zb.Add("last", std::string(500, 'L')).patchCentral = [](test::CentralHeader& cd) {
        cd.compSize += 100000;
        cd.unCompSize += 100000;
    };
    b.OpenStream(zb);
    const int64_t cd = b.arc.DirManager()->CentralDirOffset;
    ASSERT_EQ(cd, zb.centralDirPos);
    TMemoryStream out;
    // The first runs into the second's local header: bytes after its end.
    EXPECT_EQ(NativeOf([&] { b.arc.ExtractItemToStream(0, out, 0, 0); }), ZA_ER_ENTRY_DAMAGED);
    // The last is cut at the directory and fails the size test.
    EXPECT_EQ(NativeOf([&] { b.arc.ExtractItemToStream(1, out, 0, 0); }), ZA_ER_ENTRY_DAMAGED);
    for (const auto& r : b.recorded->reads)
        EXPECT_LE(r.at + r.asked, cd);
}

TEST(Decompress, TruncatedArchiveFailsWithoutWrapping) {
    RecordedExtraction b;
    ZipBuilder zb;
    zb.writeCentral = false; // the directory is rebuilt from the local headers
    zb.writeEnd = false;
    zb.Add("pad", std::string(10000, 'p'));
    zb.Add("cut", std::string(5000, 'c'));
    Bytes bytes = zb.Build();
    bytes.resize(bytes.size() - 1000);
    b.stream = std::make_unique<RecordingStream>();
    test::Fill(*b.stream, bytes);
    b.arc.OpenArchive(*b.stream, false);
    ASSERT_EQ(b.arc.DirManager()->CDir.Count(), 2);
    b.stream->reads.clear();
    TMemoryStream out;
    EXPECT_EQ(NativeOf([&] { b.arc.ExtractItemToStream(1, out, 0, 0); }), ZA_ER_ENTRY_DAMAGED);
    for (const auto& r : b.stream->reads)
        EXPECT_GT(r.at, 0); // never back to the archive's start
}

// A local header that cannot be read whole is damage of its entry (native
// 8, with its name through the failure protocol), and the batch goes on:
// an offset inside the end record, and an archive cut short while the batch
// reads it.
TEST(Decompress, AnUnreadableLocalHeaderFailsOnlyItsEntry) {
    for (const bool cut : {false, true}) {
        RecordedExtraction b;
        ZipBuilder zb;
        zb.Add("first.txt", "1");
        zb.Add("bad.txt", Compressible(2000), 8);
        zb.Add("last.txt", "3");
        if (!cut) {
            // 17 bytes before the archive ends: fewer than a header.
            zb.Build();
            const auto at = static_cast<uint32_t>(zb.endRecordPos + 5);
            zb.Entries()[1].patchCentral = [at](test::CentralHeader& cd) { cd.relOffsetLH = at; };
        }
        b.OpenStream(zb);
        int64_t cutAt = zb.Entries()[1].localHeaderPos + 10;
        b.Record();
        if (cut)
            b.arc.OnFileProgress = [&b, cutAt](TZABaseArchiver*, const TZAString& n, double,
                                               TZAProcessOperation, TZAProgressPhase ph, bool&) {
                if (n == u"first.txt" && ph == ppEnd)
                    b.stream->SetSize(cutAt);
            };
        b.RecordFailures({});
        b.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
        std::vector<std::string> failed = {"X bad.txt 8"};
        if (cut)
            failed.push_back("X last.txt 8");
        std::vector<std::string> failures;
        for (const std::string& line : b.log)
            if (line[0] == 'X')
                failures.push_back(line);
        EXPECT_EQ(failures, failed) << cut;
        EXPECT_EQ(ReadFileText(b.Out("first.txt")), "1");
        EXPECT_FALSE(b.Exists("bad.txt"));
        EXPECT_EQ(b.Exists("last.txt"), !cut);
    }
}

TEST(Decompress, DiskFullProtocol) {
    RecordedExtraction b;
    ZipBuilder zb;
    const std::string data = Compressible(300000, 5);
    zb.Add("d", data, 8);
    b.OpenStream(zb);

    LimitedStream full;
    full.room = 1000;
    EXPECT_EQ(MessageOf([&] { b.arc.ExtractItemToStream(0, full, 0, 0); }),
              u"Disk is full. There is not enough free space on disk. - Native error: 00065");

    // A handler that makes room: the short write is repeated from where it began.
    LimitedStream later;
    later.room = 1000;
    int asked = 0;
    b.arc.OnDiskFull = [&](TZABaseArchiver*, int32_t volume, const TZAString&, bool& cancel) {
        EXPECT_EQ(volume, 0);
        ++asked;
        later.room = INT64_MAX;
        cancel = false;
    };
    b.arc.ExtractItemToStream(0, later, 0, 0);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(std::string(later.Data().begin(), later.Data().end()), data);

    // A handler that cancels: no error, the batch counts as cancelled.
    LimitedStream cancelled;
    cancelled.room = 1000;
    b.arc.OnDiskFull = [](TZABaseArchiver*, int32_t, const TZAString&, bool& cancel) {
        cancel = true;
    };
    b.arc.ExtractItemToStream(0, cancelled, 0, 0);
    EXPECT_EQ(cancelled.Size(), 1000);
}

TEST(Decompress, TestingWritesNothingAndFindsDamage) {
    RecordedExtraction b;
    ZipBuilder zb = ThreeWithDamagedMiddle();
    zb.Add("dir/", "").externalAttr = 0x10;
    b.OpenOnDisk(zb);
    b.RecordFailures({});
    b.arc.TestFiles(u"*.*", ZADefaultSearchAttr, u"");
    EXPECT_EQ(b.log, (std::vector<std::string>{"X b.txt 8"}));
    EXPECT_FALSE(fs::exists(b.dir.Path("out")));
    EXPECT_EQ(b.arc.ProcessedFileNo(), 3);

    b.log.clear();
    b.arc.SetFileMasks({u"*.txt"});
    b.arc.SetExclusionMasks({u"b*"});
    b.arc.TestFiles();
    EXPECT_TRUE(b.log.empty());
    EXPECT_EQ(b.arc.ProcessedFileNo(), 2);
}

} // namespace
} // namespace qv
