#pragma once
// The built-in password dialog: a modal dialog box with a caption, a label,
// a masked edit field and OK / Cancel, laid out in dialog units of its font.
#include <string>

#include "platform/dialogs.h"

namespace qv {

// Dialog units of the layout (the client area is 180 by 63).
namespace PasswordDialogLayout {
constexpr int Width = 180, Height = 63;
constexpr int LabelLeft = 8, LabelTop = 8;
constexpr int EditLeft = 8, EditTop = 19, EditWidth = 164, EditHeight = 12;
constexpr int ButtonTop = 41, ButtonWidth = 50, ButtonHeight = 14;
constexpr int OkLeft = 38, CancelLeft = 92;
constexpr int MaxLength = 255;
constexpr int EditId = 100, LabelId = 101;
} // namespace PasswordDialogLayout

// Shows the dialog owned by the active window of the application. On OK the
// typed text, in the ANSI code page, goes to Password and the result is
// true; on Cancel or close the result is false and Password is untouched.
bool ShowPasswordDialog(const PasswordRequest& request, std::string& password);

} // namespace qv
