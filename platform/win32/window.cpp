/*
 * Builds the form and control classes on raw Win32: one registered window class, whose procedure
 * finds its TForm through the window's user data, child controls created from plain member values,
 * and an application object that runs the message loop. A form's CreateHandle scales its sizes to
 * the screen DPI, makes its font and brush, and creates the top-level window, owned by the main
 * form unless it is the main form. It then creates its controls in tab order, plus an MDI client
 * for MDI frames. Messages pass through Dispatch for dialog keys and MDI accelerators before
 * FormProc, which hands button clicks and owner drawing to controls found by their user data.
 * Exceptions that escape handlers go to HandleException and the loop goes on; Terminate sets a
 * flag and posts a thread message to wake GetMessage.
 */
#include "platform/win32/window.h"

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <algorithm>
#include <memory>
#include <type_traits>

#include "platform/dialogs.h"
#include "platform/exceptions.h"
#include "platform/win32/app_title.h"
#include "platform/win32/dll_search.h"
#include "platform/win32/gdi.h"

namespace qv {

// The default application object; AppOf falls back to it for any form whose owner is not a
// TApplication.
TApplication Application;

namespace {

constexpr wchar_t kFormClass[] = L"QvForm";
// Wakes the message loop after a termination request. A message of our own
// rather than WM_QUIT: WM_QUIT would also end the modal loop of any message
// box shown after the request, which would then vanish without an answer.
constexpr UINT kWakeMessage = WM_APP + 0x3F1;

// A control keeps its window handle as an integer; these convert both ways.
HWND AsHwnd(intptr_t h) {
    return reinterpret_cast<HWND>(h);
}
intptr_t HwndValue(HWND h) {
    return reinterpret_cast<intptr_t>(h);
}

// Example: clBtnFace, 0xFF00000F, has the top byte set, so GetSysColor is asked for index 0x0F.
// 0x00336699 has no top byte and passes through as the RGB value itself.
COLORREF ToColorRef(TColor c) {
    if ((c & 0xFF000000u) != 0)
        return GetSysColor(static_cast<int>(c & 0xFFu));
    return static_cast<COLORREF>(c & 0xFFFFFFu);
}

// A form created through CreateForm has its application as owner; forms with any other owner use
// the global Application.
TApplication& AppOf(const TForm& form) {
    if (auto* app = dynamic_cast<TApplication*>(form.Owner))
        return *app;
    return Application;
}

// Runs an event handler; whatever escapes it is reported by the default
// exception box and the program goes on.
void Guarded(TApplication& app, const TNotifyEvent& event, TComponent* sender) {
    if (!event)
        return;
    try {
        event(sender);
    } catch (...) {
        app.HandleException();
    }
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

void RegisterFormClass() {
    // A function-local static registers the class once per process, however many forms are
    // created. If RaiseLastOSError throws, the static stays uninitialised and the next call tries
    // again.
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = FormProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
        wc.lpszClassName = kFormClass;
        if (RegisterClassExW(&wc) == 0)
            RaiseLastOSError();
        return true;
    }();
    (void)registered;
}

} // namespace

// The form's GDI objects, owned for the life of its window.
struct TForm::Resources {
    HFONT font = nullptr;
    HBRUSH brush = nullptr;
    ~Resources() {
        if (font != nullptr)
            DeleteObject(font);
        if (brush != nullptr)
            DeleteObject(brush);
    }
};

// The window procedure reaches the private parts through this.
struct FormAccess {
    static LRESULT Handle(TForm& form, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    // Reads back the TControl pointer that TControl::CreateHandle stored; a window that stored
    // none gives null, since window memory starts zeroed.
    static TControl* ControlOf(HWND child) {
        return reinterpret_cast<TControl*>(GetWindowLongPtrW(child, GWLP_USERDATA));
    }
};

namespace {

LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // WM_NCCREATE is the first message that carries the creation parameter, the TForm that
    // CreateHandle passed as lpCreateParams. Storing it here lets every later message find the
    // form; messages before it, such as WM_GETMINMAXINFO, see null and get default handling.
    if (msg == WM_NCCREATE) {
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* form = reinterpret_cast<TForm*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (form == nullptr)
        return DefWindowProcW(hwnd, msg, wp, lp);
    return FormAccess::Handle(*form, hwnd, msg, wp, lp);
}

} // namespace

LRESULT FormAccess::Handle(TForm& form, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    TApplication& app = AppOf(form);
    const HWND mdi = AsHwnd(form.mdiClient_);
    // An MDI frame has to pass unhandled messages to DefFrameProcW along with its client window;
    // every other form uses DefWindowProcW.
    auto defProc = [&] {
        return form.FormStyle == fsMDIForm ? DefFrameProcW(hwnd, mdi, msg, wp, lp)
                                           : DefWindowProcW(hwnd, msg, wp, lp);
    };
    switch (msg) {
    case WM_ACTIVATE:
        // OnActivate marks the form becoming the application's active form.
        // Coming back from a message box or from another program is not
        // that: the box's closing reactivates the window from inside the
        // handler that showed it, which would run the handler again, nested.
        if ((LOWORD(wp) == WA_ACTIVE || LOWORD(wp) == WA_CLICKACTIVE) && app.activeForm_ != &form) {
            app.activeForm_ = &form;
            Guarded(app, form.OnActivate, &form);
        }
        break;
    case WM_COMMAND:
        // For control notifications lp is the child's window handle. Menu and accelerator commands
        // have lp 0 and go to the default procedure.
        if (lp != 0 && HIWORD(wp) == BN_CLICKED) {
            if (TControl* c = ControlOf(reinterpret_cast<HWND>(lp))) {
                try {
                    c->Click();
                } catch (...) {
                    app.HandleException();
                }
                return 0;
            }
        }
        break;
    case WM_DRAWITEM: {
        const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
        // A control that does not draw itself returns false, and the message gets default
        // handling.
        if (TControl* c = ControlOf(dis->hwndItem))
            if (c->DrawItem(lp))
                return TRUE;
        break;
    }
    case WM_ERASEBKGND: {
        RECT r;
        GetClientRect(hwnd, &r);
        // The form's own brush paints the background; returning 1 tells the system the background
        // is erased.
        FillRect(reinterpret_cast<HDC>(wp), &r, form.res_->brush);
        return 1;
    }
    // Labels take the form's font colour and background colour, and the returned form brush fills
    // their background so that they blend into the form.
    case WM_CTLCOLORSTATIC: {
        const HDC dc = reinterpret_cast<HDC>(wp);
        SetTextColor(dc, ToColorRef(form.Font.Color));
        SetBkColor(dc, ToColorRef(form.Color));
        return reinterpret_cast<LRESULT>(form.res_->brush);
    }
    // Keeps the MDI client covering the whole client area; lp holds the new client width in its
    // low word and the height in its high word.
    case WM_SIZE:
        if (mdi != nullptr)
            MoveWindow(mdi, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
        return 0;
    case WM_CLOSE:
        // Closing the main form ends the program; other forms just hide.
        form.Hide();
        if (app.MainForm() == &form)
            app.Terminate();
        // Returning without the default procedure keeps DefWindowProcW from calling DestroyWindow,
        // so the window lives on, hidden, until the form object is destroyed.
        return 0;
    // This is the last message the window gets. The cleared user data sends anything later to
    // DefWindowProcW, and the zeroed handles make Visible, Hide and the destructor see no window.
    case WM_NCDESTROY:
        if (app.activeForm_ == &form)
            app.activeForm_ = nullptr;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        form.handle_ = 0;
        form.mdiClient_ = 0;
        break;
    }
    return defProc();
}

// ---------------------------------------------------------------------------
// TControl

TControl::TControl(TForm& parent) : TComponent(&parent), parent_(parent) {
    // Registering with the parent lets the form create this control's window together with its
    // own, and scale its bounds.
    parent_.controls_.push_back(this);
}

TControl::~TControl() {
    // The window goes first, then the entry, so the form never reaches a control whose object is
    // gone.
    DestroyHandle();
    auto& list = parent_.controls_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void TControl::CreateHandle() {
    if (handle_ != 0)
        return;
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS | Style();
    if (Visible)
        style |= WS_VISIBLE;
    // A TabOrder of -1 leaves WS_TABSTOP off, so dialog keys skip the control.
    if (TabOrder >= 0)
        style |= WS_TABSTOP;
    const std::wstring text = ToWide(Caption);
    HWND h = CreateWindowExW(0, ClassName(), text.c_str(), style, Left, Top, Width, Height,
                             AsHwnd(parent_.Handle()), nullptr, GetModuleHandleW(nullptr), nullptr);
    if (h == nullptr)
        RaiseLastOSError();
    handle_ = HwndValue(h);
    // This user data is what FormAccess::ControlOf reads to route WM_COMMAND and WM_DRAWITEM to
    // this control.
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // The parent's font has to exist by now; TForm::CreateHandle calls CreateResources before it
    // creates any control.
    SendMessageW(h, WM_SETFONT, static_cast<WPARAM>(parent_.FontHandle()), FALSE);
    AfterCreate();
}

void TControl::DestroyHandle() {
    if (handle_ == 0)
        return;
    // The window may already have been destroyed along with its parent, so the handle is checked
    // before DestroyWindow.
    if (IsWindow(AsHwnd(handle_)))
        DestroyWindow(AsHwnd(handle_));
    handle_ = 0;
}

void TControl::SetBounds(int left, int top, int width, int height) {
    Left = left;
    Top = top;
    Width = width;
    Height = height;
    if (handle_ != 0)
        MoveWindow(AsHwnd(handle_), Left, Top, Width, Height, TRUE);
}

void TControl::SetVisible(bool visible) {
    Visible = visible;
    // SW_SHOWNA shows the control without activating it or taking the focus.
    if (handle_ != 0)
        ShowWindow(AsHwnd(handle_), visible ? SW_SHOWNA : SW_HIDE);
}

void TControl::SetCaption(const UString& caption) {
    Caption = caption;
    if (handle_ != 0)
        SetWindowTextW(AsHwnd(handle_), ToWide(caption).c_str());
    // Runs even with no window yet; TLabel's AdjustSize then returns early, and AfterCreate sizes
    // the label later.
    CaptionChanged();
}

// ---------------------------------------------------------------------------
// TLabel

const wchar_t* TLabel::ClassName() const {
    return L"STATIC";
}
uint32_t TLabel::Style() const {
    return SS_LEFT;
}
void TLabel::AfterCreate() {
    AdjustSize();
}
void TLabel::CaptionChanged() {
    AdjustSize();
}

void TLabel::AdjustSize() {
    if (!AutoSize || Handle() == 0)
        return;
    const WindowDc dc(AsHwnd(Handle()));
    if (dc.get() == nullptr)
        return;
    const Selection font(dc.get(), reinterpret_cast<HFONT>(Parent().FontHandle()));
    // An empty caption still takes the height of one line.
    const std::wstring text = Caption.empty() ? std::wstring(L" ") : ToWide(Caption);
    RECT r{0, 0, 0, 0};
    // DT_CALCRECT only measures: r gets the extent of the text, multi-line since DT_SINGLELINE is
    // absent, and nothing is drawn.
    DrawTextW(dc.get(), text.c_str(), static_cast<int>(text.size()), &r,
              DT_CALCRECT | DT_EXPANDTABS);
    // An empty caption keeps a width of 0 but the height measured from the single space.
    SetBounds(Left, Top, Caption.empty() ? 0 : r.right - r.left, r.bottom - r.top);
}

// ---------------------------------------------------------------------------
// TProgressBar

const wchar_t* TProgressBar::ClassName() const {
    return PROGRESS_CLASSW;
}
uint32_t TProgressBar::Style() const {
    return 0;
}
void TProgressBar::AfterCreate() {
    // The range is set before the position, so that PBM_SETPOS is not clamped to the control's
    // default range of 0 to 100.
    SendMessageW(AsHwnd(Handle()), PBM_SETRANGE32, static_cast<WPARAM>(Min),
                 static_cast<LPARAM>(Max));
    SendMessageW(AsHwnd(Handle()), PBM_SETPOS, static_cast<WPARAM>(position_), 0);
}

void TProgressBar::SetPosition(int position) {
    // Example: with Min 0 and Max 100, 150 is stored as 100 and -5 as 0. std::clamp needs Min not
    // greater than Max.
    position_ = std::clamp(position, Min, Max);
    if (Handle() != 0)
        SendMessageW(AsHwnd(Handle()), PBM_SETPOS, static_cast<WPARAM>(position_), 0);
}

int TProgressBar::Position() const {
    // With a window, the control's own position is returned, not the cached value.
    if (Handle() != 0)
        return static_cast<int>(SendMessageW(AsHwnd(Handle()), PBM_GETPOS, 0, 0));
    return position_;
}

// ---------------------------------------------------------------------------
// TButton and TBitBtn

const wchar_t* TButton::ClassName() const {
    return L"BUTTON";
}
uint32_t TButton::Style() const {
    return BS_PUSHBUTTON;
}
void TButton::Click() {
    if (OnClick)
        OnClick(this);
}

uint32_t TBitBtn::Style() const {
    // With the owner-draw style, the form gets WM_DRAWITEM for this button, and FormProc forwards
    // it to DrawItem.
    return BS_OWNERDRAW;
}

bool TBitBtn::DrawItem(intptr_t drawItemStruct) {
    const auto& dis = *reinterpret_cast<const DRAWITEMSTRUCT*>(drawItemStruct);
    const HDC dc = dis.hDC;
    RECT r = dis.rcItem;
    const bool pressed = (dis.itemState & ODS_SELECTED) != 0;
    const bool disabled = (dis.itemState & ODS_DISABLED) != 0;
    DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0));
    if (pressed)
        OffsetRect(&r, 1, 1);

    const Selection useFont(dc, reinterpret_cast<HFONT>(Parent().FontHandle()));
    const std::wstring text = ToWide(Caption);
    RECT tr{0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &tr, DT_CALCRECT | DT_SINGLELINE);
    // Example: a 75-pixel OK button with a 20-pixel caption has glyph 12 and gap 4, so total is 36
    // and x starts at r.left + (75 - 36) / 2 = r.left + 19.
    const int glyph = Kind == bkCustom ? 0 : 12;
    const int gap = glyph != 0 && !text.empty() ? 4 : 0;
    const int total = glyph + gap + (tr.right - tr.left);
    int x = r.left + ((r.right - r.left) - total) / 2;
    const int cy = r.top + (r.bottom - r.top) / 2;

    if (glyph != 0) {
        // Two glyphs: green check or red cross, grey when disabled.
        COLORREF colour = Kind == bkOK ? RGB(0, 128, 0) : RGB(192, 0, 0);
        if (disabled)
            colour = GetSysColor(COLOR_GRAYTEXT);
        const GdiObject pen(CreatePen(PS_SOLID, 2, colour));
        const Selection usePen(dc, pen.get());
        if (Kind == bkOK) {
            // The three points draw the check inside the 12-pixel glyph cell, centred vertically
            // on cy.
            POINT pts[3] = {{x + 1, cy}, {x + 4, cy + 4}, {x + 11, cy - 4}};
            Polyline(dc, pts, 3);
        } else {
            // Two crossing strokes from x+2 to x+10 over 8 pixels of height form the cross.
            MoveToEx(dc, x + 2, cy - 4, nullptr);
            LineTo(dc, x + 10, cy + 4);
            MoveToEx(dc, x + 10, cy - 4, nullptr);
            LineTo(dc, x + 2, cy + 4);
        }
        // The caption starts after the glyph and the gap, so glyph and text are centred together
        // as one block.
        x += glyph + gap;
    }
    RECT textRect{x, r.top, r.right, r.bottom};
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &textRect,
              DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    if ((dis.itemState & ODS_FOCUS) != 0) {
        RECT fr = dis.rcItem;
        // The focus rectangle sits 4 pixels inside the button's edge.
        InflateRect(&fr, -4, -4);
        DrawFocusRect(dc, &fr);
    }
    return true;
}

// ---------------------------------------------------------------------------
// TForm

TForm::TForm(TComponent* owner) : TComponent(owner), res_(std::make_unique<Resources>()) {}

// Zeroing the controls' handles first means a control destroyed after this skips DestroyWindow in
// DestroyHandle.
TForm::~TForm() {
    for (TControl* c : controls_)
        c->handle_ = 0; // destroyed with the form's window below
    if (handle_ != 0 && IsWindow(AsHwnd(handle_)))
        DestroyWindow(AsHwnd(handle_));
}

intptr_t TForm::FontHandle() const {
    return reinterpret_cast<intptr_t>(res_->font);
}

namespace {

struct TWindowStyle {
    // WS_CLIPCHILDREN keeps the form's background fill from painting over its controls.
    DWORD style = WS_CLIPCHILDREN;
    DWORD exStyle = 0;
};

TWindowStyle StyleOf(TFormBorderStyle border) {
    TWindowStyle ws;
    switch (border) {
    case bsNone:
        ws.style |= WS_POPUP;
        break;
    case bsSingle:
        ws.style |= WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
        break;
    case bsSizeable:
        ws.style |= WS_OVERLAPPEDWINDOW;
        break;
    case bsDialog:
        ws.style |= WS_POPUP | WS_CAPTION | WS_SYSMENU;
        // The dialog frame is used without WS_THICKFRAME, so the size stays fixed.
        ws.exStyle |= WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE;
        break;
    }
    return ws;
}

// The window's outer rectangle: the client size with the frame the style
// adds, at the designed place or centred on the screen.
RECT Placement(const TForm& form, const TWindowStyle& ws) {
    // AdjustWindowRectEx grows the rectangle by the frame and caption, making left and top
    // negative. Example: client 300 by 200 becomes w and h of the outer size; on a 1920-pixel
    // screen with w 316, a centred x is (1920 - 316) / 2 = 802.
    RECT r{0, 0, form.ClientWidth, form.ClientHeight};
    AdjustWindowRectEx(&r, ws.style, FALSE, ws.exStyle);
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    int x = form.Left;
    int y = form.Top;
    if (form.Position == poScreenCenter) {
        x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2;
        y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
    }
    return RECT{x, y, x + w, y + h};
}

} // namespace

void TForm::ScaleToScreenDpi() {
    // Sizes are designed at 96 pixels per inch. A program that declares
    // itself DPI-aware sees the real density and gets its form scaled; for
    // the others the system reports 96 and scales the finished window.
    int dpi = 96;
    // Falls back to 96, which means no scaling, when no screen device context is available.
    if (const WindowDc screen(nullptr); screen.get() != nullptr)
        dpi = GetDeviceCaps(screen.get(), LOGPIXELSY);
    if (dpi > 0 && dpi != 96) {
        // Example at 120 dpi: ClientWidth 300 becomes 375, and Font.Height -11 becomes MulDiv(-11,
        // 120, 96) = -14 after rounding.
        const auto scale = [dpi](int v) { return MulDiv(v, dpi, 96); };
        ClientWidth = scale(ClientWidth);
        ClientHeight = scale(ClientHeight);
        Font.Height = scale(Font.Height);
        for (TControl* c : controls_)
            c->SetBounds(scale(c->Left), scale(c->Top), scale(c->Width), scale(c->Height));
    }
}

void TForm::CreateResources() {
    const std::wstring face = ToWide(Font.Name);
    // The brush and font are kept in res_ for the life of the form. If one fails, RaiseLastOSError
    // throws and whatever was made is freed by Resources' destructor.
    res_->font = CreateFontW(Font.Height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, face.c_str());
    if (res_->font == nullptr)
        RaiseLastOSError();
    res_->brush = CreateSolidBrush(ToColorRef(Color));
    if (res_->brush == nullptr)
        RaiseLastOSError();
}

void TForm::CreateHandle() {
    if (handle_ != 0)
        return;
    RegisterFormClass();
    ScaleToScreenDpi();
    CreateResources();

    TWindowStyle ws = StyleOf(BorderStyle);
    TApplication& app = AppOf(*this);
    // The form counts as main when it is the main form, or when no main form exists yet.
    const bool isMain = app.MainForm() == this || app.MainForm() == nullptr;
    HWND ownerWnd = nullptr;
    if (isMain) {
        if (app.MainFormOnTaskBar)
            ws.exStyle |= WS_EX_APPWINDOW;
    } else {
        // Other forms are owned windows of the main form; the main form's window exists by then,
        // because AdoptForm creates windows in order of creation.
        ownerWnd = AsHwnd(app.MainForm()->Handle());
    }

    const RECT place = Placement(*this, ws);
    const std::wstring caption = ToWide(Caption);
    HWND hwnd = CreateWindowExW(ws.exStyle, kFormClass, caption.c_str(), ws.style, place.left,
                                place.top, place.right - place.left, place.bottom - place.top,
                                ownerWnd, nullptr, GetModuleHandleW(nullptr), this);
    if (hwnd == nullptr)
        RaiseLastOSError();
    handle_ = HwndValue(hwnd);
    if (IconResource != 0) {
        // With LR_SHARED the system manages the icon, and it is never destroyed here.
        const HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IconResource),
                                       IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED);
        if (icon != nullptr) {
            SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
            SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
        }
    }

