/*
 * Sends every message box through one replaceable dialog object, and offers a scripted one that
 * records each request and answers from queues. Also maps buttons to modal results and shapes
 * titles and messages.
 */
#include "platform/dialogs.h"

#include "platform/filesys.h"

namespace qv {

namespace {
// Null means the default dialogs, and SetDialogs(nullptr) returns to them.
IDialogs* g_dialogs = nullptr;
}

int ButtonResult(TMsgDlgBtn b) {
    switch (b) {
    case mbYes:
        return mrYes;
    case mbNo:
        return mrNo;
    case mbOK:
        return mrOk;
    case mbCancel:
        return mrCancel;
    case mbAbort:
        return mrAbort;
    case mbRetry:
        return mrRetry;
    case mbIgnore:
        return mrIgnore;
    case mbAll:
        return mrAll;
    case mbNoToAll:
        return mrNoToAll;
    case mbYesToAll:
        return mrYesToAll;
    case mbHelp:
        return mrHelp;
    case mbClose:
        return mrClose;
    }
    // A value outside the listed buttons gives mrNone.
    return mrNone;
}

IDialogs& Dialogs() {
    return g_dialogs != nullptr ? *g_dialogs : DefaultDialogs();
}

void SetDialogs(IDialogs* dialogs) {
    g_dialogs = dialogs;
}

int MessageDlg(const UString& text, TMsgDlgType type, const TMsgDlgButtons& buttons,
               const UString& caption) {
    return Dialogs().MessageDlg(DialogRequest{caption, text, type, buttons});
}

int ScriptedDialogs::MessageDlg(const DialogRequest& request) {
    shown.push_back(request);
    // Each request is recorded first, and once the queued answers run out every box returns
    // fallback.
    if (answers.empty())
        return fallback;
    const int r = answers.front();
    answers.pop_front();
    return r;
}

bool ScriptedDialogs::InputPassword(const PasswordRequest& request, std::string& password) {
    asked.push_back(request);
    if (passwords.empty())
        return false;
    password = passwords.front();
    passwords.pop_front();
    // An empty queued password is used up and reported as no answer, like an empty queue.
    return !password.empty();
}

UString DefaultTitleFor(const UString& exePath) {
    UString name = ExtractFileName(exePath);
    // The name is cut at the first dot and lowered after its first letter, so "SETUP.EXE" gives
    // "Setup".
    const auto dot = name.find(u'.');
    if (dot != UString::npos)
        name.resize(dot);
    if (name.size() > 1)
        name = name.substr(0, 1) + LowerText(std::u16string_view(name).substr(1));
    return name;
}

UString WithFullStop(const UString& message) {
    // Only a last character coded above '.' gets a stop, so "Done" becomes "Done." while "Done!"
    // stays as it is.
    if (!message.empty() && message.back() > u'.')
        return message + u'.';
    return message;
}

} // namespace qv
