/*
 * Wraps the Win32 registry for TRegistry: a root picked by SetRootKey, at most one open key held
 * as a handle in key_, and reads, writes and deletions on it. OpenKey and DeleteKey resolve their
 * path through ResolveKey, against the root or the open key. Every open and create uses the rights
 * given at construction, view flag included. Each write passes through WriteData, which turns a
 * missing key or a refused write into ERegistryException. SetRootKey, CloseKey and the destructor
 * release the handle.
 */
#include "platform/win32/registry.h"

#include <windows.h>

#include "platform/exceptions.h"

namespace qv {

// The header spells out the system's values; these checks fail the build if either side differs.
static_assert(KEY_RIGHT_ALL_ACCESS == KEY_ALL_ACCESS);
static_assert(KEY_RIGHT_WRITE == KEY_WRITE);
static_assert(KEY_RIGHT_WOW64_64KEY == KEY_WOW64_64KEY);

namespace {
// Any value without its own case, CurrentUser included, gives HKEY_CURRENT_USER.
HKEY RootHandle(TRootKey root) {
    switch (root) {
    case TRootKey::ClassesRoot:
        return HKEY_CLASSES_ROOT;
    case TRootKey::LocalMachine:
        return HKEY_LOCAL_MACHINE;
    case TRootKey::Users:
        return HKEY_USERS;
    case TRootKey::CurrentUser:
        break;
    }
    return HKEY_CURRENT_USER;
}
} // namespace

TRegistry::TRegistry(uint32_t access) : access_(access) {}

TRegistry::~TRegistry() {
    CloseKey();
}

void TRegistry::SetRootKey(TRootKey root) {
    CloseKey();
    root_ = root;
}

// A key named from the root ("\\" first) or below the open key, as
// OpenKey takes it: the key it starts from, and the path below that.
uintptr_t TRegistry::ResolveKey(const UString& key, std::wstring& path) const {
    path = ToWide(key);
    // "\Software\A" is taken as "Software\A" below the root; "Sub" is taken below the open key, or
    // below the root when none is open.
    if (!path.empty() && path.front() == L'\\') {
        path.erase(0, 1);
        return reinterpret_cast<uintptr_t>(RootHandle(root_));
    }
    return key_ != 0 ? key_ : reinterpret_cast<uintptr_t>(RootHandle(root_));
}

bool TRegistry::OpenKey(const UString& key, bool canCreate) {
    std::wstring path;
    const HKEY base = reinterpret_cast<HKEY>(ResolveKey(key, path));
    HKEY opened = nullptr;
    LSTATUS rc;
    if (canCreate)
        rc = RegCreateKeyExW(base, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access_,
                             nullptr, &opened, nullptr);
    else
        rc = RegOpenKeyExW(base, path.c_str(), 0, access_, &opened);
    if (rc != ERROR_SUCCESS) {
        // The registry reports its failures as results, not through the
        // thread's last error: keep it there for the caller's report.
        SetLastError(static_cast<DWORD>(rc));
        return false;
    }
    // Closed only once the new key is open: on failure the old key stays, and base may be the old
    // key itself, so it must stay open until the open or create has run.
    CloseKey();
    key_ = reinterpret_cast<uintptr_t>(opened);
    return true;
}

void TRegistry::CloseKey() {
    if (key_ != 0) {
        RegCloseKey(reinterpret_cast<HKEY>(key_));
        key_ = 0;
    }
}

void TRegistry::WriteData(const UString& name, uint32_t type, const void* data, uint32_t size) {
    // With no open key the write fails as a refused one does: ERROR_INVALID_HANDLE, then the
    // exception.
    const LSTATUS rc = key_ == 0
                           ? ERROR_INVALID_HANDLE
                           : RegSetValueExW(reinterpret_cast<HKEY>(key_), ToWide(name).c_str(), 0,
                                            type, static_cast<const BYTE*>(data), size);
    if (rc != ERROR_SUCCESS)
        throw ERegistryException(Format(u"Failed to set data for '%s'", {name}));
}

void TRegistry::WriteString(const UString& name, const UString& value) {
    const std::wstring w = ToWide(value);
    // The size counts the NUL: "ab" is (2 + 1) * 2 = 6 bytes.
    WriteData(name, REG_SZ, w.c_str(), static_cast<uint32_t>((w.size() + 1) * sizeof(wchar_t)));
}

void TRegistry::WriteInteger(const UString& name, int32_t value) {
    // The four bytes of the int32 as they are: -1 reads back as 0xFFFFFFFF.
    WriteData(name, REG_DWORD, &value, sizeof(value));
}

void TRegistry::WriteBinary(const UString& name, const std::vector<uint8_t>& value) {
    WriteData(name, REG_BINARY, value.data(), static_cast<uint32_t>(value.size()));
}

bool TRegistry::ReadBinary(const UString& name, std::vector<uint8_t>& value) const {
    uint32_t type = 0;
    // The type is read and dropped.
    return ReadValue(name, type, value);
}

void TRegistry::WriteValue(const UString& name, uint32_t type, const std::vector<uint8_t>& value) {
    WriteData(name, type, value.data(), static_cast<uint32_t>(value.size()));
}

bool TRegistry::ReadValue(const UString& name, uint32_t& type, std::vector<uint8_t>& value) const {
    value.clear();
    type = 0;
    if (key_ == 0)
        return false;
    const HKEY key = reinterpret_cast<HKEY>(key_);
    const std::wstring w = ToWide(name);
    // The size asked for first may grow before the read: ask again then.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = 0;
        DWORD kind = 0;
        if (RegQueryValueExW(key, w.c_str(), nullptr, &kind, nullptr, &size) != ERROR_SUCCESS)
            return false;
        value.resize(size);
        const LSTATUS rc = RegQueryValueExW(key, w.c_str(), nullptr, &kind, value.data(), &size);
        type = kind;
        if (rc == ERROR_SUCCESS) {
            // The read sets size to the bytes it wrote, which may be fewer than asked for.
            value.resize(size);
            return true;
        }
        if (rc != ERROR_MORE_DATA)
            break;
    }
    value.clear();
    return false;
}

bool TRegistry::DeleteValue(const UString& name) {
    return key_ != 0 &&
           RegDeleteValueW(reinterpret_cast<HKEY>(key_), ToWide(name).c_str()) == ERROR_SUCCESS;
}

bool TRegistry::DeleteKey(const UString& key) {
    std::wstring path;
    const HKEY base = reinterpret_cast<HKEY>(ResolveKey(key, path));
    HKEY opened = nullptr;
    // Opened in the accessor's view, so that a 64-bit view flag holds for
    // the deletion too.
    if (RegOpenKeyExW(base, path.c_str(), 0,
                      access_ | DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE,
                      &opened) != ERROR_SUCCESS)
        return false;
    // With no subkey name, RegDeleteTreeW removes every value and subkey below opened but not
    // opened itself; RegDeleteKeyExW then removes that empty key from base.
    const bool cleared = RegDeleteTreeW(opened, nullptr) == ERROR_SUCCESS;
    RegCloseKey(opened);
    // Only the view bits are passed on, so the key is deleted from the same 64- or 32-bit view it
    // was opened in.
    const REGSAM view = access_ & (KEY_WOW64_64KEY | KEY_WOW64_32KEY);
    return cleared && RegDeleteKeyExW(base, path.c_str(), view, 0) == ERROR_SUCCESS;
}

bool TRegistry::FlushKey() {
    return key_ != 0 && RegFlushKey(reinterpret_cast<HKEY>(key_)) == ERROR_SUCCESS;
}

} // namespace qv
