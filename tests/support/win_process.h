#pragma once
// Starting a program from a test and waiting for it (Windows only).
#include <windows.h>

#include <string>
#include <vector>

namespace testsupport {

class RunningProcess {
  public:
    RunningProcess() = default;
    // Starts exe with the given working folder; false when it cannot start.
    bool Start(const std::wstring& exe, const std::wstring& args = L"",
               const std::wstring& workDir = L"");
    ~RunningProcess();
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    DWORD Pid() const { return pi_.dwProcessId; }
    HANDLE Handle() const { return pi_.hProcess; }
    // Waits for the end; false on time-out. exitCode receives the exit code.
    bool Wait(DWORD timeoutMs, DWORD& exitCode);
    void Kill();

  private:
    PROCESS_INFORMATION pi_{};
};

// Folder of the running test program (with trailing backslash).
std::wstring ExeFolder();
bool WriteFileBytes(const std::wstring& path, const std::vector<unsigned char>& bytes);
// A Linux path as wine sees it (Z: drive).
std::wstring FromUnixPath(const std::string& path);
// Whether this is a 32-bit program on 64-bit Windows, as the shipped programs
// are: it gets the Program Files folder for 32-bit programs and the 32-bit
// registry view unless it asks for the other.
bool RunsUnderWow64();

} // namespace testsupport
