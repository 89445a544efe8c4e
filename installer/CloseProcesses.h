#pragma once
// Closing the programs that run from a folder before their files are
// replaced: each is asked to close through its visible top-level windows,
// given a bounded time, and in the stricter mode terminated.
#include <cstdint>

#include "platform/text.h"
#include "platform/win32/processes.h"

namespace qv {

enum TCloseMode {
    cmGracefulOnly,     // only ask
    cmGracefulThenKill, // ask, then terminate after the timeout
};

// Deals with every process of a snapshot whose executable lies in Folder or
// below it, one after the other; the calling process is never among them.
// Raises the OS error when no snapshot can be taken; processes that cannot
// be opened or whose path cannot be read are skipped. A folder whose
// programs are the whole machine's (IsSystemWideFolder) is refused with an
// error before anything is touched.
void CloseProcessesInFolder(const UString& Folder, TCloseMode Mode, uint32_t TimeoutMs);

// The full Win32 image path of the process; empty when the system does not give it.
UString GetProcessImagePath(const TProcess& Process);

// Whether Path lies in Folder or below it: both expanded to full paths,
// given a trailing backslash and compared with ASCII letters folded.
bool IsPathInFolder(const UString& Path, const UString& Folder);

// Whether Folder is a drive or share root, the Windows folder, a system
// folder or a Program Files folder itself (not a folder inside one).
bool IsSystemWideFolder(const UString& Folder);

// Posts WM_CLOSE to every visible top-level window of the process.
void PostCloseToProcessWindows(uint32_t ProcessId);

} // namespace qv
