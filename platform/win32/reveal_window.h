#pragma once
// Showing a form's window from inside its own OnShow, without raising the
// event again: for a handler that waits long enough for the user to need the
// window (to move it aside or close it).
#include <cstdint>

namespace qv {

// Shows the window (a form's Handle()) in its normal state, once; a window
// already visible is left as it is.
void RevealWindow(intptr_t handle);

// Gives the window (a form's Handle()) a client area Height pixels high at
// 96 pixels per inch, scaled to the screen as forms are; its width and
// place stay.
void SetClientHeight(intptr_t handle, int height);

} // namespace qv
