// Ordered parallel decoding: a batch gives the same events (with the same
// arguments, in the same order), the same files and the same failures with
// the work ahead on and off, over archives with damage, retries, aborts,
// cancellation, refusals, overwrite rules and nested work in the handlers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "archive/ZADecodeAhead.h"
#include "archive/ZADecompress.h"
#include "archive/ZipArchiver.h"
#include "platform/filesys.h"
#include "platform/streams.h"
#include "tests/support/crypto_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_util.h"
#include "tests/support/zip_builder.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::Compressible;
using test::ZipBuilder;
using testsupport::TempDir;

class AheadArchiver : public TZipArchiver {
  public:
    AheadArchiver() : TZipArchiver(nullptr) { Name = u"Archiver"; }
    int64_t DeliveredAhead() const { return FDeliveredAhead; }
    int32_t ProcessedFileNo() const { return FProcessedFileNo; }
    bool ProgressCancel() const { return FProgressCancel; }
};

std::string Num(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

struct Ctx {
    AheadArchiver& arc;
    const TempDir& dir;
    std::vector<std::string>& log;
};

// Every event with every argument, and the answers a plain handler gives.
// The confirmation pauses a little so that the workers get ahead.
void LogEverything(Ctx& c) {
    auto& log = c.log;
    c.arc.OnConfirmProcessFile = [&log](TZABaseArchiver*, const TZAString& n,
                                        TZAProcessOperation op, bool& confirm) {
        log.push_back("confirm " + ToUtf8(n) + " " + std::to_string(op) + " " +
                      std::to_string(confirm));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    c.arc.OnFileProgress = [&log](TZABaseArchiver*, const TZAString& n, double p,
                                  TZAProcessOperation op, TZAProgressPhase ph, bool& cancel) {
        log.push_back("file " + ToUtf8(n) + " " + Num(p) + " " + std::to_string(op) + " " +
                      std::to_string(ph) + " " + std::to_string(cancel));
    };
    c.arc.OnOverallProgress = [&log](TZABaseArchiver*, double p, TZAProcessOperation op,
                                     TZAProgressPhase ph, bool& cancel) {
        log.push_back("overall " + Num(p) + " " + std::to_string(op) + " " + std::to_string(ph) +
                      " " + std::to_string(cancel));
    };
    c.arc.OnExtractFile = [&log](TZABaseArchiver*, TZAString& n, uint32_t& attr,
                                 const std::string& comment) {
        log.push_back("extract " + ToUtf8(n) + " " + std::to_string(attr) + " " + comment);
    };
    c.arc.OnConfirmOverwrite = [&log](TZABaseArchiver*, const TZAString& src, TZAString& dest,
                                      bool& confirm) {
        log.push_back("overwrite " + ToUtf8(src) + " " + std::to_string(confirm));
        (void)dest;
        confirm = true;
    };
    c.arc.OnProcessFileFailure = [&log](TZABaseArchiver*, const TZAString& n,
                                        TZAProcessOperation op, int32_t native, int32_t code,
                                        const TZAString& message, TZAAction& action) {
        log.push_back("failure " + ToUtf8(n) + " " + std::to_string(op) + " " +
                      std::to_string(native) + " " + std::to_string(code) + " " + ToUtf8(message) +
                      " " + std::to_string(action));
    };
}

// Answers the failures in order, then Ignore.
void AnswerFailures(Ctx& c, std::vector<TZAAction> answers) {
    auto inner = c.arc.OnProcessFileFailure;
    c.arc.OnProcessFileFailure =
        [inner, answers, n = size_t(0)](TZABaseArchiver* s, const TZAString& name,
                                        TZAProcessOperation op, int32_t native, int32_t code,
                                        const TZAString& message, TZAAction& action) mutable {
            inner(s, name, op, native, code, message, action);
            action = n < answers.size() ? answers[n++] : fxaIgnore;
        };
}

// Cancels at the first process event of Name at or past Percent.
void CancelAt(Ctx& c, const std::string& name, double percent) {
    auto inner = c.arc.OnFileProgress;
    c.arc.OnFileProgress = [inner, name, percent](TZABaseArchiver* s, const TZAString& n, double p,
                                                  TZAProcessOperation op, TZAProgressPhase ph,
                                                  bool& cancel) {
        inner(s, n, p, op, ph, cancel);
        if (ToUtf8(n) == name && ph == ppProcess && p >= percent)
            cancel = true;
    };
}

// A file made before the batch, with a fixed time so that two runs agree.
void MakeFile(const TempDir& dir, const std::string& rel, const std::string& content) {
    fs::create_directories(dir.Path(rel).parent_path());
    TFileStream f(dir.File(rel), fmCreate);
    f.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
    f.SetDosDateTime(0x579F6000); // 2023-12-31 12:00:00
}

// Everything below the test's folder but the archive: each file's
// attributes, time, size and CRC-32.
std::map<std::string, std::string> Snapshot(const TempDir& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir.Path())) {
        const std::string rel = fs::relative(e.path(), dir.Path()).generic_string();
        if (rel == "a.zip")
            continue;
        if (e.is_directory()) {
            files[rel] = "folder";
            continue;
        }
        const UString path = dir.File(rel);
        const test::Bytes b = testsupport::ReadFileBytes(e.path());
        files[rel] = std::to_string(FileGetAttr(path)) + " " + std::to_string(FileAge(path)) + " " +
                     std::to_string(b.size()) + " " +
                     std::to_string(test::Crc32(std::string(b.begin(), b.end())));
    }
    return files;
}

