#include "platform/win32/program_file.h"

#include <windows.h>

#include <softpub.h>
#include <wintrust.h>

#include <cstdint>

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
};

template <class F> bool Bind(HMODULE module, const char* name, F& fn) {
    fn = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return fn != nullptr;
}

const WinTrustApi* WinTrust() {
    static const WinTrustApi api = [] {
        WinTrustApi a;
        const auto module = static_cast<HMODULE>(LoadSystemLibrary(L"wintrust.dll"));
        if (module == nullptr || !Bind(module, "WinVerifyTrust", a.VerifyTrust) ||
            !Bind(module, "WTHelperProvDataFromStateData", a.ProvDataFromStateData) ||
            !Bind(module, "WTHelperGetProvSignerFromChain", a.GetProvSignerFromChain))
            a.VerifyTrust = nullptr;
        return a;
    }();
    return api.VerifyTrust != nullptr ? &api : nullptr;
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
    // Revocation lists would be fetched over the network, with no bound on
    // the wait: only what the system already holds is used.
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE as the window: never any interface.
    check.trust = api->VerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    check.present = check.trust != static_cast<long>(TRUST_E_NOSIGNATURE) &&
                    check.trust != static_cast<long>(TRUST_E_SUBJECT_FORM_UNKNOWN);
    if (data.hWVTStateData != nullptr) {
        if (CRYPT_PROVIDER_DATA* prov = api->ProvDataFromStateData(data.hWVTStateData)) {
            CRYPT_PROVIDER_SGNR* signer = api->GetProvSignerFromChain(prov, 0, FALSE, 0);
            if (signer != nullptr && signer->csCertChain > 0 && signer->pasCertChain != nullptr &&
                signer->pasCertChain[0].pCert != nullptr) {
                const CERT_NAME_BLOB& subject = signer->pasCertChain[0].pCert->pCertInfo->Subject;
                check.subject.assign(reinterpret_cast<const char*>(subject.pbData), subject.cbData);
            }
        }
        data.dwStateAction = WTD_STATEACTION_CLOSE;
        api->VerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    }
    return check;
}

SignerRule SignerRule::OfProgram(const UString& path) {
    SignerRule rule;
    const SignatureCheck own = CheckSignature(nullptr, path);
    // A signed program whose signer cannot be named accepts nothing: the
    // publisher is then unknown, not absent.
    rule.required_ = own.present;
    rule.publisher_ = own.subject;
    return rule;
}

bool SignerRule::Accepts(void* file, const UString& path) const {
    if (!required_)
        return true;
    const SignatureCheck check = CheckSignature(file, path);
    return check.trust == 0 && !publisher_.empty() && check.subject == publisher_;
}

} // namespace qv
