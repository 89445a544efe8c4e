// Decryption: archives encrypted by 7-Zip, bsdtar and Info-ZIP (made by
// make_crypto_fixtures.sh on the build machine) read through the component:
// extraction byte for byte, the password requests, skipped entries, damage,
// and IsFilePasswordValid. The AES transform on its own is in
// test_crypto.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "archive/ZACrypto.h"
#include "archive/ZADecompress.h"
#include "archive/ZADirManager.h"
#include "archive/ZAErrors.h"
#include "archive/ZipArchiver.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/filesys.h"
#include "tests/support/crypto_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_util.h"
#include "tests/support/zip_builder.h"

namespace qv {
namespace {

using testsupport::NativeOf;
using testsupport::ReadFileText;
using testsupport::TempDir;

const std::string& kPassword = testsupport::kFixturePassword;

std::string FixturePath(const std::string& name) {
    return testsupport::CryptoFixture(name);
}

std::string Source(const std::string& name) {
    return ReadFileText(FixturePath("src/" + name));
}

const char* const kFiles[] = {"small.txt", "empty.txt", "sub/text.txt", "sub/noise.bin"};

class TestArchiver : public TZipArchiver {
  public:
    TestArchiver() : TZipArchiver(nullptr) { Name = u"Archiver"; }
    int32_t Finished() const { return FProcessedFileNo; }
    using TZABaseArchiver::ExtractItemToStream;
    using TZABaseArchiver::FindItemIndex;
};

// One archive opened for a test, with its failures and password requests
// recorded.
struct Opened {
    TempDir dir{"decrypt"};
    TestArchiver arc;
    std::vector<int32_t> failures;
    std::vector<std::string> asked; // entry names the password was asked for

