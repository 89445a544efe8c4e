// Without a desktop the component's questions get the cautious answer:
// Abort, else No, else Cancel; a password request is cancelled.
#include <cstdio>

#include "platform/dialogs.h"

namespace qv {

namespace {
class ConservativeDialogs : public IDialogs {
  public:
    int MessageDlg(const DialogRequest& r) override {
        int result = r.buttons.empty() ? mrOk : ButtonResult(r.buttons.front());
        for (TMsgDlgBtn pick : {mbAbort, mbNo, mbCancel}) {
            bool found = false;
            for (TMsgDlgBtn b : r.buttons)
                found = found || b == pick;
            if (found) {
                result = ButtonResult(pick);
                break;
            }
        }
        std::fprintf(stderr, "%s [answered %d without asking]\n", ToUtf8(r.text).c_str(), result);
        return result;
    }
    bool InputPassword(const PasswordRequest& r, std::string&) override {
        std::fprintf(stderr, "%s: no password given\n", ToUtf8(r.caption).c_str());
        return false;
    }
};
} // namespace

IDialogs& DefaultDialogs() {
    static ConservativeDialogs d;
    return d;
}

} // namespace qv
