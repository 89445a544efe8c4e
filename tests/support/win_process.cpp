/*
 * Wraps CreateProcessW for tests. Start fills the process information that Pid, Handle, Wait and
 * Kill then use, and the destructor ends a child that is still running and closes both handles.
 * The remaining functions are helpers for test paths and files.
 */
#include "tests/support/win_process.h"

#include <fstream>

namespace testsupport {

bool RunningProcess::Start(const std::wstring& exe, const std::wstring& args,
                           const std::wstring& workDir) {
    // The program path is quoted as the first word of the command line, because the child sees
    // only this string as its arguments. CreateProcessW may change the buffer, so it is passed
    // through data().
    std::wstring cmd = L"\"" + exe + L"\"";
    if (!args.empty())
        cmd += L" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    return CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          workDir.empty() ? nullptr : workDir.c_str(), &si, &pi_) != 0;
}

RunningProcess::~RunningProcess() {
    if (pi_.hProcess != nullptr) {
        DWORD code = 0;
        // Ended and waited for, so that its folder can go with the test's.
        if (GetExitCodeProcess(pi_.hProcess, &code) && code == STILL_ACTIVE) {
            TerminateProcess(pi_.hProcess, 1);
            WaitForSingleObject(pi_.hProcess, 5000);
        }
        CloseHandle(pi_.hProcess);
        CloseHandle(pi_.hThread);
    }
}

bool RunningProcess::Wait(DWORD timeoutMs, DWORD& exitCode) {
    if (WaitForSingleObject(pi_.hProcess, timeoutMs) != WAIT_OBJECT_0)
        return false;
    GetExitCodeProcess(pi_.hProcess, &exitCode);
    return true;
}

void RunningProcess::Kill() {
    TerminateProcess(pi_.hProcess, 1);
    WaitForSingleObject(pi_.hProcess, 5000);
}

std::wstring ExeFolder() {
    wchar_t buf[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    std::wstring p(buf, n);
    // Keeps everything up to and including the last backslash. A path with no backslash gives an
    // empty string, because npos + 1 wraps to 0.
    return p.substr(0, p.find_last_of(L'\\') + 1);
}

bool WriteFileBytes(const std::wstring& path, const std::vector<unsigned char>& bytes) {
    std::ofstream f(path.c_str(), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    // False when the file could not be opened or the write failed.
    return static_cast<bool>(f);
}

std::wstring FromUnixPath(const std::string& path) {
    std::wstring out = L"Z:";
    for (char c : path)
        out.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return out;
}

bool RunsUnderWow64() {
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

} // namespace testsupport
