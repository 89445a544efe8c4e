// The password prompt on a Windows console: echo off through the console
// mode, text read as UTF-16.
#include <windows.h>

#include <cstdio>

#include "platform/codepage.h"
#include "platform/terminal_password.h"

namespace qv {

namespace {

// Turns echo off on the console input for its own lifetime. The saved mode is put back on
// destruction, and only if it could be read, so a failed GetConsoleMode leaves the mode as it was.
class TEchoOff {
  public:
    explicit TEchoOff(HANDLE input) : FInput(input) {
        FOk = GetConsoleMode(input, &FSaved) != 0;
        if (FOk)
            SetConsoleMode(input, (FSaved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) |
                                      ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
    }
    ~TEchoOff() {
        if (FOk)
            SetConsoleMode(FInput, FSaved);
    }
    TEchoOff(const TEchoOff&) = delete;
    TEchoOff& operator=(const TEchoOff&) = delete;
    bool Ok() const { return FOk; }

  private:
    HANDLE FInput;
    DWORD FSaved = 0;
    bool FOk = false;
};

} // namespace

bool ReadTerminalPassword(const UString& prompt, std::string& password) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input == INVALID_HANDLE_VALUE || input == nullptr || !GetConsoleMode(input, &mode))
        return false;
    std::fputws(ToWide(prompt).c_str(), stderr);
    std::fflush(stderr);
    std::wstring line;
    {
        const TEchoOff quiet(input);
        wchar_t buf[256];
        DWORD read = 0;
        // Line input makes each read return once Enter is pressed. A line longer than the
        // 256-character buffer arrives over several reads, which are appended until one ends in
        // the newline; a failed or empty read ends the loop.
        while (ReadConsoleW(input, buf, static_cast<DWORD>(std::size(buf)), &read, nullptr) &&
               read > 0) {
            line.append(buf, read);
            if (line.back() == L'\n')
                break;
        }
    }
    std::fputws(L"\n", stderr);
    // Only a failed or empty read leaves nothing here. A bare Enter gives "\r\n", which becomes an
    // empty password after the trim below.
    if (line.empty())
        return false;
    while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r'))
        line.pop_back();
    password = PasswordBytes(FromWide(line));
    return true;
}

} // namespace qv