    explicit Opened(const std::string& fixture) {
        arc.SetFileName(FromUtf8(FixturePath(fixture)));
        arc.OpenArchive(fmOpenRead | fmShareDenyNone);
        arc.SetBaseDir(dir.File("out"));
        arc.OnProcessFileFailure = [this](TZABaseArchiver*, const TZAString&, TZAProcessOperation,
                                          int32_t native, int32_t, const TZAString&,
                                          TZAAction& action) {
            failures.push_back(native);
            action = fxaIgnore;
        };
    }
    // Answers every password request with the given passwords in turn; an
    // empty one skips the entry, and running out skips too.
    void Answer(std::vector<std::string> answers) {
        arc.OnPassword = [this, answers, n = size_t{0}](TZABaseArchiver*, const TZAString& name,
                                                        std::string& password, bool& skip) mutable {
            asked.push_back(ToUtf8(name));
            if (n < answers.size() && !answers[n].empty()) {
                password = answers[n++];
                skip = false;
            } else {
                ++n;
                skip = true;
            }
        };
    }
    std::string Out(const std::string& name) const { return ReadFileText(dir.Path("out/" + name)); }
    bool Has(const std::string& name) const {
        return std::filesystem::exists(dir.Path("out/" + name));
    }
    // The index of the entry whose stored name ends with Name.
    int32_t IndexOf(const std::string& name) {
        const TZADirArray& cd = arc.DirManager()->CDir;
        for (int32_t i = 0; i < cd.Count(); ++i)
            if (ToUtf8(cd.GetItemPtr(i)->Name).ends_with(name))
                return i;
        return -1;
    }
};

// ------------------------------------------------- archives of other tools

class ToolArchives : public ::testing::TestWithParam<const char*> {};

// Every producer's archive extracts byte for byte with the password set,
// without asking, and passes its test.
TEST_P(ToolArchives, ExtractByteForByte) {
    Opened o(GetParam());
    o.Answer({});
    o.arc.SetPassword(kPassword);
    o.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
    EXPECT_TRUE(o.failures.empty());
    EXPECT_TRUE(o.asked.empty());
    for (const char* f : kFiles) {
        SCOPED_TRACE(f);
        ASSERT_TRUE(o.Has(f));
        EXPECT_EQ(o.Out(f), Source(f));
    }
    o.arc.TestFiles(u"*.*", ZADefaultSearchAttr, u"");
    EXPECT_TRUE(o.failures.empty());
}

// With a wrong password every encrypted entry is asked about; skipping
// leaves no file behind, also where one existed before, and raises nothing.
// A wrong password can pass an entry's check value (one byte for ZipCrypto:
// 1 entry in 256; two for AES): such an entry is not asked about, and its
// decrypted data fails as damaged, again leaving nothing. The fixtures are
// made so that "wrong" passes none, so here every entry is asked about.
TEST_P(ToolArchives, WrongPasswordSkipsAndLeavesNothing) {
    Opened o(GetParam());
    o.Answer({});
    o.arc.SetPassword("wrong");
    std::filesystem::create_directories(o.dir.Path("out/sub"));
    std::ofstream(o.dir.Path("out/sub/text.txt")) << "an older file";
    o.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
    for (int32_t native : o.failures)
        EXPECT_EQ(native, ZA_ER_ENTRY_DAMAGED);
    // bsdtar leaves empty files unencrypted.
    const size_t encrypted = std::string(GetParam()).starts_with("bs-") ? 3 : 4;
    EXPECT_EQ(o.asked.size() + o.failures.size(), encrypted);
    for (const char* f : {"small.txt", "sub/text.txt", "sub/noise.bin"})
        EXPECT_FALSE(o.Has(f)) << f;
    EXPECT_EQ(o.arc.Password(), "wrong");
}

INSTANTIATE_TEST_SUITE_P(Producers, ToolArchives,
                         ::testing::Values("7z-aes128.zip", "7z-aes192.zip", "7z-aes256.zip",
                                           "7z-zipcrypto.zip", "bs-aes128.zip", "bs-aes256.zip",
                                           "bs-zipcrypt.zip", "izip.zip", "stub.exe"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// ------------------------------------------------------ password requests

// Without a handler the built-in dialog asks, entry by entry: Cancel skips
// one entry without an error, the next entry asks again, and a password
// that matched serves every later entry without a question. The PKWARE
// entries ask before any check when no password is set.
TEST(PasswordRequests, DialogCancelSkipsAndAMatchServesLaterEntries) {
    Opened o("7z-zipcrypto.zip");
    ScriptedDialogs dialogs;
    dialogs.passwords = {"", "wrong", kPassword};
    ScopedDialogs scope(dialogs);
    ASSERT_EQ(o.arc.Password(), "");
    o.arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, u"");
    EXPECT_TRUE(o.failures.empty());
    ASSERT_EQ(dialogs.asked.size(), 3u);
    // 7-Zip stores empty.txt first, then small.txt.
    EXPECT_EQ(dialogs.asked[0].caption, u"Password for \"empty.txt\"");
    EXPECT_EQ(dialogs.asked[0].prompt, u"Enter password: ");
    EXPECT_EQ(dialogs.asked[1].caption, u"Password for \"small.txt\"");
    EXPECT_EQ(dialogs.asked[2].caption, u"Password for \"small.txt\"");
    EXPECT_FALSE(o.Has("empty.txt"));
    EXPECT_EQ(o.Out("small.txt"), Source("small.txt"));
    EXPECT_EQ(o.Out("sub/text.txt"), Source("sub/text.txt"));
    EXPECT_EQ(o.Out("sub/noise.bin"), Source("sub/noise.bin"));
    EXPECT_EQ(o.arc.Password(), kPassword);
}

// A handler's new password for an AES entry re-keys the entry's transform.
TEST(PasswordRequests, AesHandlerRetriesUntilTheRightPassword) {
    Opened o("7z-aes192.zip");
    o.Answer({"wrong", "still wrong", kPassword});
    o.arc.ExtractFiles(u"sub\\text.txt", ZADefaultSearchAttr, u"");
    EXPECT_TRUE(o.failures.empty());
    EXPECT_EQ(o.asked,
              (std::vector<std::string>{"sub\\text.txt", "sub\\text.txt", "sub\\text.txt"}));
    EXPECT_EQ(o.Out("sub/text.txt"), Source("sub/text.txt"));
}

// Info-ZIP and bsdtar set flag bit 3: their check byte is the high byte of
// the modification time, which here differs from the CRC-32's top byte.
TEST(PasswordRequests, FlagBit3ChecksAgainstTheTime) {
    for (const char* fixture : {"izip.zip", "bs-zipcrypt.zip"}) {
        SCOPED_TRACE(fixture);
        Opened o(fixture);
        const TDirItem& item = *o.arc.DirManager()->CDir.GetItemPtr(o.IndexOf("text.txt"));
        ASSERT_NE(item.CentralDir.genPurposeFlag & 8, 0);
        ASSERT_NE(item.CentralDir.lastModTime >> 8, item.CentralDir.crc32 >> 24);
        o.Answer({});
        o.arc.SetPassword(kPassword);
        o.arc.ExtractFiles(u"sub\\text.txt", ZADefaultSearchAttr, u"");
        EXPECT_TRUE(o.asked.empty());
        EXPECT_EQ(o.Out("sub/text.txt"), Source("sub/text.txt"));
    }
}

// The password check of IsFilePasswordValid takes flag bit 3, the time and
// the CRC-32 from the local header, as the extraction does: an entry whose
// central record lost bit 3 is valid for both or for neither.
TEST(IsFilePasswordValid, ReadsBit3WhereTheExtractionDoes) {
    TempDir dir("bit3");
    const std::string path = dir.Path("central-bit3.zip").string();
    std::string bytes = ReadFileText(FixturePath("izip.zip"));
    size_t patched = 0;
    for (size_t at = bytes.find(std::string("PK\x01\x02", 4)); at != std::string::npos;
         at = bytes.find(std::string("PK\x01\x02", 4), at + 4)) {
        if ((bytes[at + 8] & 0x08) != 0) {
            bytes[at + 8] &= ~0x08;
            ++patched;
        }
    }
    ASSERT_GT(patched, 0u);
    std::ofstream(path, std::ios::binary) << bytes;
    TestArchiver arc;
    arc.SetFileName(FromUtf8(path));
    arc.OpenArchive(fmOpenRead | fmShareDenyNone);
    EXPECT_TRUE(arc.IsFilePasswordValid(u"sub\\text.txt", kPassword));
    EXPECT_FALSE(arc.IsFilePasswordValid(u"sub\\text.txt", "wrong"));
    arc.SetPassword(kPassword);
    ScriptedDialogs dialogs;
    ScopedDialogs scope(dialogs);
    TMemoryStream out;
    int32_t index = -1;
    ASSERT_TRUE(arc.FindItemIndex(u"sub\\text.txt", index));
    arc.ExtractItemToStream(index, out, 0, 0);
    EXPECT_TRUE(dialogs.asked.empty());
    EXPECT_EQ(std::string(out.Data().begin(), out.Data().end()), Source("sub/text.txt"));
}

// PKWARE encryption as a writer does it, the 12-byte header first.
std::string PkzipEncrypt(const std::string& password, const std::string& plain) {
    PkzipKeys keys;
    PkzipInitKeys(keys, password);
    std::string out(plain.size(), '\0');
    for (size_t i = 0; i < plain.size(); ++i) {
        const auto p = static_cast<uint8_t>(plain[i]);
        out[i] = static_cast<char>(p ^ PkzipDecryptByte(keys));
        PkzipUpdateKeys(keys, p);
    }
    return out;
}

// PKWARE's password check is one byte, which the other form of a non-ASCII
// password passes for about one entry in 256. An entry whose header both
// forms pass still opens with either form given: its data decides.
TEST(PasswordForms, BothFormsPassingTheCheckByteLetTheDataDecide) {
    const std::string utf8 = "p\xC3\xA4ssw\xC3\xB6rd";
    const std::string ansi = "p\xE4ssw\xF6rd";
    std::string plain;
    for (int k = 0; k < 2000; ++k)
        plain += "line " + std::to_string(k) + "\n";
    const uint32_t crc = ~UpdateCrc32(0xFFFFFFFFu, plain.data(), plain.size());
    // A header written with the UTF-8 form that the code-page form passes too.
    std::string encrypted;
    for (uint32_t seed = 0; encrypted.empty() && seed < 100000; ++seed) {
        std::string header(12, '\0');
        for (size_t i = 0; i < 11; ++i)
            header[i] = static_cast<char>((seed * 2654435761u) >> (i % 4 * 8));
        header[11] = static_cast<char>(crc >> 24);
        std::string candidate = PkzipEncrypt(utf8, header + plain);
        PkzipKeys keys;
        std::string wrong(candidate.begin(), candidate.begin() + 12);
        if (CheckPkzipHeader(keys, ansi, reinterpret_cast<uint8_t*>(wrong.data()), 0, 0, crc))
            encrypted = std::move(candidate);
    }
    ASSERT_FALSE(encrypted.empty());
    test::ZipBuilder zb;
    test::ZipEntry& e = zb.Add("small.txt", plain);
    e.flags = ZAFlagEncrypted;
    e.rawData = encrypted;
    TempDir dir("decrypt");
    test::WriteFile(dir.Path("both.zip").string(), zb.Build());

    for (const std::string& password : {ansi, utf8}) {
        SCOPED_TRACE(password);
        TestArchiver arc;
        arc.SetFileName(dir.File("both.zip"));
        arc.OpenArchive(fmOpenRead | fmShareDenyNone);
        EXPECT_TRUE(arc.IsFilePasswordValid(u"small.txt", password));
        arc.SetBaseDir(dir.File("out"));
        arc.SetPassword(password);
        arc.OnPassword = [](TZABaseArchiver*, const TZAString&, std::string&, bool& skip) {
            ADD_FAILURE() << "asked for a password";
            skip = true;
        };
        arc.ExtractFiles(u"small.txt", ZADefaultSearchAttr, u"");
        EXPECT_EQ(ReadFileText(dir.Path("out/small.txt")), plain);
        std::filesystem::remove_all(dir.Path("out"));
    }
}

// A non-ASCII password is stored by bsdtar and Info-ZIP (and for AES by
// most writers) as its UTF-8 bytes. The password as the user's code page
// has it, its UTF-8 bytes, and what a typed password becomes all open those
// entries; a password with a character the page lacks is never made of "?".
TEST(PasswordForms, CodePageAndUtf8FormsOpenTheSameEntries) {
    const std::string utf8 = "p\xC3\xA4ssw\xC3\xB6rd";
    const std::string ansi = "p\xE4ssw\xF6rd"; // the ANSI page of these tests
    ASSERT_EQ(UnicodeToAnsi(u"p\u00E4ssw\u00F6rd"), ansi);
    for (const char* fixture : {"utf8-bs-aes256.zip", "utf8-bs-zipcrypt.zip", "utf8-izip.zip"}) {
        for (const std::string& password : {utf8, ansi, PasswordBytes(u"p\u00E4ssw\u00F6rd")}) {
            SCOPED_TRACE(std::string(fixture) + " " + password);
            Opened o(fixture);
            o.Answer({});
            EXPECT_TRUE(o.arc.IsFilePasswordValid(u"small.txt", password));
            EXPECT_FALSE(o.arc.IsFilePasswordValid(u"small.txt", "p?ssw?rd"));
            o.arc.SetPassword(password);
            o.arc.ExtractFiles(u"small.txt", ZADefaultSearchAttr, u"");
            EXPECT_TRUE(o.asked.empty());
            EXPECT_EQ(o.Out("small.txt"), Source("small.txt"));
        }
    }
    std::string none;
    EXPECT_FALSE(UnicodeToAnsiExact(u"\u5BC6\u7801", none));
    EXPECT_NE(PasswordBytes(u"\u5BC6\u7801"), PasswordBytes(u"\u53E3\u4EE4"));
    EXPECT_EQ(PasswordBytes(u"\u5BC6"), "\xE5\xAF\x86");
}

// ------------------------------------------------------------------ damage

// Flips one byte of an entry's stored data (Back counts from the end of it).
std::string Damaged(const std::string& fixture, const std::string& entry, int64_t back,
                    const TempDir& dir) {
    Opened o(fixture);
    const TDirItem& item = *o.arc.DirManager()->CDir.GetItemPtr(o.IndexOf(entry));
    const int64_t end = item.LocalHeaderOffset() + 30 + item.CentralDir.nameLength +
                        item.CentralDir.extraLength + item.CompressedSize();
    std::string bytes = ReadFileText(FixturePath(fixture));
    // bsdtar's local extra field is as long as its central one.
    bytes[static_cast<size_t>(end - back)] ^= 0x20;
    const std::string path = dir.Path(fixture).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// AES entries are judged by their authentication code: a changed data byte
// of an AE-2 entry, and a changed code byte of an AE-1 entry (whose data and
// CRC-32 are intact), both fail with native 8 unless damaged files are kept.
TEST(Damage, AesAuthenticationCodeDecides) {
    struct Case {
        const char* fixture;
        const char* entry;
        int64_t back; // 11 and more: data; 1 to 10: the code
    } cases[] = {{"7z-aes256.zip", "text.txt", 500}, {"bs-aes256.zip", "text.txt", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        TempDir dir("aesdamage");
        const std::string path = Damaged(c.fixture, c.entry, c.back, dir);
        TestArchiver arc;
        arc.SetFileName(FromUtf8(path));
        arc.OpenArchive(fmOpenRead | fmShareDenyNone);
        arc.SetPassword(kPassword);
        std::vector<int32_t> failures;
        arc.OnProcessFileFailure = [&](TZABaseArchiver*, const TZAString&, TZAProcessOperation,
                                       int32_t native, int32_t, const TZAString&,
                                       TZAAction& action) {
            failures.push_back(native);
            action = fxaIgnore;
        };
        arc.TestFiles(u"*.*", ZADefaultSearchAttr, u"");
        EXPECT_EQ(failures, std::vector<int32_t>{ZA_ER_ENTRY_DAMAGED});
        arc.SetExtractCorruptedFiles(true);
        TMemoryStream out;
        const auto idx = [&] {
            for (int32_t i = 0; i < arc.DirManager()->CDir.Count(); ++i)
                if (ToUtf8(arc.DirManager()->CDir.GetItemPtr(i)->Name).ends_with(c.entry))
                    return i;
            return -1;
        }();
        arc.ExtractItemToStream(idx, out, 0, 0);
        EXPECT_EQ(out.Size(), static_cast<int64_t>(Source("sub/text.txt").size()));
    }
}

// An AE-1 entry also carries the CRC-32 of its plain data: a wrong one fails
// the entry even though its authentication code is valid. AE-2 entries carry
// a CRC-32 of 0, which is not checked.
TEST(Damage, Ae1EntriesCheckTheirCrc) {
    TempDir dir("ae1crc");
    const std::string path = dir.Path("ae1.zip").string();
    {
        Opened o("bs-aes256.zip");
        const TDirItem& item = *o.arc.DirManager()->CDir.GetItemPtr(o.IndexOf("text.txt"));
        ASSERT_EQ(ZAAesVendorVersion(item), 1);
        ASSERT_NE(item.CentralDir.crc32, 0u);
        // The central header's CRC-32 field, found by the entry's offset.
        std::string bytes = ReadFileText(FixturePath("bs-aes256.zip"));
        std::string offset(4, '\0');
        for (int k = 0; k < 4; ++k)
            offset[k] = static_cast<char>(item.LocalHeaderOffset() >> (8 * k));
        size_t at = bytes.find(std::string("PK\x01\x02", 4));
        while (at != std::string::npos && bytes.compare(at + 42, 4, offset) != 0)
            at = bytes.find(std::string("PK\x01\x02", 4), at + 4);
        ASSERT_NE(at, std::string::npos);
        bytes[at + 16] ^= 0x01;
        std::ofstream(path, std::ios::binary) << bytes;
    }
    TestArchiver arc;
    arc.SetFileName(FromUtf8(path));
    arc.OpenArchive(fmOpenRead | fmShareDenyNone);
    arc.SetPassword(kPassword);
    std::map<std::string, int32_t> failures;
    arc.OnProcessFileFailure = [&](TZABaseArchiver*, const TZAString& name, TZAProcessOperation,
                                   int32_t native, int32_t, const TZAString&, TZAAction& action) {
        failures[ToUtf8(name)] = native;
        action = fxaIgnore;
    };
    arc.TestFiles(u"*.*", ZADefaultSearchAttr, u"");
    const std::map<std::string, int32_t> expected = {{"sub\\text.txt", ZA_ER_ENTRY_DAMAGED}};
    EXPECT_EQ(failures, expected);
}

// -------------------------------------------------------- IsFilePasswordValid

TEST(IsFilePasswordValid, ChecksWithoutAskingAndKeepsPassword) {
    for (const char* fixture : {"mixed.zip", "7z-aes128.zip"}) {
        SCOPED_TRACE(fixture);
        Opened o(fixture);
        o.Answer({kPassword});
        o.arc.SetPassword("kept");
        if (std::string(fixture) == "mixed.zip") {
            EXPECT_TRUE(o.arc.IsFilePasswordValid(u"small.txt", "anything"));
        }
        EXPECT_FALSE(o.arc.IsFilePasswordValid(u"sub\\text.txt", "wrong"));
        EXPECT_FALSE(o.arc.IsFilePasswordValid(u"sub\\text.txt", ""));
        EXPECT_TRUE(o.arc.IsFilePasswordValid(u"sub\\text.txt", kPassword));
        EXPECT_TRUE(o.arc.IsFilePasswordValid(u"*.txt", kPassword));
        EXPECT_TRUE(o.asked.empty());
        EXPECT_EQ(o.arc.Password(), "kept");
        EXPECT_EQ(NativeOf([&] { o.arc.IsFilePasswordValid(u"missing.txt", kPassword); }),
                  ZA_ER_PASSWORD_NOT_FOUND);
    }
    TestArchiver closed;
    EXPECT_EQ(NativeOf([&] { closed.IsFilePasswordValid(u"a", kPassword); }), ZA_ER_NOT_OPEN);
}

} // namespace
} // namespace qv
