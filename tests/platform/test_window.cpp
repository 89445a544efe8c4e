// The window layer under Wine: real windows, a real message loop, and the
// default exception box routed through the dialog interface.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/dialogs.h"
#include "platform/exceptions.h"
#include "platform/win32/window.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_util.h"
#include "tests/support/win_dialogs.h"
#include "tests/support/win_snapshot.h"

using namespace qv;

namespace {

// A borderless form holding a label, a progress bar and two bitmap buttons. Each control is a
// member built with the form as its owner, and the constructor gives each one its designed bounds.
class StripForm : public TForm {
  public:
    explicit StripForm(TComponent* owner) : TForm(owner) {
        BorderStyle = bsNone;
        ClientWidth = 446;
        ClientHeight = 84;
        Position = poScreenCenter;
        Label1.SetBounds(8, 8, 45, 13);
        Label1.Caption = u"Instalacja";
        gOverall.SetBounds(8, 27, 425, 25);
        gOverall.TabOrder = 3;
        bnExit.SetBounds(358, 49, 75, 25);
        bnExit.Kind = bkCancel;
        bnExit.Caption = u"Exit";
        bnExit.TabOrder = 1;
        bnExtract.SetBounds(149, 49, 99, 25);
        bnExtract.Kind = bkOK;
        bnExtract.Caption = u"Extract";
        // With TabOrder 0, bnExtract must come first among the form's child windows, even though
        // Label1 is declared before it.
        bnExtract.TabOrder = 0;
    }
    TLabel Label1{*this};
    TProgressBar gOverall{*this};
    TBitBtn bnExit{*this};
    TBitBtn bnExtract{*this};
};

// A dialog-bordered MDI form whose two plain buttons sit over the area where the MDI client window
// is made.
class DialogForm : public TForm {
  public:
    explicit DialogForm(TComponent* owner) : TForm(owner) {
        Caption = u"Updater";
        BorderStyle = bsDialog;
        // fsMDIForm is what gives the form an MDICLIENT child, which the MDI test finds.
        FormStyle = fsMDIForm;
        ClientWidth = 221;
        ClientHeight = 72;
        Position = poScreenCenter;
        Font.Name = u"Segoe UI";
        Font.Height = -12;
        Button1.SetBounds(16, 24, 81, 33);
        Button1.Caption = u"Redo";
        Button1.TabOrder = 0;
        Button2.SetBounds(128, 24, 81, 33);
        Button2.Caption = u"Cancel";
        Button2.TabOrder = 1;
    }
    TButton Button1{*this};
    TButton Button2{*this};
};

// The forms report their handles as intptr_t; this cast turns them back into HWNDs for the Win32
// calls.
HWND Wnd(intptr_t h) {
    return reinterpret_cast<HWND>(h);
}

// Each test gets its own TApplication, initialized before the test body runs.
struct Fixture : ::testing::Test {
    TApplication app;
    void SetUp() override { app.Initialize(); }
};

using WindowTest = Fixture;

TEST_F(WindowTest, LabelSizesItselfAndProgressBarHoldsItsPosition) {
    auto* f = app.CreateForm<StripForm>();
    ASSERT_NE(f->Handle(), 0);
    // The first form made becomes the main form.
    EXPECT_EQ(app.MainForm(), f);

    // The label took the size of its text in the form's font, not the
    // designed 45 x 13.
    const int shortWidth = f->Label1.Width;
    EXPECT_GT(shortWidth, 0);
    EXPECT_GT(f->Label1.Height, 8);
    f->Label1.SetCaption(u"Instalacja Quorvane Studio (3.2.1)");
    EXPECT_GT(f->Label1.Width, shortWidth);
    RECT r;
    GetWindowRect(Wnd(f->Label1.Handle()), &r);
    // The Width property and the real window width must agree after the label resizes.
    EXPECT_EQ(r.right - r.left, f->Label1.Width);

    EXPECT_EQ(f->gOverall.Position(), 0);
    f->gOverall.SetPosition(42);
    EXPECT_EQ(f->gOverall.Position(), 42);
    f->gOverall.SetPosition(250);
    // A position past the top, 250 here, reads back as 100.
    EXPECT_EQ(f->gOverall.Position(), 100);

    // The client area is the designed one; tab order follows TabOrder.
    GetClientRect(Wnd(f->Handle()), &r);
    EXPECT_EQ(r.right, 446);
    EXPECT_EQ(r.bottom, 84);
    // The top child window is bnExtract, the control with TabOrder 0.
    EXPECT_EQ(GetWindow(Wnd(f->Handle()), GW_CHILD), Wnd(f->bnExtract.Handle()));
}

TEST_F(WindowTest, EventsRunInOrderAndTerminateEndsRun) {
    std::vector<std::string> seen;
    auto* f = app.CreateForm<StripForm>();
    f->OnCreate = [&](TComponent*) { seen.push_back("create"); }; // assigned too late: not run
    f->OnShow = [&](TComponent* s) {
        EXPECT_EQ(s, f);
        seen.push_back("show");
    };
    f->OnActivate = [&](TComponent*) {
        seen.push_back("activate");
        // Calling Terminate from OnActivate makes Run return once this handler finishes.
        app.Terminate();
    };
    app.Run();
    EXPECT_TRUE(app.Terminated());
    EXPECT_EQ(app.MainForm(), nullptr); // the forms are gone with the loop
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], "show");
    EXPECT_EQ(seen[1], "activate");
}

