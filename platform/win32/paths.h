#pragma once
// Path forms the system computes.
#include "platform/text.h"

namespace qv {

// The system's full-path expansion (relative parts, "." and ".." resolved
// against the current folder); empty when the system cannot expand it.
UString FullPathName(const UString& path);

} // namespace qv
