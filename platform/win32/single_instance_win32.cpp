#include "platform/win32/single_instance.h"

#include <windows.h>

#include <string>

namespace qv {

InstanceClaim::~InstanceClaim() {
    CloseHandle(static_cast<HANDLE>(mutex_));
}

std::unique_ptr<InstanceClaim> ClaimSingleInstance(const wchar_t* name) {
    // A named mutex of the session's own namespace: it goes with the last
    // process that holds it, however that process ends.
    const std::wstring full = std::wstring(L"Local\\") + name;
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, full.c_str());
    if (mutex == nullptr)
        return nullptr;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return nullptr;
    }
    return std::make_unique<InstanceClaim>(mutex);
}

} // namespace qv