struct Outcome {
    std::vector<std::string> log;
    std::map<std::string, std::string> files;
    int32_t processed = 0;
    bool cancelled = false;
    int64_t delivered = 0;
};

struct Case {
    const char* name;
    std::function<test::Bytes()> archive;
    std::function<void(Ctx&)> setup; // after LogEverything
    TZAProcessOperation operation = poExtract;
};

Outcome RunCase(const Case& c, bool ahead) {
    TempDir dir("ahead");
    test::WriteFile(dir.Path("a.zip").string(), c.archive());
    AheadArchiver arc;
    arc.SetFileName(dir.File("a.zip"));
    arc.OpenArchive(fmOpenRead | fmShareDenyNone);
    arc.SetBaseDir(dir.File("out"));
    arc.SetDecodeAhead(ahead);
    Outcome o;
    Ctx ctx{arc, dir, o.log};
    LogEverything(ctx);
    if (c.setup)
        c.setup(ctx);
    if (c.operation == poTest)
        arc.TestFiles(u"*.*", ZADefaultSearchAttr, u"");
    else
        arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
    // Messages name the test's own folder.
    const std::string folder = ToUtf8(dir.File());
    for (std::string& line : o.log)
        for (size_t at; (at = line.find(folder)) != std::string::npos;)
            line.replace(at, folder.size(), "DIR");
    o.files = Snapshot(dir);
    o.processed = arc.ProcessedFileNo();
    o.cancelled = arc.ProgressCancel();
    o.delivered = arc.DeliveredAhead();
    return o;
}

// Small entries of both methods around the limits of the work ahead:
// several stored pieces, empty entries, a folder, a deflated entry one
// byte short of one inflate call's output and entries past the limits.
test::Bytes Mixed() {
    ZipBuilder zb;
    for (uint32_t k = 0; k < 10; ++k)
        zb.Add("small/" + std::to_string(k) + ".txt", Compressible(3000 + 4000 * k, k + 1), 8);
    zb.Add("stored.bin", Compressible(200000, 11));
    zb.Add("empty-stored", "");
    zb.Add("empty-deflated", "", 8).rawData = std::string("\x03\x00", 2);
    zb.Add("docs/", "").externalAttr = 0x10;
    zb.Add("docs/just-under.txt", Compressible(1048575, 12), 8);
    zb.Add("docs/one-call.txt", Compressible(1048576, 13), 8);
    zb.Add("docs/two-blocks.bin", Compressible(1100000, 14));
    for (uint32_t k = 0; k < 6; ++k)
        zb.Add("tail/" + std::to_string(k) + ".txt", Compressible(700 + 90 * k, k + 20),
               k % 2 ? 8 : 0);
    return zb.Build();
}

