#pragma once
// One running copy of a program that runs with administrator rights.
//
// A plain named object cannot serve: any program of the session can create
// (or hold) the name first, and every later start would then take itself for
// a second copy and end. So the name lives in a private namespace bound to
// the Administrators group: only a process running with that group enabled
// can create or open the namespace, and so the name in it.
#include <memory>

namespace qv {

// Held for the life of the program.
class InstanceClaim {
  public:
    InstanceClaim(void* mutex, void* ns) : mutex_(mutex), namespace_(ns) {}
    ~InstanceClaim();
    InstanceClaim(const InstanceClaim&) = delete;
    InstanceClaim& operator=(const InstanceClaim&) = delete;

  private:
    void* mutex_;
    void* namespace_; // null when the name is not in a private namespace
};

struct InstanceCheck {
    // The claim; null when another copy holds it, or when no claim could be
    // made at all (the program then runs unclaimed: being kept from running
    // is worse than running twice).
    std::unique_ptr<InstanceClaim> claim;
    bool anotherRuns = false; // another copy of this very program runs
};

// Claims name for this program. Where the system has no private namespaces
// (Wine), the name goes to the session's namespace, and one found taken
// counts as another copy only when a process of this program's own file
// runs besides this one: a name someone else holds is then ignored.
InstanceCheck ClaimSingleInstance(const wchar_t* name);

} // namespace qv
