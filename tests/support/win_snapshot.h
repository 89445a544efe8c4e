#pragma once
// Captures the client area of a form's window (with its controls) as a
// 24-bit bitmap file, for tests and screenshots (Windows only).
#include "platform/text.h"
#include "platform/win32/window.h"

namespace testsupport {

void SaveClientSnapshot(const qv::TForm& form, const qv::UString& bmpPath);

} // namespace testsupport
