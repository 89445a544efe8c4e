#pragma once
// Every message dialog and the password dialog go through one interface.
// The Win32 programs show real dialogs; tests install a scripted answerer;
// the POSIX default answers conservatively and says so on stderr.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/text.h"

namespace qv {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn {
    mbYes,
    mbNo,
    mbOK,
    mbCancel,
    mbAbort,
    mbRetry,
    mbIgnore,
    mbAll,
    mbNoToAll,
    mbYesToAll,
    mbHelp,
    mbClose
};
using TMsgDlgButtons = std::vector<TMsgDlgBtn>;

// Modal results.
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
constexpr int mrAbort = 3;
constexpr int mrRetry = 4;
constexpr int mrIgnore = 5;
constexpr int mrYes = 6;
constexpr int mrNo = 7;
constexpr int mrClose = 8;
constexpr int mrHelp = 9;
constexpr int mrAll = 12;
constexpr int mrNoToAll = 13;
constexpr int mrYesToAll = 14;

// The modal result a button gives.
int ButtonResult(TMsgDlgBtn b);

struct DialogRequest {
    UString caption; // empty: the application's default title
    UString text;
    TMsgDlgType type = mtInformation;
    TMsgDlgButtons buttons;
};

struct PasswordRequest {
    UString caption;
    UString prompt;
};

class IDialogs {
  public:
    virtual ~IDialogs() = default;
    // Shows a message dialog and returns the modal result of the button chosen.
    virtual int MessageDlg(const DialogRequest& request) = 0;
    // Asks for a password; false when cancelled.
    virtual bool InputPassword(const PasswordRequest& request, std::string& password) = 0;
};

// The dialogs in force: the installed one, or the platform default.
IDialogs& Dialogs();
// Installs a replacement (nullptr restores the default). Not owned.
void SetDialogs(IDialogs* dialogs);

// Convenience wrappers used across the programs.
int MessageDlg(const UString& text, TMsgDlgType type, const TMsgDlgButtons& buttons,
               const UString& caption = UString());

// Answers from a script, recording every request: for tests.
class ScriptedDialogs : public IDialogs {
  public:
    std::deque<int> answers;            // modal results, consumed in order
    std::deque<std::string> passwords;  // consumed in order; empty means cancel
    std::vector<DialogRequest> shown;   // everything MessageDlg was asked
    std::vector<PasswordRequest> asked; // everything InputPassword was asked
    int fallback = mrCancel;            // when the script has run out

    int MessageDlg(const DialogRequest& request) override;
    bool InputPassword(const PasswordRequest& request, std::string& password) override;
};

// Installs a dialog service for the lifetime of a scope.
class ScopedDialogs {
  public:
    explicit ScopedDialogs(IDialogs& d) { SetDialogs(&d); }
    ~ScopedDialogs() { SetDialogs(nullptr); }
    ScopedDialogs(const ScopedDialogs&) = delete;
    ScopedDialogs& operator=(const ScopedDialogs&) = delete;
};

// The platform's own default implementation (Win32: real dialogs; POSIX:
// conservative answers on stderr).
IDialogs& DefaultDialogs();

// The title rule of boxes that carry no caption of their own: the file name
// without folder, cut at its first ".", every character after the first
// lowered ("UNFURLER.EXE" gives "Unfurler").
UString DefaultTitleFor(const UString& exePath);
// The full-stop rule of the default exception box: a "." is appended when
// the message's last character comes after "." in character order.
UString WithFullStop(const UString& message);

} // namespace qv
