// The primitives from CNG. bcrypt.dll is not in any program's import table:
// the installer runs elevated from the Downloads folder, where a planted DLL
// of that name could otherwise be picked up. It is loaded from System32 only,
// once, the first time a primitive is used.
#include <windows.h>

#include <bcrypt.h>

#include <climits>
#include <utility>

#include "platform/crypto.h"
#include "platform/exceptions.h"
#include "platform/win32/dll_search.h"

namespace qv {

namespace {

struct TBcryptApi {
    decltype(&BCryptOpenAlgorithmProvider) OpenAlgorithmProvider = nullptr;
    decltype(&BCryptCloseAlgorithmProvider) CloseAlgorithmProvider = nullptr;
    decltype(&BCryptSetProperty) SetProperty = nullptr;
    decltype(&BCryptGenerateSymmetricKey) GenerateSymmetricKey = nullptr;
    decltype(&BCryptDestroyKey) DestroyKey = nullptr;
    decltype(&BCryptEncrypt) Encrypt = nullptr;
    decltype(&BCryptCreateHash) CreateHash = nullptr;
    decltype(&BCryptHashData) HashData = nullptr;
    decltype(&BCryptFinishHash) FinishHash = nullptr;
    decltype(&BCryptDestroyHash) DestroyHash = nullptr;
    decltype(&BCryptDeriveKeyPBKDF2) DeriveKeyPBKDF2 = nullptr;
    decltype(&BCryptGenRandom) GenRandom = nullptr;
    // Opened once and kept for the life of the process: opening a provider
    // costs more than a key or a hash made from it, and CNG lets one
    // provider handle serve any number of keys and hashes from any thread
    // (each key and hash object stays with one thread at a time).
    BCRYPT_ALG_HANDLE Aes = nullptr;      // ECB chaining
    BCRYPT_ALG_HANDLE HmacSha1 = nullptr; // SHA-1 with the HMAC flag
};

// CNG reports NTSTATUS values; the system's text goes with the Win32 code.
[[noreturn]] void RaiseStatus(NTSTATUS status) {
    using ToDosError = ULONG(WINAPI*)(NTSTATUS);
    const auto convert =
        ExportOf<ToDosError>(GetModuleHandleW(L"ntdll.dll"), "RtlNtStatusToDosError");
    RaiseLastOSError(convert != nullptr ? convert(status) : static_cast<uint32_t>(status));
}

void Check(NTSTATUS status) {
    if (status < 0)
        RaiseStatus(status);
}

TBcryptApi LoadApi() {
    const auto dll = static_cast<HMODULE>(LoadSystemLibrary(L"bcrypt.dll"));
    if (dll == nullptr)
        RaiseLastOSError();
    TBcryptApi api;
    const auto bind = [dll](const char* name, auto& fn) {
        if (!Bind(dll, name, fn))
            RaiseLastOSError();
    };
    bind("BCryptOpenAlgorithmProvider", api.OpenAlgorithmProvider);
    bind("BCryptCloseAlgorithmProvider", api.CloseAlgorithmProvider);
    bind("BCryptSetProperty", api.SetProperty);
    bind("BCryptGenerateSymmetricKey", api.GenerateSymmetricKey);
    bind("BCryptDestroyKey", api.DestroyKey);
    bind("BCryptEncrypt", api.Encrypt);
    bind("BCryptCreateHash", api.CreateHash);
    bind("BCryptHashData", api.HashData);
    bind("BCryptFinishHash", api.FinishHash);
    bind("BCryptDestroyHash", api.DestroyHash);
    bind("BCryptDeriveKeyPBKDF2", api.DeriveKeyPBKDF2);
    bind("BCryptGenRandom", api.GenRandom);
    // A failure leaves nothing open: the next use of a primitive tries again.
    const auto closeOnFailure = [&api](NTSTATUS status) {
        if (status >= 0)
            return;
        for (BCRYPT_ALG_HANDLE* alg : {&api.Aes, &api.HmacSha1})
            if (*alg != nullptr)
                api.CloseAlgorithmProvider(std::exchange(*alg, nullptr), 0);
        RaiseStatus(status);
    };
    closeOnFailure(api.OpenAlgorithmProvider(&api.Aes, BCRYPT_AES_ALGORITHM, nullptr, 0));
    closeOnFailure(
        api.SetProperty(api.Aes, BCRYPT_CHAINING_MODE,
                        reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_ECB)),
                        sizeof(BCRYPT_CHAIN_MODE_ECB), 0));
    closeOnFailure(api.OpenAlgorithmProvider(&api.HmacSha1, BCRYPT_SHA1_ALGORITHM, nullptr,
                                             BCRYPT_ALG_HANDLE_HMAC_FLAG));
    return api;
}

