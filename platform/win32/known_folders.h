#pragma once
// Known folders of the current user, asked of the shell by their id.
#include "platform/text.h"

namespace qv {

// The user's Downloads folder (FOLDERID_Downloads), without a trailing
// separator added. False when the shell cannot supply it (it is not made
// when missing). The text
// the shell allocates is released in every case.
bool DownloadsFolderPath(UString& path);

} // namespace qv