// Here OnCreate is set inside the constructor, so unlike an assignment made after CreateForm it
// does run. It records Label1's handle and then throws.
class CreatingForm : public StripForm {
  public:
    explicit CreatingForm(TComponent* owner) : StripForm(owner) {
        OnCreate = [this](TComponent*) {
            handleAtCreate = Label1.Handle();
            throw std::runtime_error("Cannot open the settings");
        };
    }
    intptr_t handleAtCreate = 0;
};

TEST_F(WindowTest, EscapingExceptionsShowTheDefaultBoxAndTheLoopGoesOn) {
    ScriptedDialogs dlg;
    ScopedDialogs scoped(dlg);
    // The exception from OnCreate does not leave CreateForm; it becomes the first of the three
    // recorded boxes.
    auto* f = app.CreateForm<CreatingForm>();
    EXPECT_NE(f->handleAtCreate, 0); // controls exist when OnCreate runs
    // The "!" keeps this text from gaining a full stop in the box.
    f->bnExtract.OnClick = [](TComponent*) { throw Exception(u"Disk full!"); };
    int activations = 0;
    f->OnActivate = [&](TComponent*) {
        ++activations;
        // A click raised through the window procedure.
        SendMessageW(Wnd(f->bnExtract.Handle()), BM_CLICK, 0, 0);
        // Thrown after the click's box, so it becomes the third box. The handler still counts only
        // one activation.
        throw EInOutError(u"Unable to create directory");
    };
    // Queued behind the activation: handled only if the loop goes on.
    f->bnExit.OnClick = [&](TComponent*) { app.Terminate(); };
    f->OnShow = [&](TComponent*) {
        // Posted rather than sent, so the click on bnExit waits in the queue until the loop reads
        // it.
        PostMessageW(Wnd(f->Handle()), WM_COMMAND, MAKEWPARAM(0, BN_CLICKED),
                     reinterpret_cast<LPARAM>(Wnd(f->bnExit.Handle())));
    };
    app.Run();

    EXPECT_EQ(activations, 1);
    // The boxes come in order: OnCreate, the click, then the activation. Each is an error box with
    // only OK, captioned with the title derived from the executable name.
    ASSERT_EQ(dlg.shown.size(), 3u);
    const UString title = DefaultTitleFor(app.ExeName());
    EXPECT_EQ(app.Title(), title);
    const UString texts[] = {u"Cannot open the settings.", u"Disk full!",
                             u"Unable to create directory."};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dlg.shown[i].type, mtError);
        EXPECT_EQ(dlg.shown[i].buttons, TMsgDlgButtons{mbOK});
        EXPECT_EQ(dlg.shown[i].caption, title);
        EXPECT_EQ(dlg.shown[i].text, texts[i]);
    }
}