    // Tab order is the order of the children: tab stops first, by TabOrder.
    std::vector<TControl*> order(controls_);
    // Casting to unsigned turns -1 into the largest value, so non-tab-stops sort after every tab
    // stop, and a stable sort keeps equal keys in declaration order. Example: TabOrder 1, -1, 0
    // creates the controls in the order 0, 1, -1. Creation order is the window order that
    // IsDialogMessageW follows.
    std::stable_sort(order.begin(), order.end(), [](const TControl* a, const TControl* b) {
        const unsigned ka = static_cast<unsigned>(a->TabOrder);
        const unsigned kb = static_cast<unsigned>(b->TabOrder);
        return ka < kb;
    });
    for (TControl* c : order)
        c->CreateHandle();

    if (FormStyle == fsMDIForm) {
        // The frame's client area is the MDI client, which shows the
        // application-workspace colour; the form's own controls lie above it.
        CLIENTCREATESTRUCT ccs{};
        ccs.idFirstChild = 0xFF00;
        RECT cr;
        GetClientRect(hwnd, &cr);
        HWND mdi =
            CreateWindowExW(WS_EX_CLIENTEDGE, L"MDICLIENT", nullptr,
                            WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0,
                            cr.right, cr.bottom, hwnd, nullptr, GetModuleHandleW(nullptr), &ccs);
        if (mdi == nullptr)
            RaiseLastOSError();
        // HWND_BOTTOM puts the MDI client under the form's controls, which were created earlier,
        // so they stay visible above it.
        SetWindowPos(mdi, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        mdiClient_ = HwndValue(mdi);
    }
}

void TForm::DoCreate() {
    Guarded(AppOf(*this), OnCreate, this);
}

void TForm::DoShow() {
    Guarded(AppOf(*this), OnShow, this);
}

void TForm::Show() {
    CreateHandle();
    // Returns when the form is already visible, so OnShow does not run again.
    if (Visible())
        return;
    // OnShow runs just before the window appears, so that what it changes
    // is what the user first sees; boxes it shows come before the window.
    DoShow();
    // The window can be gone once OnShow returns, since its WM_NCDESTROY zeroes handle_, so it is
    // checked again before ShowWindow.
    if (handle_ == 0)
        return;
    ShowWindow(AsHwnd(handle_), SW_SHOWNORMAL);
    // UpdateWindow paints the form at once rather than when the queue next runs.
    UpdateWindow(AsHwnd(handle_));
}

void TForm::Hide() {
    if (handle_ != 0)
        ShowWindow(AsHwnd(handle_), SW_HIDE);
    TApplication& app = AppOf(*this);
    // Clearing the active form makes the next activation of this form raise OnActivate again.
    if (app.activeForm_ == this)
        app.activeForm_ = nullptr;
}

bool TForm::Visible() const {
    return handle_ != 0 && IsWindowVisible(AsHwnd(handle_)) != FALSE;
}

void TForm::SetCaption(const UString& caption) {
    Caption = caption;
    if (handle_ != 0)
        SetWindowTextW(AsHwnd(handle_), ToWide(caption).c_str());
}

// ---------------------------------------------------------------------------
// TApplication

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication() {
    // Forms are destroyed while COM is still initialised on this thread.
    DestroyForms();
    if (comInitialized_)
        CoUninitialize();
}

void TApplication::Initialize() {
    threadId_ = GetCurrentThreadId();
    if (!comInitialized_) {
        // S_FALSE, meaning COM was already initialised on this thread, also counts as success.
        // Every success is balanced by the CoUninitialize in the destructor.
        const HRESULT hr = CoInitialize(nullptr);
        comInitialized_ = SUCCEEDED(hr);
    }
    // The common controls stay out of the import table, where the loader
    // would take them and what they load before any of our code has limited
    // the DLL search: loaded here, from System32 (version 6 through the
    // manifest), once the program has done so.
    using InitCommonControlsExFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    const auto comctl = static_cast<HMODULE>(LoadSystemLibrary(L"comctl32.dll"));
    if (comctl == nullptr)
        RaiseLastOSError();
    const auto init = ExportOf<InitCommonControlsExFn>(comctl, "InitCommonControlsEx");
    if (init == nullptr)
        RaiseLastOSError();
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    init(&icc);
}

void TApplication::AdoptForm(std::unique_ptr<TForm> form) {
    TForm* raw = form.get();
    forms_.push_back(std::move(form));
    // Ownership moves into forms_ before the window is created, so if CreateHandle throws the form
    // is still destroyed along with the others.
    if (mainForm_ == nullptr)
        mainForm_ = raw;
    raw->CreateHandle();
    raw->DoCreate();
}

void TApplication::DestroyForms() {
    // Later forms are owned windows of the main form: destroy them first.
    while (!forms_.empty())
        forms_.pop_back();
    mainForm_ = nullptr;
}

void TApplication::Dispatch(void* message) {
    MSG& msg = *static_cast<MSG*>(message);
    // The wake message is posted to the thread without a window; it only needs to make GetMessageW
    // return, and is dropped here.
    if (msg.hwnd == nullptr && msg.message == kWakeMessage)
        return;
    // GA_ROOT maps a message aimed at a control to its top-level window, so keys typed in a
    // control reach their form's dialog handling.
    const HWND root = msg.hwnd != nullptr ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    for (const auto& f : forms_) {
        if (f->Handle() == 0 || AsHwnd(f->Handle()) != root)
            continue;
        // MDI frames first get the system keys of their MDI children, such as closing or switching
        // children.
        if (f->mdiClient_ != 0 && TranslateMDISysAccel(AsHwnd(f->mdiClient_), &msg))
            return;
        // Tab, arrow keys and Enter move between the form's controls.
        if (IsDialogMessageW(root, &msg))
            return;
        // Only one form can own the root window, so the search stops at the first match.
        break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

void TApplication::Run() {
    // Run also records the thread when Initialize was not called, so that Terminate can post its
    // wake message.
    if (threadId_ == 0)
        threadId_ = GetCurrentThreadId();
    // The main form is not shown if Terminate was already called, for example from OnCreate.
    if (mainForm_ != nullptr && !terminated_)
        mainForm_->Show();
    while (!terminated_) {
        MSG msg;
        // GetMessageW returns 0 for WM_QUIT and -1 on error; either one ends the loop.
        if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
            terminated_ = true; // WM_QUIT, or the queue is gone
            break;
        }
        try {
            Dispatch(&msg);
        } catch (...) {
            // The exception is reported in a message box and the loop takes the next message.
            HandleException();
        }
    }
    // The forms are destroyed on the way out of Run, not only by the destructor.
    DestroyForms();
}

void TApplication::ProcessMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // The WM_QUIT is removed from the queue here, so terminated_ alone tells Run to stop.
            terminated_ = true;
            return;
        }
        Dispatch(&msg);
    }
}

void TApplication::Terminate() {
    // The flag is tested before the next GetMessageW. The posted message wakes a loop that is
    // waiting, and nothing is posted before a thread id has been recorded.
    terminated_ = true;
    if (threadId_ != 0)
        PostThreadMessageW(threadId_, kWakeMessage, 0, 0);
}

UString TApplication::ExeName() const {
    return qv::ExeName();
}

UString TApplication::Title() const {
    return DefaultTitleFor(ExeName());
}

void TApplication::ShowException(const std::exception& e) {
    Dialogs().MessageDlg(DialogRequest{Title(), WithFullStop(MessageOf(e)), mtError, {mbOK}});
}

void TApplication::HandleException() {
    try {
        // Rethrowing the exception being handled lets the catch clauses below pick the message:
        // std::exception keeps its own message, and anything else gets a generic text.
        throw;
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(Exception(u"Unknown exception"));
    }
}

} // namespace qv
