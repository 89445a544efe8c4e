/*
 * Implements the process and window helpers over the Win32 tool-help, process and window calls.
 * TProcessSnapshot takes one system snapshot in its constructor; First must come before Next,
 * which walks on from the snapshot's own position. TProcess holds whatever OpenProcess returned,
 * null included, and closes it only when it is not null.
 */
#include "platform/win32/processes.h"

#include <windows.h>

#include <tlhelp32.h>

#include <vector>

#include "platform/exceptions.h"

namespace qv {

// The header spells these rights as plain numbers; these checks keep them equal to the system's
// values.
static_assert(PROCESS_RIGHT_TERMINATE == PROCESS_TERMINATE);
static_assert(PROCESS_RIGHT_QUERY_LIMITED_INFORMATION == PROCESS_QUERY_LIMITED_INFORMATION);
static_assert(PROCESS_RIGHT_SYNCHRONIZE == SYNCHRONIZE);

TProcessSnapshot::TProcessSnapshot() {
    HANDLE h = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (h == INVALID_HANDLE_VALUE)
        RaiseLastOSError();
    handle_ = h;
}

TProcessSnapshot::~TProcessSnapshot() {
    CloseHandle(handle_);
}

bool TProcessSnapshot::Fill(bool first, TProcessEntry& entry) {
    PROCESSENTRY32W pe{};
    // The size field tells the system which layout the caller knows; it
    // differs between 32- and 64-bit builds, so it is never a literal.
    pe.dwSize = sizeof(PROCESSENTRY32W);
    if (!(first ? Process32FirstW(handle_, &pe) : Process32NextW(handle_, &pe)))
        return false;
    entry.ProcessId = pe.th32ProcessID;
    entry.ParentProcessId = pe.th32ParentProcessID;
    // Forces a terminator into the last slot, so the text stops within the fixed array even when
    // the system filled it.
    pe.szExeFile[MAX_PATH - 1] = L'\0';
    entry.ExeFile = FromWide(std::wstring_view(pe.szExeFile));
    return true;
}

bool TProcessSnapshot::First(TProcessEntry& entry) {
    return Fill(true, entry);
}

bool TProcessSnapshot::Next(TProcessEntry& entry) {
    return Fill(false, entry);
}

TProcess::TProcess(uint32_t processId, uint32_t access)
    : handle_(OpenProcess(access, FALSE, processId)) {}

TProcess::~TProcess() {
    if (handle_ != nullptr)
        CloseHandle(handle_);
}

UString TProcess::FullImageName(uint32_t bufferChars, uint32_t flags) const {
    if (handle_ == nullptr || bufferChars == 0)
        return UString();
    std::vector<wchar_t> buf(bufferChars);
    DWORD size = bufferChars;
    // On success Size holds the characters written, without the NUL; a size beyond the buffer
    // counts as no answer.
    if (!QueryFullProcessImageNameW(handle_, flags, buf.data(), &size) || size > bufferChars)
        return UString();
    return FromWide(std::wstring_view(buf.data(), size));
}

TWaitResult TProcess::Wait(uint32_t ms) const {
    switch (WaitForSingleObject(handle_, ms)) {
    case WAIT_OBJECT_0:
        return TWaitResult::Ended;
    case WAIT_TIMEOUT:
        return TWaitResult::TimedOut;
    // Any other return, such as WAIT_FAILED, lands here.
    default:
        return TWaitResult::Failed;
    }
}

bool TProcess::Terminate(uint32_t exitCode) const {
    return TerminateProcess(handle_, exitCode) != 0;
}

namespace {
BOOL CALLBACK VisitWindow(HWND hwnd, LPARAM param) {
    // Param is the address of the caller's function, valid only while EnumWindows runs. Returning
    // FALSE stops the enumeration.
    const auto& visit = *reinterpret_cast<const std::function<bool(TWindowHandle)>*>(param);
    return visit(hwnd) ? TRUE : FALSE;
}
} // namespace

void EnumTopLevelWindows(const std::function<bool(TWindowHandle)>& visit) {
    EnumWindows(VisitWindow, reinterpret_cast<LPARAM>(&visit));
}

uint32_t WindowProcessId(TWindowHandle window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(static_cast<HWND>(window), &pid);
    return pid;
}

bool IsWindowShown(TWindowHandle window) {
    return IsWindowVisible(static_cast<HWND>(window)) != 0;
}

bool PostCloseMessage(TWindowHandle window) {
    return PostMessageW(static_cast<HWND>(window), WM_CLOSE, 0, 0) != 0;
}

uint32_t CurrentProcessId() {
    return GetCurrentProcessId();
}

// Differences taken by unsigned subtraction stay right across the wrap: 10 minus 4294967290 gives
// 16.
uint32_t TickCount() {
    return GetTickCount();
}

void SleepMs(uint32_t ms) {
    Sleep(ms);
}

} // namespace qv
