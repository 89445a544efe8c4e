#pragma once
// One running copy of a program per user session.
#include <memory>

namespace qv {

// Held for the life of the program: while it exists, ClaimSingleInstance
// with the same name fails in every other process of the session.
class InstanceClaim {
  public:
    explicit InstanceClaim(void* mutex) : mutex_(mutex) {}
    ~InstanceClaim();
    InstanceClaim(const InstanceClaim&) = delete;
    InstanceClaim& operator=(const InstanceClaim&) = delete;

  private:
    void* mutex_;
};

// The claim, or null when another process of the session holds the name
// (or, to be safe, when the claim cannot be made at all).
std::unique_ptr<InstanceClaim> ClaimSingleInstance(const wchar_t* name);

} // namespace qv
