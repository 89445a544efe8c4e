#include "platform/win32/program_file.h"

#include <windows.h>

#include <softpub.h>
#include <wintrust.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/dll_search.h"

namespace qv {

namespace {

bool ReadAt(HANDLE file, uint64_t offset, void* buf, DWORD n) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    return ReadFile(file, buf, n, &got, &at) && got == n;
}

// The system's signature checks are not among the DLLs Windows always takes
// from System32: loaded from there by name when first needed.
struct WinTrustApi {
    decltype(&::WinVerifyTrust) VerifyTrust = nullptr;
    decltype(&::WTHelperProvDataFromStateData) ProvDataFromStateData = nullptr;
    decltype(&::WTHelperGetProvSignerFromChain) GetProvSignerFromChain = nullptr;
    // From crypt32, which wintrust itself loads.
    decltype(&::CryptEncodeObject) EncodeObject = nullptr;
    decltype(&::CertGetEnhancedKeyUsage) GetEnhancedKeyUsage = nullptr;
    decltype(&::CryptHashCertificate2) HashCertificate2 = nullptr;
};

const WinTrustApi* WinTrust() {
    static const WinTrustApi api = [] {
        WinTrustApi a;
        const auto module = static_cast<HMODULE>(LoadSystemLibrary(L"wintrust.dll"));
        const auto crypt = static_cast<HMODULE>(LoadSystemLibrary(L"crypt32.dll"));
        if (module == nullptr || crypt == nullptr ||
            !Bind(module, "WinVerifyTrust", a.VerifyTrust) ||
            !Bind(module, "WTHelperProvDataFromStateData", a.ProvDataFromStateData) ||
            !Bind(module, "WTHelperGetProvSignerFromChain", a.GetProvSignerFromChain) ||
            !Bind(crypt, "CryptEncodeObject", a.EncodeObject) ||
            !Bind(crypt, "CertGetEnhancedKeyUsage", a.GetEnhancedKeyUsage) ||
            !Bind(crypt, "CryptHashCertificate2", a.HashCertificate2))
            a.VerifyTrust = nullptr;
        return a;
    }();
    return api.VerifyTrust != nullptr ? &api : nullptr;
}

// SHA-256 of the certificate's public key as encoded in it (its
// SubjectPublicKeyInfo): the same bytes `openssl pkey -pubin -outform DER`
// gives, so a publisher can compute it from the certificate alone.
std::string KeyHash(const WinTrustApi& api, const CERT_CONTEXT& cert) {
    CERT_PUBLIC_KEY_INFO& info = cert.pCertInfo->SubjectPublicKeyInfo;
    DWORD size = 0;
    if (!api.EncodeObject(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, &info, nullptr, &size))
        return std::string();
    std::string der(size, '\0');
    if (!api.EncodeObject(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, &info,
                          reinterpret_cast<BYTE*>(der.data()), &size))
        return std::string();
    BYTE hash[32];
    DWORD hashSize = sizeof hash;
    if (!api.HashCertificate2(BCRYPT_SHA256_ALGORITHM, 0, nullptr,
                              reinterpret_cast<const BYTE*>(der.data()), size, hash, &hashSize) ||
        hashSize != sizeof hash)
        return std::string();
    return std::string(reinterpret_cast<const char*>(hash), sizeof hash);
}

// Whether the certificate names code signing among its purposes. One that
// names none (valid for every purpose by the letter) is not taken: a
// publisher's code-signing certificate always names it.
bool IsForCodeSigning(const WinTrustApi& api, const CERT_CONTEXT& cert) {
    DWORD size = 0;
    if (!api.GetEnhancedKeyUsage(&cert, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, nullptr, &size) ||
        size == 0)
        return false;
    std::vector<unsigned char> buf(size);
    auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buf.data());
    if (!api.GetEnhancedKeyUsage(&cert, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, usage, &size))
        return false;
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i)
        if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_CODE_SIGNING) == 0)
            return true;
    return false;
}

} // namespace

