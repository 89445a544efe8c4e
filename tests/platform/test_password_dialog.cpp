// The built-in password dialog under Wine: its caption, label, masked edit
// and buttons where the layout puts them in dialog units; OK gives the
// typed text in the ANSI code page, Cancel gives nothing. With
// QV_PASSWORD_DIALOG_SHOT set, the dialog is also saved there as a bitmap
// (scripts/screenshot-password makes the README's picture from it).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/dialogs.h"
#include "platform/win32/password_dialog.h"
#include "tests/support/win_dialogs.h"

using namespace qv;
namespace L = qv::PasswordDialogLayout;

namespace {

// The rectangle of a dialog unit layout, in pixels of the dialog's client:
// the dialog manager converts place and size each on its own.
RECT Dlu(HWND dlg, int x, int y, int cx, int cy) {
    RECT r{x, y, cx, cy};
    MapDialogRect(dlg, &r);
    return {r.left, r.top, r.left + r.right, r.top + r.bottom};
}

RECT ClientRectOf(HWND dlg, HWND child) {
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

bool Same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The whole window, frame included, as a 24-bit bitmap file.
void SaveWindow(HWND hwnd, const char* path) {
    RECT r;
    GetWindowRect(hwnd, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    HDC src = GetWindowDC(hwnd);
    HDC mem = CreateCompatibleDC(src);
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, h, src, 0, 0, SRCCOPY);
    GdiFlush();
    const DWORD stride = ((static_cast<DWORD>(w) * 3 + 3) & ~3u), size = stride * h;
    BITMAPFILEHEADER fh{0x4D42, static_cast<DWORD>(sizeof fh + sizeof bi.bmiHeader + size), 0, 0,
                        static_cast<DWORD>(sizeof fh + sizeof bi.bmiHeader)};
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(&fh), sizeof fh);
    f.write(reinterpret_cast<const char*>(&bi.bmiHeader), sizeof bi.bmiHeader);
    f.write(static_cast<const char*>(bits), size);
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(hwnd, src);
}

// Runs Answer on a second thread once the dialog is up, while this thread
// sits in the modal dialog.
template <typename F> bool AskWith(std::string& password, F answer) {
    bool shown = false;
    std::thread t([&] {
        testsupport::FoundDialog d;
        shown = testsupport::WaitForDialog(GetCurrentProcessId(), 20000, d);
        if (shown)
            answer(d);
    });
    const bool ok = DefaultDialogs().InputPassword(
        {u"Password for \"docs\\secret.txt\"", u"Enter password: "}, password);
    t.join();
    EXPECT_TRUE(shown);
    return ok;
}

TEST(PasswordDialog, LayoutAndOkGivesAnsiText) {
    std::string password = "before";
    const bool ok = AskWith(password, [](const testsupport::FoundDialog& d) {
        EXPECT_EQ(d.caption, L"Password for \"docs\\secret.txt\"");
        EXPECT_EQ(d.text, L"Enter password: ");
        EXPECT_EQ(d.buttons, (std::vector<std::wstring>{L"OK", L"Cancel"}));
        HWND dlg = d.hwnd;
        RECT client;
        GetClientRect(dlg, &client);
        EXPECT_TRUE(Same(client, Dlu(dlg, 0, 0, L::Width, L::Height)));
        HWND edit = GetDlgItem(dlg, L::EditId);
        EXPECT_TRUE(Same(ClientRectOf(dlg, edit),
                         Dlu(dlg, L::EditLeft, L::EditTop, L::EditWidth, L::EditHeight)));
        EXPECT_TRUE(Same(ClientRectOf(dlg, GetDlgItem(dlg, IDOK)),
                         Dlu(dlg, L::OkLeft, L::ButtonTop, L::ButtonWidth, L::ButtonHeight)));
        EXPECT_TRUE(Same(ClientRectOf(dlg, GetDlgItem(dlg, IDCANCEL)),
                         Dlu(dlg, L::CancelLeft, L::ButtonTop, L::ButtonWidth, L::ButtonHeight)));
        const RECT label = ClientRectOf(dlg, GetDlgItem(dlg, L::LabelId));
        const RECT labelAt = Dlu(dlg, L::LabelLeft, L::LabelTop, 0, 0);
        EXPECT_EQ(label.left, labelAt.left);
        EXPECT_EQ(label.top, labelAt.top);
        EXPECT_LT(label.right, Dlu(dlg, 0, 0, L::EditLeft + L::EditWidth, 0).right);
        EXPECT_EQ(SendMessageW(edit, EM_GETPASSWORDCHAR, 0, 0), L'*');
        EXPECT_EQ(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), L::MaxLength);
        EXPECT_NE(GetWindowLongW(edit, GWL_STYLE) & ES_PASSWORD, 0);
        EXPECT_EQ(GetFocus(), nullptr) << "focus belongs to the dialog's thread";
        EXPECT_EQ(SendMessageW(dlg, DM_GETDEFID, 0, 0), MAKELRESULT(IDOK, DC_HASDEFID));
        EXPECT_NE(GetWindowLongW(dlg, GWL_STYLE) & WS_CAPTION, 0);

        SetWindowTextW(edit, L"p\u00e4ss w\u00f6rd");
        if (const char* shot = std::getenv("QV_PASSWORD_DIALOG_SHOT")) {
            RedrawWindow(dlg, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
            Sleep(300);
            SaveWindow(dlg, shot);
        }
        EXPECT_TRUE(testsupport::ClickButton(d, L"OK"));
    });
    EXPECT_TRUE(ok);
    // The ANSI code page of the prefix is 1252.
    EXPECT_EQ(password, "p\xe4ss w\xf6rd");
}

TEST(PasswordDialog, CancelKeepsThePassword) {
    std::string password = "before";
    const bool ok = AskWith(password, [](const testsupport::FoundDialog& d) {
        SetWindowTextW(GetDlgItem(d.hwnd, L::EditId), L"typed");
        EXPECT_TRUE(testsupport::ClickButton(d, L"Cancel"));
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(password, "before");
}

} // namespace
