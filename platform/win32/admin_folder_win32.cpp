/*
 * Makes the admin-only folder in two ways. If the folder is new, CreateDirectoryW applies the
 * kAdminOnly descriptor as it creates it. If the folder already exists, it is opened without
 * following a reparse point. It is then refused if it is a link, is not a directory, or has an
 * owner OwnOwner rejects; otherwise its access list is replaced with the kAdminOnly one. Fail
 * stores the system code for each refusal, and every success leaves Error at 0.
 */
#include "platform/win32/admin_folder.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "platform/win32/handle.h"
#include "platform/win32/handle_path.h"

namespace qv {

namespace {

// Full control for SYSTEM and Administrators, inherited by files and
// folders below; protected, so nothing is inherited from the parent.
constexpr wchar_t kAdminOnly[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// Deleter for the LocalAlloc'd buffers that the SDDL conversions and GetSecurityInfo hand back.
struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};

// Accepts SYSTEM, Administrators, the TrustedInstaller SID or the token user of this process. If
// the TrustedInstaller SID cannot be built, only the token check is left, and a token that cannot
// be opened means false.
bool OwnOwner(PSID owner) {
    if (IsWellKnownSid(owner, WinLocalSystemSid) ||
        IsWellKnownSid(owner, WinBuiltinAdministratorsSid))
        return true;
    // NT SERVICE\TrustedInstaller, which owns the system's own folders.
    PSID installer = nullptr;
    if (ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
                               &installer)) {
        const std::unique_ptr<void, LocalFreer> own(installer);
        if (EqualSid(owner, installer))
            return true;
    }
    // The elevated program's own user: what its folders are owned by where
    // the token's default owner is the user.
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    const FileHandle held(token);
    DWORD n = 0;
    // The first call, with no buffer, only reports the size in N; a size of 0 ends the check with
    // false.
    GetTokenInformation(token, TokenUser, nullptr, 0, &n);
    std::vector<unsigned char> buf(n);
    return n != 0 && GetTokenInformation(token, TokenUser, buf.data(), n, &n) &&
           EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid);
}

// Sets Error and returns false, so each failure is a single return statement.
bool Fail(uint32_t code, uint32_t& error) {
    error = code;
    return false;
}

} // namespace

bool MakeAdminOnlyFolder(const UString& path, uint32_t& error) {
    PSECURITY_DESCRIPTOR raw = nullptr;
    // One descriptor serves both cases: it is the creation attributes of a new folder and the
    // source of the access list for an existing one.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminOnly, SDDL_REVISION_1, &raw,
                                                              nullptr))
        return Fail(GetLastError(), error);
    const std::unique_ptr<void, LocalFreer> sd(raw);
    const std::wstring wpath = ToWide(path);
    // The descriptor takes effect as the folder is created, so a new folder is never open to
    // anyone else.
    SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
    if (CreateDirectoryW(wpath.c_str(), &sa)) {
        error = 0;
        return true;
    }
    // Any other failure, such as a missing parent or denied access, is passed back unchanged.
    if (GetLastError() != ERROR_ALREADY_EXISTS)
        return Fail(GetLastError(), error);
    // There already: whoever made it may have given themselves rights.
    const HANDLE opened =
        CreateFileW(wpath.c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // The open above uses FILE_FLAG_OPEN_REPARSE_POINT so that a junction or symlink is opened
    // itself, not its target. BACKUP_SEMANTICS is what lets CreateFileW open a folder at all, and
    // WRITE_DAC is the right SetSecurityInfo needs later.
    if (opened == INVALID_HANDLE_VALUE)
        return Fail(GetLastError(), error);
    const FileHandle h(opened);
    if (IsLink(h.get()))
        return Fail(ERROR_CANT_ACCESS_FILE, error);
    // A failed query and a plain file both give ERROR_DIRECTORY.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
        (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return Fail(ERROR_DIRECTORY, error);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR got = nullptr;
    // Only the owner is asked for. Owner points into Got, so gotHeld has to outlive the OwnOwner
    // check.
    DWORD code = GetSecurityInfo(h.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                 nullptr, nullptr, nullptr, &got);
    if (code != ERROR_SUCCESS)
        return Fail(code, error);
    const std::unique_ptr<void, LocalFreer> gotHeld(got);
    // A descriptor with no owner is refused like a foreign one.
    if (owner == nullptr || !OwnOwner(owner))
        return Fail(ERROR_INVALID_OWNER, error);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    // Dacl points into sd, the descriptor built from kAdminOnly, so sd must stay alive until
    // SetSecurityInfo returns.
    if (!GetSecurityDescriptorDacl(sd.get(), &present, &dacl, &defaulted))
        return Fail(GetLastError(), error);
    // The whole access list is replaced, which drops any entries an earlier creator added. The
    // protected flag stops inheritance from the parent, and owner, group and audit list are left
    // untouched.
    code = SetSecurityInfo(h.get(), SE_FILE_OBJECT,
                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                           nullptr, dacl, nullptr);
    if (code != ERROR_SUCCESS)
        return Fail(code, error);
    error = 0;
    return true;
}

} // namespace qv