bool IsWindowsProgram(void* file) {
    const auto h = static_cast<HANDLE>(file);
    unsigned char dos[64];
    if (!ReadAt(h, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
        return false;
    const uint32_t peOffset =
        static_cast<uint32_t>(dos[0x3C]) | (static_cast<uint32_t>(dos[0x3D]) << 8) |
        (static_cast<uint32_t>(dos[0x3E]) << 16) | (static_cast<uint32_t>(dos[0x3F]) << 24);
    unsigned char pe[4];
    return peOffset >= sizeof dos && ReadAt(h, peOffset, pe, sizeof pe) && pe[0] == 'P' &&
           pe[1] == 'E' && pe[2] == 0 && pe[3] == 0;
}

SignatureCheck CheckSignature(void* file, const UString& path) {
    SignatureCheck check;
    const WinTrustApi* const api = WinTrust();
    if (api == nullptr) {
        // Without the system's checks nothing can be shown valid.
        check.present = true;
        check.trust = static_cast<long>(TRUST_E_PROVIDER_UNKNOWN);
        return check;
    }
    const std::wstring wpath = ToWide(path);
    WINTRUST_FILE_INFO info{};
    info.cbStruct = sizeof info;
    info.pcwszFilePath = wpath.c_str();
    info.hFile = static_cast<HANDLE>(file);
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    // Revocation is checked, but from what the system already holds: lists
    // fetched over the network would make the wait unbounded. Where nothing
    // is cached the system's policy decides (by default it lets an
    // unknown status pass and a known revocation fail).
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL | WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE as the window: never any interface.
    check.trust = api->VerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // A file whose form the system does not know may be signed for all
    // that can be told: only a plain "no signature" is an absent one.
    check.present = check.trust != static_cast<long>(TRUST_E_NOSIGNATURE);
    if (data.hWVTStateData != nullptr) {
        if (CRYPT_PROVIDER_DATA* prov = api->ProvDataFromStateData(data.hWVTStateData)) {
            CRYPT_PROVIDER_SGNR* signer = api->GetProvSignerFromChain(prov, 0, FALSE, 0);
            if (signer != nullptr && signer->csCertChain > 0 && signer->pasCertChain != nullptr &&
                signer->pasCertChain[0].pCert != nullptr) {
                const CERT_CONTEXT& cert = *signer->pasCertChain[0].pCert;
                check.keyHash = KeyHash(*api, cert);
                check.codeSigning = IsForCodeSigning(*api, cert);
            }
        }
        data.dwStateAction = WTD_STATEACTION_CLOSE;
        api->VerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    }
    return check;
}

SignerRule SignerRule::OfProgram(const UString& path, const std::vector<std::string>& listedKeys) {
    SignerRule rule;
    if (!listedKeys.empty()) {
        rule.required_ = true;
        rule.keys_ = listedKeys;
        return rule;
    }
    const SignatureCheck own = CheckSignature(nullptr, path);
    // A signed program whose signer's key cannot be read accepts nothing:
    // the publisher is then unknown, not absent.
    rule.required_ = own.present;
    if (!own.keyHash.empty())
        rule.keys_.push_back(own.keyHash);
    return rule;
}

bool SignerRule::ParseKeys(const std::string& text, std::vector<std::string>& keys) {
    keys.clear();
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(",;", start);
        if (end == std::string::npos)
            end = text.size();
        std::string hex = text.substr(start, end - start);
        hex.erase(0, hex.find_first_not_of(" \t\r\n"));
        hex.erase(hex.find_last_not_of(" \t\r\n") + 1);
        start = end + 1;
        if (hex.empty())
            continue;
        if (hex.size() != 64)
            return false;
        std::string key;
        for (size_t i = 0; i < hex.size(); i += 2) {
            int byte = 0;
            for (size_t j = i; j < i + 2; ++j) {
                const char c = hex[j];
                const int digit = c >= '0' && c <= '9'   ? c - '0'
                                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : -1;
                if (digit < 0)
                    return false;
                byte = byte * 16 + digit;
            }
            key.push_back(static_cast<char>(byte));
        }
        keys.push_back(key);
    }
    return true;
}

bool SignerRule::Accepts(void* file, const UString& path) const {
    if (!required_)
        return true;
    if (keys_.empty())
        return false;
    const SignatureCheck check = CheckSignature(file, path);
    if (check.trust != 0 || !check.codeSigning || check.keyHash.empty())
        return false;
    for (const std::string& key : keys_)
        if (key == check.keyHash)
            return true;
    return false;
}

} // namespace qv
