#pragma once
#include "platform/text.h"

namespace qv {
// Path of the running executable.
UString ExeName();
// The default title of boxes: see DefaultTitleFor.
UString ApplicationTitle();
} // namespace qv