// Damage of every kind between sound entries.
test::Bytes Damaged() {
    ZipBuilder zb;
    auto good = [&zb](const std::string& name, uint32_t seed) {
        zb.Add(name, Compressible(5000, seed), 8);
    };
    good("g0.txt", 1);
    zb.Add("crc-deflated.txt", Compressible(6000, 2), 8).patchCentral =
        [](test::CentralHeader& cd) { cd.crc32 ^= 4; };
    good("g1.txt", 3);
    zb.Add("crc-stored.txt", Compressible(70000, 4)).patchCentral = [](test::CentralHeader& cd) {
        cd.crc32 ^= 4;
    };
    zb.Add("size-larger.txt", Compressible(4000, 5), 8).patchCentral = [](test::CentralHeader& cd) {
        cd.unCompSize += 10;
    };
    zb.Add("size-smaller.txt", Compressible(4000, 6), 8).patchCentral =
        [](test::CentralHeader& cd) { cd.unCompSize -= 10; };
    good("g2.txt", 7);
    zb.Add("trailing-2.txt", Compressible(3000, 8), 8).rawData =
        test::Deflate(Compressible(3000, 8)) + "xy";
    zb.Add("trailing-6.txt", Compressible(3000, 9), 8).rawData =
        test::Deflate(Compressible(3000, 9)) + "uvwxyz";
    zb.Add("early-end.txt", Compressible(9000, 10), 8).rawData =
        test::Deflate(Compressible(9000, 10)).substr(0, 900);
    std::string flipped = test::Deflate(Compressible(9000, 11));
    flipped[flipped.size() / 2] ^= 0x55;
    zb.Add("flipped.txt", Compressible(9000, 11), 8).rawData = flipped;
    zb.Add("bzip2.txt", "x").method = 12;
    good("g3.txt", 12);
    // Points at g3's bytes: the second reader of the same bytes fails.
    zb.Add("overlap.txt", Compressible(5000, 12), 8).patchCentral = [&zb](test::CentralHeader& cd) {
        for (const test::ZipEntry& e : zb.Entries())
            if (e.name == "g3.txt")
                cd.relOffsetLH = static_cast<uint32_t>(e.localHeaderPos);
    };
    good("g4.txt", 13);
    return zb.Build();
}

ZipBuilder PlainBuilder(int n) {
    ZipBuilder zb;
    for (int k = 0; k < n; ++k)
        zb.Add("f" + std::to_string(k) + ".txt", Compressible(2000 + 700 * k, k + 40),
               k % 3 ? 8 : 0);
    return zb;
}

test::Bytes Plain(int n) {
    return PlainBuilder(n).Build();
}

// Runs every case with the work ahead off and on and expects the same
// events, files, counts and cancel flag; returns how many entries came from
// the work ahead.
int64_t ExpectSameOnAndOff(const std::vector<Case>& cases, const std::string& label) {
    int64_t delivered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(label + c.name);
        const Outcome off = RunCase(c, false);
        const Outcome on = RunCase(c, true);
        EXPECT_EQ(on.log, off.log);
        EXPECT_EQ(on.files, off.files);
        EXPECT_EQ(on.processed, off.processed);
        EXPECT_EQ(on.cancelled, off.cancelled);
        EXPECT_EQ(off.delivered, 0);
        delivered += on.delivered;
    }
    return delivered;
}

