#pragma once
// What a handle's object really is: its path with every link on the way
// resolved, and whether it is a link itself. Code that must not act
// through a link opens the object as itself (FILE_FLAG_OPEN_REPARSE_POINT)
// and asks these of the handle, not of the name, which may change between
// the question and the act.
#include <string>

#include "platform/win32/handle.h"

namespace qv {

// The path of the handle's object in the "\\?\" form, every link and
// junction on the way resolved; empty when the system cannot say.
std::wstring FinalPath(HANDLE h);

// The name the system gives the handle's object: its volume's device and
// its path there ("\Device\HarddiskVolume2\folder\file" on Windows,
// "\??\C:\folder\file" under Wine), every link and junction on the way
// resolved; empty when the system cannot say. Cheaper than FinalPath (no
// mount manager is asked), and unlike it, it also answers under Wine for
// paths past 260 characters.
std::wstring ObjectName(HANDLE h);

// True when the handle's object is a link or junction (a reparse point), or
// when the system cannot say.
bool IsLink(HANDLE h);

// Gives the handle's object the full path Target, replacing what is there
// only when Replace; false with the system's error otherwise.
bool RenameByHandle(HANDLE h, const std::wstring& target, bool replace);

} // namespace qv
