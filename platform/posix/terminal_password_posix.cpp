// The password prompt on a POSIX terminal: echo off through termios.
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "platform/codepage.h"
#include "platform/terminal_password.h"

namespace qv {

namespace {

// Echo stays off only while the line is read, also when reading fails.
class TEchoOff {
  public:
    TEchoOff() : FOk(tcgetattr(STDIN_FILENO, &FSaved) == 0) {
        if (!FOk)
            return;
        termios quiet = FSaved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    ~TEchoOff() {
        if (FOk)
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &FSaved);
    }
    TEchoOff(const TEchoOff&) = delete;
    TEchoOff& operator=(const TEchoOff&) = delete;

  private:
    termios FSaved{};
    bool FOk;
};

} // namespace

bool ReadTerminalPassword(const UString& prompt, std::string& password) {
    if (isatty(STDIN_FILENO) == 0)
        return false;
    std::fputs(ToUtf8(prompt).c_str(), stderr);
    std::fflush(stderr);
    std::string line;
    bool ended = false;
    {
        const TEchoOff quiet;
        for (int c; (c = std::fgetc(stdin)) != '\n';) {
            if (c == EOF) {
                ended = true;
                break;
            }
            line += static_cast<char>(c);
        }
    }
    if (ended && line.empty())
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // The terminal speaks UTF-8.
    password = PasswordBytes(FromUtf8(line));
    return true;
}

} // namespace qv
