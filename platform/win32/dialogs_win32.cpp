// Real message dialogs. Standard button sets go through MessageBoxW; sets
// that it cannot show (No to All, Yes to All) go through a task dialog.
#include <windows.h>

#include <commctrl.h>

#include "platform/dialogs.h"
#include "platform/win32/app_title.h"
#include "platform/win32/dll_search.h"
#include "platform/win32/password_dialog.h"

namespace qv {

namespace {

bool Has(const TMsgDlgButtons& b, TMsgDlgBtn x) {
    for (auto v : b)
        if (v == x)
            return true;
    return false;
}

// Confirmation gets the question icon; any other type gets no icon.
UINT IconFor(TMsgDlgType t) {
    switch (t) {
    case mtWarning:
        return MB_ICONWARNING;
    case mtError:
        return MB_ICONERROR;
    case mtInformation:
        return MB_ICONINFORMATION;
    case mtConfirmation:
        return MB_ICONQUESTION;
    default:
        return 0;
    }
}

// Any result not listed is treated as Cancel.
int FromMessageBox(int r) {
    switch (r) {
    case IDOK:
        return mrOk;
    case IDCANCEL:
        return mrCancel;
    case IDABORT:
        return mrAbort;
    case IDRETRY:
        return mrRetry;
    case IDIGNORE:
        return mrIgnore;
    case IDYES:
        return mrYes;
    case IDNO:
        return mrNo;
    default:
        return mrCancel;
    }
}

// The & marks each button's access key in the task dialog; an unlisted button gets an empty label.
const wchar_t* Label(TMsgDlgBtn b) {
    switch (b) {
    case mbYes:
        return L"&Yes";
    case mbNo:
        return L"&No";
    case mbOK:
        return L"OK";
    case mbCancel:
        return L"Cancel";
    case mbAbort:
        return L"&Abort";
    case mbRetry:
        return L"&Retry";
    case mbIgnore:
        return L"&Ignore";
    case mbAll:
        return L"&All";
    case mbNoToAll:
        return L"N&o to All";
    case mbYesToAll:
        return L"Yes to &All";
    case mbHelp:
        return L"&Help";
    case mbClose:
        return L"&Close";
    }
    return L"";
}

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// TaskDialogIndirect is looked up at run time in comctl32 loaded from System32; if it is missing,
// the answer is mrCancel. Button ids are ButtonResult plus 100, which keeps them above system ids
// such as IDCANCEL (2). So Esc or the close box, allowed by TDF_ALLOW_DIALOG_CANCELLATION, decodes
// to mrCancel.
int ShowTaskDialog(const DialogRequest& r, const std::wstring& caption) {
    const auto comctl = static_cast<HMODULE>(LoadSystemLibrary(L"comctl32.dll"));
    const auto fn = comctl ? ExportOf<TaskDialogIndirectFn>(comctl, "TaskDialogIndirect") : nullptr;
    if (fn == nullptr)
        return mrCancel;
    std::vector<TASKDIALOG_BUTTON> buttons;
    for (auto b : r.buttons)
        buttons.push_back(TASKDIALOG_BUTTON{100 + ButtonResult(b), Label(b)});
    const std::wstring text = ToWide(r.text);
    TASKDIALOGCONFIG cfg{};
    cfg.cbSize = sizeof cfg;
    cfg.hwndParent = GetActiveWindow();
    cfg.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
    cfg.pszWindowTitle = caption.c_str();
    cfg.pszContent = text.c_str();
    cfg.cButtons = static_cast<UINT>(buttons.size());
    cfg.pButtons = buttons.data();
    // Confirmation and any other type show no main icon here.
    if (r.type == mtWarning)
        cfg.pszMainIcon = TD_WARNING_ICON;
    else if (r.type == mtError)
        cfg.pszMainIcon = TD_ERROR_ICON;
    else if (r.type == mtInformation)
        cfg.pszMainIcon = TD_INFORMATION_ICON;
    int pressed = 0;
    if (FAILED(fn(&cfg, &pressed, nullptr, nullptr)))
        return mrCancel;
    return pressed >= 100 ? pressed - 100 : mrCancel;
}

class Win32Dialogs : public IDialogs {
  public:
    // A MessageBoxW style is chosen only when the set matches exactly in size and members, in any
    // order. An empty set or {OK} gives MB_OK. For example, {Yes, No, No to All} has three buttons
    // but no Cancel, so it goes to the task dialog. An empty caption falls back to the application
    // title.
    int MessageDlg(const DialogRequest& r) override {
        const std::wstring caption = ToWide(r.caption.empty() ? ApplicationTitle() : r.caption);
        const std::wstring text = ToWide(r.text);
        const auto& b = r.buttons;
        UINT kind = MB_OK;
        if (b.size() == 3 && Has(b, mbAbort) && Has(b, mbRetry) && Has(b, mbIgnore))
            kind = MB_ABORTRETRYIGNORE;
        else if (b.size() == 2 && Has(b, mbYes) && Has(b, mbNo))
            kind = MB_YESNO;
        else if (b.size() == 3 && Has(b, mbYes) && Has(b, mbNo) && Has(b, mbCancel))
            kind = MB_YESNOCANCEL;
        else if (b.size() == 2 && Has(b, mbOK) && Has(b, mbCancel))
            kind = MB_OKCANCEL;
        else if (b.size() == 2 && Has(b, mbRetry) && Has(b, mbCancel))
            kind = MB_RETRYCANCEL;
        else if (b.size() <= 1 && (b.empty() || Has(b, mbOK)))
            kind = MB_OK;
        else
            return ShowTaskDialog(r, caption);
        // MB_TASKMODAL keeps the thread's top-level windows disabled while the box is up, even
        // without an active window.
        return FromMessageBox(MessageBoxW(GetActiveWindow(), text.c_str(), caption.c_str(),
                                          kind | IconFor(r.type) | MB_TASKMODAL));
    }

    bool InputPassword(const PasswordRequest& r, std::string& password) override {
        return ShowPasswordDialog(r, password);
    }
};

} // namespace

// One instance, made on the first call and shared by every later one.
IDialogs& DefaultDialogs() {
    static Win32Dialogs d;
    return d;
}

} // namespace qv
