// What a downloaded file is: a Windows program at all, and who signed it.
// The signed programs are made at build time by make_signed.sh with
// self-made publishers A and B (osslsigncode).
#include <windows.h>

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/handle.h"
#include "platform/win32/program_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_util.h"
#include "tests/support/win_process.h"

using namespace qv;

namespace {

UString Signed(const char* name) {
    return FromWide(testsupport::ExeFolder()) + u"signed\\" + FromUtf8(name);
}

FileHandle OpenForReading(const UString& path) {
    return FileHandle(CreateFileW(ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
}

TEST(IsWindowsProgram, WantsTheMzAndPeHeaders) {
    std::string program(512, '\0');
    program[0] = 'M';
    program[1] = 'Z';
    program[0x3C] = static_cast<char>(0x80);
    program.replace(0x80, 4, std::string("PE\0\0", 4));
    struct Case {
        const char* name;
        std::string bytes;
        bool isProgram;
    } const cases[] = {
        {"headers of a program", program, true},
        {"empty", "", false},
        {"a captive portal's page", "<html>Please sign in</html>\r\n", false},
        {"MZ alone", "MZ", false},
        {"MZ without PE", std::string(program).replace(0x80, 2, "NE"), false},
        {"PE offset past the end", std::string(program).replace(0x3C, 2, "\xF0\x7F"), false},
        {"PE offset inside the DOS header", std::string(program).replace(0x3C, 1, "\x02"), false},
    };
    const testsupport::TempDir temp("program_file");
    const std::wstring folder = temp.Folder();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = folder + L"case.bin";
        ASSERT_TRUE(testsupport::WriteFileBytes(path, {c.bytes.begin(), c.bytes.end()}));
        const FileHandle file = OpenForReading(FromWide(path));
        ASSERT_TRUE(file);
        EXPECT_EQ(IsWindowsProgram(file.get()), c.isProgram);
    }
    EXPECT_TRUE(IsWindowsProgram(OpenForReading(Signed("unsigned.exe")).get()));
}

// Publisher A's certificate in the machine's trusted roots for the life of
// the test, as a real publisher's chain would end in one. (Wine holds a
// self-made certificate valid without it.)
class TrustedPublisherA {
  public:
    TrustedPublisherA() {
        const auto der = testsupport::ReadFileBytes(ToWide(Signed("a.cer")));
        store_ =
            CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
        if (store_ != nullptr && !der.empty())
            CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(),
                                             static_cast<DWORD>(der.size()),
                                             CERT_STORE_ADD_REPLACE_EXISTING, &added_);
    }
    ~TrustedPublisherA() {
        if (added_ != nullptr)
            CertDeleteCertificateFromStore(added_); // frees the context too
        if (store_ != nullptr)
            CertCloseStore(store_, 0);
    }
    TrustedPublisherA(const TrustedPublisherA&) = delete;
    TrustedPublisherA& operator=(const TrustedPublisherA&) = delete;

  private:
    HCERTSTORE store_ = nullptr;
    PCCERT_CONTEXT added_ = nullptr;
};

TEST(CheckSignature, TellsUnsignedValidAndTamperedApart) {
    const TrustedPublisherA trusted;
    struct Case {
        const char* name;
        bool present, valid;
    } const cases[] = {
        {"unsigned.exe", false, false},
        {"a.exe", true, true},
        {"b.exe", true, true},
        {"a-tampered.exe", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FileHandle file = OpenForReading(Signed(c.name));
        ASSERT_TRUE(file);
        const SignatureCheck check = CheckSignature(file.get(), Signed(c.name));
        EXPECT_EQ(check.present, c.present);
        EXPECT_EQ(check.trust == 0, c.valid) << std::hex << check.trust;
        if (c.valid) {
            EXPECT_EQ(check.keyHash.size(), 32u);
            EXPECT_TRUE(check.codeSigning);
        }
    }
}

std::string KeyOf(const char* publisher) {
    const auto hex = testsupport::ReadFileBytes(ToWide(Signed(publisher)) + L".key.sha256");
    std::vector<std::string> keys;
    EXPECT_TRUE(SignerRule::ParseKeys(std::string(hex.begin(), hex.end()), keys));
    return keys.empty() ? std::string() : keys[0];
}

// The publisher by key: the Updater's own signer's key, or the keys listed
// at build time, which then are the only ones. Neither a certificate with
// the same subject and another key, nor the same key certified for another
// purpose, nor an unsigned or tampered program passes a rule that is on.
TEST(SignerRule, ThePublishersKeyDecides) {
    const TrustedPublisherA trusted;
    const std::vector<std::string> none, listA{KeyOf("a")}, listB{KeyOf("b")};
    const SignerRule ownA = SignerRule::OfProgram(Signed("a.exe"), none);
    const SignerRule ownNone = SignerRule::OfProgram(Signed("unsigned.exe"), none);
    const SignerRule listedA = SignerRule::OfProgram(Signed("unsigned.exe"), listA);
    const SignerRule listedB = SignerRule::OfProgram(Signed("a.exe"), listB);
    EXPECT_TRUE(ownA.RequiresSignature());
    EXPECT_FALSE(ownNone.RequiresSignature());
    EXPECT_TRUE(listedA.RequiresSignature());
    struct Case {
        const char* download;
        bool byOwnA, byOwnNone, byListedA, byListedB;
    } const cases[] = {
        {"a2.exe", true, true, true, false},          {"b.exe", false, true, false, true},
        {"a-subject.exe", false, true, false, false}, {"a-tls.exe", false, true, false, false},
        {"unsigned.exe", false, true, false, false},  {"a-tampered.exe", false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.download);
        const FileHandle file = OpenForReading(Signed(c.download));
        ASSERT_TRUE(file);
        EXPECT_EQ(ownA.Accepts(file.get(), Signed(c.download)), c.byOwnA);
        EXPECT_EQ(ownNone.Accepts(file.get(), Signed(c.download)), c.byOwnNone);
        EXPECT_EQ(listedA.Accepts(file.get(), Signed(c.download)), c.byListedA);
        EXPECT_EQ(listedB.Accepts(file.get(), Signed(c.download)), c.byListedB);
    }
}

// An own file whose signature cannot be read (a form the system does not
// know) turns the rule on with no key: nothing passes.
TEST(SignerRule, AnUnreadableOwnSignatureAcceptsNothing) {
    const testsupport::TempDir temp("signer_rule");
    const std::wstring folder = temp.Folder();
    const std::wstring own = folder + L"own.bin";
    ASSERT_TRUE(testsupport::WriteFileBytes(own, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'e'}));
    const SignerRule rule = SignerRule::OfProgram(FromWide(own), {});
    EXPECT_TRUE(rule.RequiresSignature());
    for (const char* download : {"a2.exe", "unsigned.exe"}) {
        const FileHandle file = OpenForReading(Signed(download));
        EXPECT_FALSE(rule.Accepts(file.get(), Signed(download))) << download;
    }
}

TEST(SignerRule, ParseKeysTakesHexHashesOnly) {
    const std::string a(64, 'a'), f(64, 'F');
    std::vector<std::string> keys;
    EXPECT_TRUE(SignerRule::ParseKeys("", keys));
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(SignerRule::ParseKeys(a + ", " + f + ",", keys));
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], std::string(32, '\xAA'));
    EXPECT_EQ(keys[1], std::string(32, '\xFF'));
    for (const std::string& bad : {a.substr(1), a + "0", a.substr(1) + "g"})
        EXPECT_FALSE(SignerRule::ParseKeys(bad, keys)) << bad;
}

} // namespace