// Terminate is requested before the box opens, yet the modal box must stay up until its OK is
// clicked.
TEST_F(WindowTest, ABoxShownAfterTheTerminationRequestWaitsForItsAnswer) {
    auto* f = app.CreateForm<StripForm>();
    std::atomic<bool> clicked{false};
    int answer = mrNone;
    int activations = 0;
    f->OnActivate = [&](TComponent*) {
        ++activations;
        app.Terminate();
        // The clicker finds the box from another thread, waits 300 ms, and clicks OK only if the
        // box still exists.
        std::thread clicker([&] {
            testsupport::FoundDialog d;
            if (testsupport::WaitForDialog(GetCurrentProcessId(), 10000, d)) {
                Sleep(300); // the box must still be there after a while
                clicked = IsWindow(d.hwnd) && testsupport::ClickButton(d, L"OK");
            }
        });
        // Runs modally on the form's thread inside OnActivate, while the clicker waits up to 10
        // seconds for it.
        answer = MessageDlg(u"Installation finished", mtInformation, {mbOK});
        // Joined before the handler returns, so clicked is final when it is checked.
        clicker.join();
    };
    app.Run();
    EXPECT_TRUE(clicked);
    EXPECT_EQ(answer, mrOk);
    EXPECT_TRUE(app.Terminated());
    // Closing the box gave the window back its activation; that is not a
    // new activation of the form.
    EXPECT_EQ(activations, 1);
}

TEST_F(WindowTest, MdiFormKeepsItsButtonsAboveTheClientArea) {
    auto* f = app.CreateForm<DialogForm>();
    const HWND form = Wnd(f->Handle());
    RECT r;
    GetClientRect(form, &r);
    EXPECT_EQ(r.right, 221);
    EXPECT_EQ(r.bottom, 72);
    EXPECT_EQ(GetWindowLongW(form, GWL_STYLE) & WS_THICKFRAME, 0); // not resizable
    EXPECT_NE(FindWindowExW(form, nullptr, L"MDICLIENT", nullptr), nullptr);
    // What the user points at in the middle of a button is the button.
    const POINT p{16 + 40, 24 + 16};
    // The button, not the MDICLIENT behind it, must be the child found at that point.
    EXPECT_EQ(ChildWindowFromPointEx(form, p, CWP_SKIPINVISIBLE), Wnd(f->Button1.Handle()));
    int clicks = 0;
    f->Button2.OnClick = [&](TComponent* s) {
        EXPECT_EQ(s, &f->Button2);
        ++clicks;
    };
    SendMessageW(Wnd(f->Button2.Handle()), BM_CLICK, 0, 0);
    EXPECT_EQ(clicks, 1);
}

TEST_F(WindowTest, SnapshotSavesTheClientAreaAsABitmap) {
    auto* f = app.CreateForm<StripForm>();
    f->gOverall.SetPosition(60);
    f->Show();
    // Lets the form paint before its client area is captured.
    app.ProcessMessages();
    const testsupport::TempDir dir("window_snapshot");
    const std::wstring path = dir.Folder() + L"snapshot.bmp";
    testsupport::SaveClientSnapshot(*f, FromWide(path));

    const std::string bytes = testsupport::ReadFileText(path);
    // 54 bytes is the 14-byte file header plus the 40-byte info header; the info header is read
    // from offset 14.
    ASSERT_GT(bytes.size(), 54u);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    BITMAPINFOHEADER bih;
    memcpy(&bih, bytes.data() + 14, sizeof bih);
    EXPECT_EQ(bih.biWidth, 446);
    EXPECT_EQ(bih.biHeight, 84);
    EXPECT_EQ(bih.biBitCount, 24);
    // Each row is padded to four bytes: 446 x 3 = 1338 becomes 1340, so the file holds 54 + 1340 x
    // 84 = 112614 bytes.
    const size_t stride = (446 * 3 + 3) & ~3u;
    ASSERT_EQ(bytes.size(), 54u + stride * 84);
    // The picture holds more than the background: the label's text and the
    // progress bar's fill were captured.
    const char* px = bytes.data() + 54;
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    int other = 0;
    for (int y = 0; y < 84; ++y)
        for (int x = 0; x < 446; ++x) {
            // The pixels are stored blue, green, red, hence the reversed order passed to RGB.
            const auto* p = reinterpret_cast<const unsigned char*>(px + y * stride + x * 3);
            if (RGB(p[2], p[1], p[0]) != face)
                ++other;
        }
    // At least 200 pixels must differ from the button-face colour; the count does not depend on
    // the order of the rows.
    EXPECT_GT(other, 200);
}

} // namespace
