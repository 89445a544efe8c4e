#pragma once
// The small window class library the two programs are built on: one
// application object with its message loop, top-level forms, and the few
// controls the forms hold (label, progress bar, push and bitmap buttons).
//
// Properties are plain members set before the form's window exists (in the
// form's constructor); the setters named Set... also update a live window.
// Handles are carried as intptr_t so that this header needs no Windows header.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "platform/component.h"
#include "platform/text.h"

namespace qv {

class TForm;

// Sender is the form or control that raised the event.
using TNotifyEvent = std::function<void(TComponent* Sender)>;

// Colours: an RGB value 0x00BBGGRR, or a system colour with the top byte set.
using TColor = uint32_t;
constexpr TColor clBtnFace = 0xFF00000F;
constexpr TColor clAppWorkSpace = 0xFF00000C;
constexpr TColor clWindowText = 0xFF000008;

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog };
enum TPosition { poDesigned, poScreenCenter };
enum TFormStyle { fsNormal, fsMDIForm };
enum TBitBtnKind { bkCustom, bkOK, bkCancel };

struct TFont {
    UString Name = u"MS Sans Serif";
    int Height = -11; // negative: character height in pixels
    TColor Color = clWindowText;
};

// ---------------------------------------------------------------------------
// Controls: children of one form, created with the form's window.

class TControl : public TComponent {
  public:
    ~TControl() override;

    intptr_t Handle() const { return handle_; }
    TForm& Parent() const { return parent_; }

    int Left = 0, Top = 0, Width = 0, Height = 0;
    int TabOrder = -1; // -1: not a tab stop
    void SetBounds(int left, int top, int width, int height);

    bool Visible = true;
    void SetVisible(bool visible);

    UString Caption;
    void SetCaption(const UString& caption);

  protected:
    explicit TControl(TForm& parent);

    // Window class, styles and extended styles of the control's window.
    virtual const wchar_t* ClassName() const = 0;
    virtual uint32_t Style() const = 0;
    virtual void AfterCreate() {}
    virtual void CaptionChanged() {}

  private:
    friend class TForm;
    friend struct FormAccess;
    void CreateHandle();
    void DestroyHandle();
    virtual void Click() {}
    virtual bool DrawItem(intptr_t /*drawItemStruct*/) { return false; }

    TForm& parent_;
    intptr_t handle_ = 0;
};

// A static text. With AutoSize (the default) it sizes itself to its caption
// in the form's font whenever the caption changes.
class TLabel : public TControl {
  public:
    explicit TLabel(TForm& parent) : TControl(parent) {}
    bool AutoSize = true;

  protected:
    const wchar_t* ClassName() const override;
    uint32_t Style() const override;
    void AfterCreate() override;
    void CaptionChanged() override;

  private:
    void AdjustSize();
};

class TProgressBar : public TControl {
  public:
    explicit TProgressBar(TForm& parent) : TControl(parent) {}
    int Min = 0, Max = 100;
    void SetPosition(int position);
    int Position() const;

  protected:
    const wchar_t* ClassName() const override;
    uint32_t Style() const override;
    void AfterCreate() override;

  private:
    int position_ = 0;
};

class TButton : public TControl {
  public:
    explicit TButton(TForm& parent) : TControl(parent) {}
    TNotifyEvent OnClick;
    // Raises OnClick as a press of the button does.
    void Click() override;

  protected:
    const wchar_t* ClassName() const override;
    uint32_t Style() const override;
};

// A push button with a glyph drawn before its caption: a check mark for the
// OK kind, a cross for the Cancel kind, each with a greyed variant for the
// disabled state.
class TBitBtn : public TButton {
  public:
    explicit TBitBtn(TForm& parent) : TButton(parent) {}
    TBitBtnKind Kind = bkCustom;

  protected:
    uint32_t Style() const override;

  private:
    bool DrawItem(intptr_t drawItemStruct) override;
};

// ---------------------------------------------------------------------------
// Forms

class TForm : public TComponent {
  public:
    explicit TForm(TComponent* owner);
    ~TForm() override;

    UString Caption;
    TFormBorderStyle BorderStyle = bsSizeable;
    TFormStyle FormStyle = fsNormal;
    TPosition Position = poDesigned;
    int Left = 0, Top = 0;
    int ClientWidth = 0, ClientHeight = 0;
    TColor Color = clBtnFace;
    TFont Font;
    int IconResource = 0; // resource id of the window icon; 0: none

    TNotifyEvent OnCreate; // after the window and its controls exist
    TNotifyEvent OnShow;   // each time the form is about to become visible
    // Each time the form becomes the application's active form; not again
    // when its window is reactivated after a message box or another program.
    TNotifyEvent OnActivate;

    // Creates the window and its controls (CreateForm does this).
    void CreateHandle();
    intptr_t Handle() const { return handle_; }
    // The font handle children are drawn with.
    intptr_t FontHandle() const;

    void Show();
    void Hide();
    bool Visible() const;
    void SetCaption(const UString& caption);

  private:
    friend class TControl;
    friend class TApplication;
    friend struct FormAccess;
    void DoCreate();
    void DoShow();
    // The pieces of CreateHandle that have a name of their own.
    void ScaleToScreenDpi();
    void CreateResources();

    std::vector<TControl*> controls_;
    intptr_t handle_ = 0;
    intptr_t mdiClient_ = 0;
    struct Resources;
    std::unique_ptr<Resources> res_;
};

// ---------------------------------------------------------------------------
// The application object

class TApplication : public TComponent {
  public:
    TApplication();
    ~TApplication() override;

    // COM for the calling (main) thread and the common controls.
    void Initialize();

    // Makes a form owned by the application, creates its window and runs its
    // OnCreate. The first form made becomes the main form.
    template <class T> T* CreateForm() {
        auto form = std::make_unique<T>(this);
        T* raw = form.get();
        AdoptForm(std::move(form));
        return raw;
    }
    TForm* MainForm() const { return mainForm_; }
    // When set (before Run), the main form carries the taskbar button.
    bool MainFormOnTaskBar = false;

    // Shows the main form and runs the message loop until a termination
    // request; then destroys the forms.
    void Run();
    // Handles every pending message, then returns.
    void ProcessMessages();
    // Asks the loop to end after the message being handled. Dialogs shown
    // after the request still wait for their answer.
    void Terminate();
    bool Terminated() const { return terminated_; }

    UString ExeName() const;
    // The default title: the executable's name (see DefaultTitleFor).
    UString Title() const;

    // The default exception box: an error box with an OK button, the default
    // title and the message with the full-stop rule.
    void ShowException(const std::exception& e);
    // Reports the exception being handled (call only inside a catch block);
    // used for every exception escaping an event handler.
    void HandleException();

  private:
    friend class TForm;
    friend struct FormAccess;
    void AdoptForm(std::unique_ptr<TForm> form);
    void DestroyForms();
    void Dispatch(void* msg); // one MSG: dialog keys, then the window procedure

    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* mainForm_ = nullptr;
    TForm* activeForm_ = nullptr;
    bool terminated_ = false;
    bool comInitialized_ = false;
    uint32_t threadId_ = 0;
};

extern TApplication Application;

} // namespace qv
