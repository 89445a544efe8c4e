#pragma once
// What a handle's object really is: its path with every link on the way
// resolved, and whether it is a link itself. Code that must not act
// through a link opens the object as itself (FILE_FLAG_OPEN_REPARSE_POINT)
// and asks these of the handle, not of the name, which may change between
// the question and the act.
#include <cstdint>
#include <string>

#include "platform/win32/handle.h"

namespace qv {

// The path of the handle's object in the "\\?\" form, every link and
// junction on the way resolved; empty when the system cannot say.
std::wstring FinalPath(HANDLE h);

// Where the handle's object lies: its volume's serial number and its path
// from the volume's root ("\folder\file"), every link and junction on the
// way resolved. False when the system cannot say. Unlike FinalPath, this
// also answers under Wine for paths past 260 characters.
struct TFileLocation {
    uint32_t Volume = 0;
    std::wstring Path;
};
bool Locate(HANDLE h, TFileLocation& where);

// True when the handle's object is a link or junction (a reparse point), or
// when the system cannot say.
bool IsLink(HANDLE h);

} // namespace qv
