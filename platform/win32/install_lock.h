#pragma once
// A machine-wide lock that one program holds for its whole run, so that a
// second copy can see that the first is at work and stay out of its way.
#include <memory>

#include "platform/text.h"

namespace qv {

class TNamedLock {
  public:
    virtual ~TNamedLock() = default;
};

// Takes the lock called Name (a kernel object name; "Global\..." for every
// session of the machine). Null when another process holds it, or when an
// object of that name exists that this process may not open: either way
// someone else got there first. The lock goes with the returned object, or
// with the process, however it ends.
std::unique_ptr<TNamedLock> TryNamedLock(const UString& name);

} // namespace qv