TEST(DecodeAhead, SameEventsFilesAndFailuresOnAndOff) {
    const std::vector<Case> cases = {
        {"mixed, extract", Mixed, nullptr},
        {"mixed, test", Mixed, nullptr, poTest},
        {"damaged, ignored", Damaged, nullptr},
        {"damaged, kept", Damaged, [](Ctx& c) { c.arc.SetExtractCorruptedFiles(true); }},
        {"damaged, test", Damaged, nullptr, poTest},
        {"damaged, aborted", Damaged,
         [](Ctx& c) {
             AnswerFailures(c, {fxaIgnore, fxaAbort});
         }},
        {"retries that fail", Damaged,
         [](Ctx& c) {
             AnswerFailures(c, {fxaRetry, fxaRetry, fxaIgnore, fxaRetry});
         }},
        {"a retry that succeeds", [] { return Plain(8); },
         [](Ctx& c) {
             // A folder where f3.txt goes: creating it fails until the
             // handler clears the way and asks again.
             MakeFile(c.dir, "out/f3.txt/inside", "x");
             auto inner = c.arc.OnProcessFileFailure;
             const fs::path blocker = c.dir.Path("out/f3.txt");
             c.arc.OnProcessFileFailure =
                 [inner, blocker](TZABaseArchiver* s, const TZAString& name, TZAProcessOperation op,
                                  int32_t native, int32_t code, const TZAString& message,
                                  TZAAction& action) {
                     inner(s, name, op, native, code, message, action);
                     fs::remove_all(blocker);
                     action = fxaRetry;
                 };
         }},
        {"cancel in a deflated entry", [] { return Plain(12); },
         [](Ctx& c) { CancelAt(c, "f7.txt", 0); }},
        {"cancel between stored pieces", Mixed, [](Ctx& c) { CancelAt(c, "stored.bin", 60); }},
        {"cancel in a test", Mixed, [](Ctx& c) { CancelAt(c, "tail\\3.txt", 0); }, poTest},
        {"refused names",
         [] {
             ZipBuilder zb = PlainBuilder(9);
             zb.Add("../evil.txt", "x", 8);
             zb.Add("after.txt", Compressible(3000, 77), 8);
             return zb.Build();
         },
         [](Ctx& c) {
             auto inner = c.arc.OnConfirmProcessFile;
             c.arc.OnConfirmProcessFile = [inner](TZABaseArchiver* s, const TZAString& n,
                                                  TZAProcessOperation op, bool& confirm) {
                 inner(s, n, op, confirm);
                 confirm = n != u"f2.txt" && n != u"f3.txt" && n != u"f7.txt";
             };
         }},
        {"overwrite rules", [] { return Plain(10); },
         [](Ctx& c) {
             for (const char* name : {"f1.txt", "f2.txt", "f5.txt", "f6.txt"})
                 MakeFile(c.dir, std::string("out/") + name, "old");
             FileSetAttr(c.dir.File("out/f5.txt"), faReadOnly);
             c.arc.Options().ReplaceReadOnly = false;
             c.arc.Options().OverwriteMode = omPrompt;
             const UString elsewhere = c.dir.File("elsewhere.txt");
             auto inner = c.arc.OnConfirmOverwrite;
             c.arc.OnConfirmOverwrite = [inner, elsewhere](TZABaseArchiver* s, const TZAString& src,
                                                           TZAString& dest, bool& confirm) {
                 inner(s, src, dest, confirm);
                 if (src == u"f2.txt")
                     dest = elsewhere;
                 confirm = src != u"f6.txt";
             };
         }},
        {"never overwrite", [] { return Plain(6); },
         [](Ctx& c) {
             MakeFile(c.dir, "out/f2.txt", "old");
             c.arc.Options().OverwriteMode = omNever;
         }},
        {"nested batch and memory call", [] { return Plain(12); },
         [](Ctx& c) {
             auto confirmInner = c.arc.OnConfirmProcessFile;
             c.arc.OnConfirmProcessFile = [confirmInner, &c](TZABaseArchiver* s, const TZAString& n,
                                                             TZAProcessOperation op,
                                                             bool& confirm) {
                 confirmInner(s, n, op, confirm);
                 if (n == u"f4.txt" && op == poExtract)
                     c.arc.TestFiles(u"f1*.txt", ZADefaultSearchAttr, u"");
             };
             auto fileInner = c.arc.OnFileProgress;
             c.arc.OnFileProgress = [fileInner, &c](TZABaseArchiver* s, const TZAString& n,
                                                    double p, TZAProcessOperation op,
                                                    TZAProgressPhase ph, bool& cancel) {
                 fileInner(s, n, p, op, ph, cancel);
                 if (n == u"f6.txt" && ph == ppStart && op == poExtract) {
                     TMemoryStream ms;
                     c.arc.ExtractToStream(u"f8.txt", ms);
                     c.log.push_back("memory " + std::to_string(ms.Size()) + " " +
                                     std::to_string(test::Crc32(
                                         std::string(ms.Data().begin(), ms.Data().end()))));
                 }
             };
         }},
    };

    const int64_t delivered = ExpectSameOnAndOff(cases, "");
    // The comparison means something only if entries did come from the
    // work ahead (each confirmation pauses, so the workers get ahead).
    EXPECT_GT(delivered, 0);
}

// The encrypted archives of many small entries (AES-256 and ZipCrypto):
// a*.txt and c*.txt (stored) with the fixture password, b*.txt with
// "other pass", p*.txt plain.
test::Bytes Fixture(const std::string& name) {
    return testsupport::ReadFileBytes(testsupport::CryptoFixture(name));
}

