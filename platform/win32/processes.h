#pragma once
// Processes and their top-level windows: the tool-help snapshot, opening a
// process by id, its image path, waiting and termination, window enumeration
// and posting, and the tick counter the waits are measured with.
#include <cstdint>
#include <functional>

#include "platform/text.h"

namespace qv {

// Access rights of OpenProcess.
constexpr uint32_t PROCESS_RIGHT_TERMINATE = 0x0001;
constexpr uint32_t PROCESS_RIGHT_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr uint32_t PROCESS_RIGHT_SYNCHRONIZE = 0x100000;

struct TProcessEntry {
    uint32_t ProcessId = 0;
    uint32_t ParentProcessId = 0;
    UString ExeFile; // the file name as the snapshot records it
};

// A snapshot of every process of the system (processes only).
class TProcessSnapshot {
  public:
    // Raises the last OS error when the snapshot cannot be taken.
    TProcessSnapshot();
    ~TProcessSnapshot();
    TProcessSnapshot(const TProcessSnapshot&) = delete;
    TProcessSnapshot& operator=(const TProcessSnapshot&) = delete;

    // First and next entry in snapshot order; false when there is none.
    bool First(TProcessEntry& entry);
    bool Next(TProcessEntry& entry);

  private:
    bool Fill(bool first, TProcessEntry& entry);
    void* handle_;
};

enum class TWaitResult { Ended, TimedOut, Failed };

// An open process handle, closed when the object goes away.
class TProcess {
  public:
    // Opens ProcessId with Access, without handle inheritance. Valid() is
    // false when that fails (no rights, process gone).
    TProcess(uint32_t processId, uint32_t access);
    ~TProcess();
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;

    bool Valid() const { return handle_ != nullptr; }
    // The full image name asked for with a buffer of BufferChars characters
    // and the given path format (0: Win32 path); empty when the system does
    // not give it.
    UString FullImageName(uint32_t bufferChars, uint32_t flags) const;
    // Waits up to Ms milliseconds for the process to end.
    TWaitResult Wait(uint32_t ms) const;
    bool Terminate(uint32_t exitCode) const;

  private:
    void* handle_;
};

using TWindowHandle = void*;

// Calls Visit for every top-level window until it returns false. Visit runs
// inside a system callback and must not throw.
void EnumTopLevelWindows(const std::function<bool(TWindowHandle)>& visit);
uint32_t WindowProcessId(TWindowHandle window);
bool IsWindowShown(TWindowHandle window);
// Posts WM_CLOSE with both parameters 0.
bool PostCloseMessage(TWindowHandle window);

uint32_t CurrentProcessId();
uint32_t TickCount(); // milliseconds, wraps after about 49.7 days
void SleepMs(uint32_t ms);

} // namespace qv