// The first call loads and opens everything, once, however many threads
// make it together (the decode-ahead workers decrypt side by side).
const TBcryptApi& Api() {
    static const TBcryptApi api = LoadApi();
    return api;
}

ULONG UlongLength(size_t length) {
    if (length > ULONG_MAX)
        throw Exception(u"Crypto input too long");
    return static_cast<ULONG>(length);
}

} // namespace

struct TAesBlockEncryptor::Impl {
    BCRYPT_KEY_HANDLE key = nullptr;
    ~Impl() {
        if (key != nullptr)
            Api().DestroyKey(key);
    }
};

TAesBlockEncryptor::TAesBlockEncryptor(const uint8_t* key, size_t keyLength)
    : impl_(std::make_unique<Impl>()) {
    detail::CheckAesKeyLength(keyLength);
    const TBcryptApi& api = Api();
    Check(api.GenerateSymmetricKey(api.Aes, &impl_->key, nullptr, 0, const_cast<PUCHAR>(key),
                                   UlongLength(keyLength), 0));
}

TAesBlockEncryptor::~TAesBlockEncryptor() = default;

void TAesBlockEncryptor::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) {
    const ULONG length = UlongLength(blocks * AesBlockSize);
    ULONG produced = 0;
    Check(Api().Encrypt(impl_->key, const_cast<PUCHAR>(in), length, nullptr, nullptr, 0, out,
                        length, &produced, 0));
}

struct THmacSha1::Impl {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~Impl() {
        if (hash != nullptr)
            Api().DestroyHash(hash);
    }
};

THmacSha1::THmacSha1(const uint8_t* key, size_t keyLength) : impl_(std::make_unique<Impl>()) {
    const TBcryptApi& api = Api();
    Check(api.CreateHash(api.HmacSha1, &impl_->hash, nullptr, 0, const_cast<PUCHAR>(key),
                         UlongLength(keyLength), 0));
}

THmacSha1::~THmacSha1() = default;

void THmacSha1::Update(const uint8_t* data, size_t length) {
    if (length > 0)
        Check(Api().HashData(impl_->hash, const_cast<PUCHAR>(data), UlongLength(length), 0));
}

void THmacSha1::Final(uint8_t* out) {
    Check(Api().FinishHash(impl_->hash, out, static_cast<ULONG>(Sha1DigestSize), 0));
}

void Pbkdf2HmacSha1(std::string_view password, const uint8_t* salt, size_t saltLength,
                    uint32_t iterations, uint8_t* out, size_t outLength) {
    detail::CheckPbkdf2Iterations(iterations);
    const TBcryptApi& api = Api();
    Check(api.DeriveKeyPBKDF2(api.HmacSha1,
                              reinterpret_cast<PUCHAR>(const_cast<char*>(password.data())),
                              UlongLength(password.size()), const_cast<PUCHAR>(salt),
                              UlongLength(saltLength), iterations, out, UlongLength(outLength), 0));
}

void CryptoRandomBytes(uint8_t* out, size_t length) {
    Check(Api().GenRandom(nullptr, out, UlongLength(length), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

} // namespace qv