// The same archive with one byte of Name's encrypted data changed.
test::Bytes Tampered(const std::string& fixture, const std::string& name) {
    test::Bytes b = Fixture(fixture);
    const std::string local = std::string("PK\x03\x04", 4);
    for (size_t at = 0; at + 30 <= b.size(); ++at) {
        if (std::string(b.begin() + at, b.begin() + at + 4) != local)
            continue;
        const size_t nameLength = b[at + 26] | b[at + 27] << 8;
        const size_t extraLength = b[at + 28] | b[at + 29] << 8;
        if (std::string(b.begin() + at + 30, b.begin() + at + 30 + nameLength) != name)
            continue;
        // Past the encryption header and the salt: in the data itself.
        b[at + 30 + nameLength + extraLength + 40] ^= 0x20;
        return b;
    }
    ADD_FAILURE() << name << " not found in " << fixture;
    return b;
}

// Logs each password request and answers it: with Wrong first when given,
// then with the password of the entry's group; at Skip it answers "skip",
// leaving what was typed as the password for the entries after.
void AnswerPasswords(Ctx& c, const std::string& wrong = "", const std::string& skip = "") {
    auto& log = c.log;
    c.arc.SetPassword(testsupport::kFixturePassword);
    c.arc.OnPassword = [&log, wrong, skip, asked = 0](TZABaseArchiver*, const TZAString& n,
                                                      std::string& password,
                                                      bool& skipFile) mutable {
        const std::string name = ToUtf8(n);
        log.push_back("password " + name + " " + password);
        if (name == skip) {
            password = "typed, then skipped";
            skipFile = true;
            return;
        }
        if (asked++ == 0 && !wrong.empty())
            password = wrong;
        else
            password = name[0] == 'b' ? "other pass" : testsupport::kFixturePassword;
    };
}

// The encrypted cases on one of the fixtures.
std::vector<Case> EncryptedCases(const std::string& fixture) {
    std::vector<Case> cases;
    const auto archive = [fixture] { return Fixture(fixture); };
    const auto tampered = [fixture] { return Tampered(fixture, "a6.txt"); };
    cases.push_back({"mixed passwords", archive, [](Ctx& c) { AnswerPasswords(c); }});
    cases.push_back({"mixed passwords, test", archive, [](Ctx& c) { AnswerPasswords(c); }, poTest});
    cases.push_back(
        {"a wrong password in the middle", archive, [](Ctx& c) { AnswerPasswords(c, "wrong"); }});
    cases.push_back(
        {"skip at the prompt", archive, [](Ctx& c) { AnswerPasswords(c, "", "b1.txt"); }});
    cases.push_back({"password changed by a handler", archive, [](Ctx& c) {
                         AnswerPasswords(c);
                         auto inner = c.arc.OnConfirmProcessFile;
                         c.arc.OnConfirmProcessFile = [inner,
                                                       &c](TZABaseArchiver* s, const TZAString& n,
                                                           TZAProcessOperation op, bool& confirm) {
                             inner(s, n, op, confirm);
                             if (n == u"a5.txt")
                                 c.arc.SetPassword("changed");
                         };
                     }});
    cases.push_back({"a tampered entry", tampered, [](Ctx& c) { AnswerPasswords(c); }});
    cases.push_back({"a tampered entry kept", tampered, [](Ctx& c) {
                         AnswerPasswords(c);
                         c.arc.SetExtractCorruptedFiles(true);
                     }});
    cases.push_back({"cancel in an encrypted entry", archive, [](Ctx& c) {
                         AnswerPasswords(c);
                         CancelAt(c, "c7.txt", 0);
                     }});
    return cases;
}

TEST(DecodeAhead, EncryptedEntriesGoAheadWithTheSameOutcome) {
    const int64_t delivered =
        ExpectSameOnAndOff(EncryptedCases("ahead-aes256.zip"), "AES-256: ") +
        ExpectSameOnAndOff(EncryptedCases("ahead-zipcrypto.zip"), "ZipCrypto: ");
    EXPECT_GT(delivered, 0);
}

TEST(DecodeAhead, OnByDefaultAndUsedByBatchesOfFiles) {
    AheadArchiver arc;
    EXPECT_TRUE(arc.DecodeAhead());
    const Case plain{"plain", [] { return Plain(30); }, nullptr};
    const Outcome on = RunCase(plain, true);
    EXPECT_EQ(on.processed, 30);
    EXPECT_EQ(on.files.size(), 31u); // the files and their folder
    EXPECT_GT(on.delivered, 0);
}

// ------------------------------------------------------- the output pool

