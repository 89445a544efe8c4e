#include "platform/win32/single_instance.h"

#include <windows.h>

#include <sddl.h>

#include <string>

#include "platform/win32/processes.h"

namespace qv {

namespace {

// The namespace of the program's names, bound to the Administrators group
// and open to that group only. Null when the system has none to give.
HANDLE OpenAdministratorsNamespace(const wchar_t* prefix) {
    HANDLE boundary = CreateBoundaryDescriptorW(prefix, 0);
    if (boundary == nullptr)
        return nullptr;
    HANDLE ns = nullptr;
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof sid;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &sidSize) &&
        AddSIDToBoundaryDescriptor(&boundary, sid) &&
        ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;GA;;;BA)", SDDL_REVISION_1,
                                                             &sd, nullptr)) {
        SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
        ns = CreatePrivateNamespaceW(&sa, boundary, prefix);
        if (ns == nullptr && GetLastError() == ERROR_ALREADY_EXISTS)
            ns = OpenPrivateNamespaceW(boundary, prefix);
        LocalFree(sd);
    }
    DeleteBoundaryDescriptor(boundary);
    return ns;
}

// Whether a process other than this one runs this program's own file.
bool AnotherCopyRuns() {
    wchar_t own[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, own, MAX_PATH * 4);
    if (n == 0 || n >= MAX_PATH * 4)
        return true; // unknown: the name's holder is taken at its word
    try {
        TProcessSnapshot snapshot;
        TProcessEntry e;
        for (bool more = snapshot.First(e); more; more = snapshot.Next(e)) {
            if (e.ProcessId == CurrentProcessId())
                continue;
            const TProcess p(e.ProcessId, PROCESS_RIGHT_QUERY_LIMITED_INFORMATION);
            if (!p.Valid())
                continue;
            const std::wstring image = ToWide(p.FullImageName(MAX_PATH * 4, 0));
            if (CompareStringOrdinal(image.data(), static_cast<int>(image.size()), own,
                                     static_cast<int>(n), TRUE) == CSTR_EQUAL)
                return true;
        }
    } catch (const std::exception&) {
        return true;
    }
    return false;
}

} // namespace

InstanceClaim::~InstanceClaim() {
    CloseHandle(static_cast<HANDLE>(mutex_));
    if (namespace_ != nullptr)
        ClosePrivateNamespace(static_cast<HANDLE>(namespace_), 0);
}

InstanceCheck ClaimSingleInstance(const wchar_t* name) {
    InstanceCheck check;
    // A mutex: it goes with the last process that holds it, however that
    // process ends.
    const HANDLE ns = OpenAdministratorsNamespace(L"Quorvane");
    const std::wstring full = std::wstring(ns != nullptr ? L"Quorvane\\" : L"Local\\") + name;
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, full.c_str());
    const DWORD error = GetLastError();
    if (mutex != nullptr && error != ERROR_ALREADY_EXISTS) {
        check.claim = std::make_unique<InstanceClaim>(mutex, ns);
        return check;
    }
    if (mutex != nullptr)
        CloseHandle(mutex);
    if (ns != nullptr)
        ClosePrivateNamespace(ns, 0);
    // In the private namespace only another copy can hold the name. In the
    // session's, anyone can: there the holder must be shown to be one.
    check.anotherRuns = (ns != nullptr && mutex != nullptr) || (ns == nullptr && AnotherCopyRuns());
    return check;
}

} // namespace qv
