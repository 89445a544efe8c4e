// What a downloaded file is: a Windows program at all, and who signed it.
// The signed programs are made at build time by make_signed.sh with
// self-made publishers A and B (osslsigncode).
#include <windows.h>

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/handle.h"
#include "platform/win32/program_file.h"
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
    const std::wstring folder = testsupport::MakeTempFolder(L"program_file");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = folder + L"case.bin";
        ASSERT_TRUE(testsupport::WriteFileBytes(path, {c.bytes.begin(), c.bytes.end()}));
        const FileHandle file = OpenForReading(FromWide(path));
        ASSERT_TRUE(file);
        EXPECT_EQ(IsWindowsProgram(file.get()), c.isProgram);
    }
    testsupport::RemoveTree(folder);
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
            EXPECT_FALSE(check.subject.empty());
        }
    }
}

// A signed Updater takes only a program signed validly by its own
// publisher; an unsigned one takes any program.
TEST(SignerRule, SamePublisherValidlySignedWhenTheUpdaterIsSigned) {
    const TrustedPublisherA trusted;
    const SignerRule signedByA = SignerRule::OfProgram(Signed("a.exe"));
    const SignerRule unsignedUpdater = SignerRule::OfProgram(Signed("unsigned.exe"));
    EXPECT_TRUE(signedByA.RequiresSignature());
    EXPECT_FALSE(unsignedUpdater.RequiresSignature());
    struct Case {
        const char* download;
        bool bySigned, byUnsigned;
    } const cases[] = {
        {"a2.exe", true, true},
        {"b.exe", false, true},
        {"unsigned.exe", false, true},
        {"a-tampered.exe", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.download);
        const FileHandle file = OpenForReading(Signed(c.download));
        ASSERT_TRUE(file);
        EXPECT_EQ(signedByA.Accepts(file.get(), Signed(c.download)), c.bySigned);
        EXPECT_EQ(unsignedUpdater.Accepts(file.get(), Signed(c.download)), c.byUnsigned);
    }
}

} // namespace
