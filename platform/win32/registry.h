#pragma once
// The registry accessor: one root, at most one open key, values written by
// name. The key is closed when the accessor goes away.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/text.h"

namespace qv {

enum class TRootKey { ClassesRoot, CurrentUser, LocalMachine, Users };

// Access rights of registry keys, and the flag that picks the 64-bit view
// (the system's KEY_ALL_ACCESS, KEY_WRITE and KEY_WOW64_64KEY).
constexpr uint32_t KEY_RIGHT_ALL_ACCESS = 0x000F003F;
constexpr uint32_t KEY_RIGHT_WRITE = 0x00020006;
constexpr uint32_t KEY_RIGHT_WOW64_64KEY = 0x0100;

class TRegistry {
  public:
    // Access: the rights every key is opened or created with (a view flag
    // such as the 64-bit one included).
    explicit TRegistry(uint32_t access);
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    void SetRootKey(TRootKey root);
    uint32_t Access() const { return access_; }

    // Opens Key, creating it when CanCreate is set and it does not exist.
    // A key that begins with "\" is taken from the root, any other from the
    // key now open (or the root). On failure the previous key stays open,
    // false is returned and the system's code is left as the last OS error.
    bool OpenKey(const UString& key, bool canCreate);
    void CloseKey();
    bool HasOpenKey() const { return key_ != 0; }

    // Plain string (REG_SZ, stored with its NUL) and 32-bit number
    // (REG_DWORD). A failed write raises ERegistryException
    // "Failed to set data for '%s'" with the value's name.
    void WriteString(const UString& name, const UString& value);
    void WriteInteger(const UString& name, int32_t value);
    // Binary data (REG_BINARY); raises as the writes above.
    void WriteBinary(const UString& name, const std::vector<uint8_t>& value);
    // The value's data whatever its type; false when the key or the value
    // is missing or cannot be read.
    bool ReadBinary(const UString& name, std::vector<uint8_t>& value) const;
    // The value's type and data as stored; false when the key or the value
    // is missing or cannot be read.
    bool ReadValue(const UString& name, uint32_t& type, std::vector<uint8_t>& value) const;
    // Writes Value with Type as it is; raises as the writes above.
    void WriteValue(const UString& name, uint32_t type, const std::vector<uint8_t>& value);
    // Deletes the value; false when it cannot (a missing value included).
    bool DeleteValue(const UString& name);
    // Deletes the subkey Key (taken as OpenKey takes it) with everything
    // below it; false when it cannot (a missing key included).
    bool DeleteKey(const UString& key);
    // Writes the open key's changes to disk before returning.
    bool FlushKey();

  private:
    uintptr_t ResolveKey(const UString& key, std::wstring& path) const;
    void WriteData(const UString& name, uint32_t type, const void* data, uint32_t size);

    uint32_t access_;
    TRootKey root_ = TRootKey::CurrentUser;
    uintptr_t key_ = 0;
};

} // namespace qv
