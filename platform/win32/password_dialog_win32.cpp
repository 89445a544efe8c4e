// The password dialog, made from a template built in memory so that its
// sizes are dialog units of its own font: a horizontal unit is a quarter of
// the average width of the letters A-Z and a-z, a vertical unit an eighth of
// their height, as the dialog manager measures them.
#include <windows.h>

#include <vector>

#include "platform/codepage.h"
#include "platform/win32/password_dialog.h"

namespace qv {

namespace {

namespace L = PasswordDialogLayout;

// A dialog template: DWORD-aligned records of WORDs.
class TTemplate {
  public:
    void Word(WORD w) { words_.push_back(w); }
    void Dword(DWORD d) {
        Word(LOWORD(d));
        Word(HIWORD(d));
    }
    void Text(const std::wstring& s) {
        for (wchar_t c : s)
            Word(static_cast<WORD>(c));
        Word(0);
    }
    void Align() {
        if (words_.size() % 2 != 0)
            Word(0);
    }
    void Item(DWORD style, DWORD exStyle, int x, int y, int cx, int cy, WORD id, WORD atom,
              const std::wstring& text) {
        Align();
        Dword(style | WS_CHILD | WS_VISIBLE);
        Dword(exStyle);
        for (int v : {x, y, cx, cy})
            Word(static_cast<WORD>(v));
        Word(id);
        Word(0xFFFF); // a predefined class by its atom
        Word(atom);
        Text(text);
        Word(0); // no creation data
    }
    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

  private:
    std::vector<WORD> words_;
};

constexpr WORD ButtonAtom = 0x0080, EditAtom = 0x0081, StaticAtom = 0x0082;

struct TDialogState {
    std::wstring prompt;
    std::wstring typed;
};

// The label is sized to its text, measured in the dialog's font.
void FitLabel(HWND dlg, const std::wstring& text) {
    HWND label = GetDlgItem(dlg, L::LabelId);
    HDC dc = GetDC(label);
    const HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(dlg, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    RECT at{L::LabelLeft, L::LabelTop, 0, 0};
    MapDialogRect(dlg, &at);
    SetWindowPos(label, nullptr, at.left, at.top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK DialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: {
        SetWindowLongPtrW(dlg, DWLP_USER, lParam);
        const auto* state = reinterpret_cast<const TDialogState*>(lParam);
        FitLabel(dlg, state->prompt);
        HWND edit = GetDlgItem(dlg, L::EditId);
        SendMessageW(edit, EM_SETPASSWORDCHAR, L'*', 0);
        SendMessageW(edit, EM_SETLIMITTEXT, L::MaxLength, 0);
        SendMessageW(edit, EM_SETSEL, 0, -1);
        SetFocus(edit);
        return FALSE; // the focus is set
    }
    case WM_COMMAND: {
        const WORD id = LOWORD(wParam);
        if (id == IDOK) {
            auto* state = reinterpret_cast<TDialogState*>(GetWindowLongPtrW(dlg, DWLP_USER));
            wchar_t buf[L::MaxLength + 1] = {};
            const int n = GetDlgItemTextW(dlg, L::EditId, buf, L::MaxLength + 1);
            state->typed.assign(buf, static_cast<size_t>(n));
            SecureZeroMemory(buf, sizeof buf);
            EndDialog(dlg, IDOK);
            return TRUE;
        }
        if (id == IDCANCEL) {
            EndDialog(dlg, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    }
    default:
        return FALSE;
    }
}

} // namespace

bool ShowPasswordDialog(const PasswordRequest& request, std::string& password) {
    TDialogState state;
    state.prompt = ToWide(request.prompt);

    TTemplate t;
    t.Dword(DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU);
    t.Dword(0);
    t.Word(4); // items
    for (int v : {0, 0, L::Width, L::Height})
        t.Word(static_cast<WORD>(v));
    t.Word(0); // no menu
    t.Word(0); // the standard dialog class
    t.Text(ToWide(request.caption));
    t.Word(8);
    t.Text(L"MS Shell Dlg");
    t.Item(SS_LEFT, 0, L::LabelLeft, L::LabelTop, L::EditWidth, 8, L::LabelId, StaticAtom,
           state.prompt);
    t.Item(ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, L::EditLeft, L::EditTop,
           L::EditWidth, L::EditHeight, L::EditId, EditAtom, L"");
    t.Item(BS_DEFPUSHBUTTON | WS_TABSTOP, 0, L::OkLeft, L::ButtonTop, L::ButtonWidth,
           L::ButtonHeight, IDOK, ButtonAtom, L"OK");
    t.Item(BS_PUSHBUTTON | WS_TABSTOP, 0, L::CancelLeft, L::ButtonTop, L::ButtonWidth,
           L::ButtonHeight, IDCANCEL, ButtonAtom, L"Cancel");

    const INT_PTR r = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t.Get(), GetActiveWindow(),
                                              DialogProc, reinterpret_cast<LPARAM>(&state));
    if (r != IDOK)
        return false;
    password = PasswordBytes(FromWide(state.typed));
    SecureZeroMemory(state.typed.data(), state.typed.size() * sizeof(wchar_t));
    return true;
}

} // namespace qv