TEST(OutputPool, CapacitiesArePowersOfTwoFrom4KiB) {
    constexpr size_t KiB = 1024, MiB = 1024 * KiB;
    const struct {
        size_t size, capacity;
    } rows[] = {
        {0, 4 * KiB},       {1, 4 * KiB},           {4 * KiB - 1, 4 * KiB},
        {4 * KiB, 4 * KiB}, {4 * KiB + 1, 8 * KiB}, {MiB, MiB},
        {MiB + 1, 2 * MiB}, {8 * MiB, 8 * MiB},     {8 * MiB + 1, 16 * MiB},
    };
    for (const auto& row : rows)
        EXPECT_EQ(TZAOutputPool::CapacityFor(row.size), row.capacity) << row.size;
}

// What the pool keeps and hands out again: a buffer comes back only for its
// own class, the last one kept first; what it keeps stays within its limit
// (reaching it exactly is allowed); a buffer above the largest class (8 MiB)
// is never kept and never counts. A kept buffer comes back with the bytes
// it went in with, which a buffer freed and allocated again at the same
// address loses to the allocator's own bookkeeping; a new buffer is told
// apart only from buffers alive at the time (kept or held).
TEST(OutputPool, KeepsBuffersByClassWithinItsLimit) {
    constexpr size_t K4 = 4096, K8 = 8192, M8 = 8 << 20, M16 = 16 << 20;
    constexpr int kFresh = -1;
    constexpr std::ptrdiff_t kMarked = 64; // leading bytes marked per buffer
    const auto Mark = [](size_t index) { return static_cast<uint8_t>(0xA5 ^ (index * 17 + 1)); };
    struct Op {
        bool put; // a new buffer handed to the pool, else a Get
        size_t capacity;
        int expect = kFresh; // Get: the index of the put buffer it returns
    };
    const struct {
        const char* name;
        int64_t limit;
        std::vector<Op> ops;
    } rows[] = {
        {"another class gets a new buffer",
         1 << 20,
         {{true, K4}, {false, K8}, {false, K4, 0}, {false, K4}}},
        {"the last kept comes back first",
         1 << 20,
         {{true, K4}, {true, K4}, {false, K4, 1}, {false, K4, 0}, {false, K4}}},
        {"exactly the limit is kept",
         12 * 1024,
         {{true, K4}, {true, K8}, {false, K8, 1}, {false, K4, 0}}},
        {"past the limit is freed, a later one that fits is kept",
         8 * 1024,
         {{true, K4}, {true, K8}, {true, K4}, {false, K4, 2}, {false, K4, 0}, {false, K8}}},
        {"a buffer got back no longer counts",
         4 * 1024,
         {{true, K4}, {false, K4, 0}, {true, K4}, {false, K4, 1}}},
        {"the largest class is kept", M8, {{true, M8}, {false, M8, 0}}},
        {"above the largest class nothing is kept or counted",
         M8,
         {{true, M16}, {true, M8}, {false, M8, 1}, {false, M16}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TZAOutputPool pool(row.limit);
        std::vector<const uint8_t*> put;
        std::set<int> alive; // put buffers the row expects back: never freed
        for (const Op& op : row.ops)
            if (!op.put && op.expect != kFresh)
                alive.insert(op.expect);
        std::vector<std::unique_ptr<uint8_t[]>> held;
        for (const Op& op : row.ops) {
            if (op.put) {
                auto buffer = std::make_unique_for_overwrite<uint8_t[]>(op.capacity);
                std::memset(buffer.get(), Mark(put.size()), static_cast<size_t>(kMarked));
                put.push_back(buffer.get());
                pool.Put(std::move(buffer), op.capacity);
                continue;
            }
            held.push_back(pool.Get(op.capacity));
            const uint8_t* got = held.back().get();
            ASSERT_NE(got, nullptr);
            if (op.expect != kFresh) {
                const auto i = static_cast<size_t>(op.expect);
                EXPECT_EQ(got, put.at(i));
                EXPECT_EQ(std::count(got, got + kMarked, Mark(i)), kMarked)
                    << "its bytes were kept too: not freed and allocated again";
                continue;
            }
            for (const int i : alive) {
                if (static_cast<size_t>(i) < put.size()) {
                    EXPECT_NE(got, put[static_cast<size_t>(i)]) << "kept buffer " << i;
                }
            }
        }
    }
}

} // namespace
} // namespace qv
