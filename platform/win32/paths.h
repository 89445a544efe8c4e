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

// Path as the file system will read it: expanded to a full path (relative
// parts, "/", "." and "..", trailing dots and blanks of a step resolved as
// the system resolves them), and every step that exists and is written as a
// short (8.3) name given its long name. Empty when the system cannot expand
// it. No trailing separator unless the path is a root.
UString LongFullPath(const UString& path);

// The last step of Path as the folder listing names it (its letter case,
// its long name); empty when there is nothing of that name.
UString NameOnDisk(const UString& path);

// Text upper-cased as Windows folds file names when it compares them
// (beyond ASCII too): two names the file system takes for one compare equal.
UString FileNameUpper(std::u16string_view name);
bool SameFileName(std::u16string_view a, std::u16string_view b);

} // namespace qv
