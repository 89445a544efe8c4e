#pragma once
// A folder of the machine's that only SYSTEM and Administrators may change,
// for what an elevated program keeps and no unelevated program may plant or
// alter (the installer's undo journals).
#include <cstdint>

#include "platform/text.h"

namespace qv {

// Makes Path, a full path whose parent exists and only administrators may
// write (Program Files' Common Files), a folder whose access list is only
// SYSTEM's and Administrators' full control, inherited by what is made in
// it and by nothing from above. A folder already there is taken when it is
// no link and owned by SYSTEM, Administrators, TrustedInstaller or this
// program's own user, and its access list is set to that one. False with
// the system's code in Error otherwise (ERROR_CANT_ACCESS_FILE for a link,
// ERROR_INVALID_OWNER for another owner).
bool MakeAdminOnlyFolder(const UString& path, uint32_t& error);

} // namespace qv
