#pragma once
// Path forms the system computes.
#include "platform/text.h"

namespace qv {

// The system's full-path expansion (relative parts, "." and ".." resolved
// against the current folder); empty when the system cannot expand it.
UString FullPathName(const UString& path);

// "\\?\" + Path, or "\\?\UNC\" + the rest of a network path "\\server\...";
// empty text and paths already in that form are returned unchanged. The
// form that takes a path past 260 characters; it must be full and plain.
UString ToLongPath(const UString& path);

// Path expanded to a full path and then given the long form (ToLongPath);
// Path itself when it cannot be expanded, or when it has that form already.
UString ToFullLongPath(const UString& path);

} // namespace qv
