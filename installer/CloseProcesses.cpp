#include "installer/CloseProcesses.h"

#include "installer/ShellFolders.h"
#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/win32/paths.h"
#include "platform/win32/shell_folders.h"

namespace qv {

namespace {

constexpr uint32_t kLastSystemProcessId = 4; // the idle and system processes
constexpr uint32_t kAccess =
    PROCESS_RIGHT_SYNCHRONIZE | PROCESS_RIGHT_QUERY_LIMITED_INFORMATION | PROCESS_RIGHT_TERMINATE;
constexpr uint32_t kImagePathChars = 32767;
constexpr uint32_t kWin32PathFormat = 0;
constexpr uint32_t kPollMs = 50;
constexpr uint32_t kKilledExitCode = 1;
constexpr uint32_t kWaitAfterKillMs = 1000;

// Empty when the system cannot expand the path.
UString ComparablePath(const UString& path) {
    const UString full = FullPathName(path);
    if (full.empty())
        return full;
    return UpperAscii(IncludeTrailingPathDelimiter(full));
}

// A root: "X:\\" or "\\\\server\\share\\", after ComparablePath.
bool IsRoot(const UString& comparable) {
    if (comparable.size() == 3 && comparable[1] == u':')
        return true;
    if (comparable.compare(0, 2, u"\\\\") != 0 || comparable.compare(0, 4, u"\\\\?\\") == 0)
        return false;
    size_t separators = 0;
    for (char16_t c : comparable)
        separators += c == u'\\' ? 1 : 0;
    return separators <= 4;
}

void CloseOne(const TProcess& process, uint32_t processId, TCloseMode mode, uint32_t timeoutMs) {
    PostCloseToProcessWindows(processId);
    const uint32_t start = TickCount();
    for (;;) {
        if (process.Wait(kPollMs) != TWaitResult::TimedOut)
            break;
        if (TickCount() - start >= timeoutMs) // unsigned: survives the counter's wrap
            break;
        SleepMs(kPollMs);
    }
    if (process.Wait(0) == TWaitResult::TimedOut && mode == cmGracefulThenKill) {
        process.Terminate(kKilledExitCode);
        process.Wait(kWaitAfterKillMs);
    }
}

} // namespace

void CloseProcessesInFolder(const UString& Folder, TCloseMode Mode, uint32_t TimeoutMs) {
    // An installation folder read as "C:\\" or Program Files itself would
    // close and terminate programs all over the machine.
    if (IsSystemWideFolder(Folder))
        throw Exception(u"Katalog \"" + Folder +
                        u"\" jest katalogiem systemowym; działające w nim programy nie zostaną "
                        u"zamknięte.");
    TProcessSnapshot snapshot;
    // An installer started from inside the folder it installs into would
    // otherwise wait for itself and then terminate itself halfway.
    const uint32_t self = CurrentProcessId();
    TProcessEntry entry;
    for (bool more = snapshot.First(entry); more; more = snapshot.Next(entry)) {
        if (entry.ProcessId <= kLastSystemProcessId || entry.ProcessId == self)
            continue;
        const TProcess process(entry.ProcessId, kAccess);
        if (!process.Valid())
            continue;
        const UString path = GetProcessImagePath(process);
        if (path.empty() || !IsPathInFolder(path, Folder))
            continue;
        CloseOne(process, entry.ProcessId, Mode, TimeoutMs);
    }
}

UString GetProcessImagePath(const TProcess& Process) {
    return Process.FullImageName(kImagePathChars, kWin32PathFormat);
}

bool IsPathInFolder(const UString& Path, const UString& Folder) {
    const UString p = ComparablePath(Path);
    // A folder that does not expand (an empty name) contains nothing: given
    // a bare "\" it would contain every program run from a network share.
    const UString f = ComparablePath(Folder);
    if (p.empty() || f.empty())
        return false;
    return p.size() >= f.size() && p.compare(0, f.size(), f) == 0;
}

bool IsSystemWideFolder(const UString& Folder) {
    const UString folder = ComparablePath(Folder);
    if (folder.empty())
        return false;
    if (IsRoot(folder))
        return true;
    static const int kSystemFolders[] = {CSIDL_WINDOWS_FOLDER, CSIDL_SYSTEM_FOLDER,
                                         CSIDL_SYSTEMX86_FOLDER, CSIDL_PROGRAMFILES_FOLDER,
                                         CSIDL_PROGRAMFILESX86_FOLDER};
    for (const int csidl : kSystemFolders) {
        const UString path = GetSpecialFolder(csidl);
        if (!path.empty() && ComparablePath(path) == folder)
            return true;
    }
    // A 32-bit program is shown the 32-bit Program Files under both numbers.
    const UString programFiles64 = ProgramFiles64Path();
    return !programFiles64.empty() && ComparablePath(programFiles64) == folder;
}

void PostCloseToProcessWindows(uint32_t ProcessId) {
    EnumTopLevelWindows([ProcessId](TWindowHandle window) {
        if (WindowProcessId(window) == ProcessId && IsWindowShown(window))
            PostCloseMessage(window);
        return true;
    });
}

} // namespace qv
