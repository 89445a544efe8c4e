#pragma once
// Owners of GDI objects and device contexts, and the selection of an object
// into a device context for a scope.
#include <windows.h>

#include <memory>
#include <type_traits>

namespace qv {

struct GdiDeleter {
    void operator()(HGDIOBJ h) const { DeleteObject(h); }
};
using GdiObject = std::unique_ptr<std::remove_pointer_t<HGDIOBJ>, GdiDeleter>;

struct MemDcDeleter {
    void operator()(HDC dc) const { DeleteDC(dc); }
};
using MemDc = std::unique_ptr<std::remove_pointer_t<HDC>, MemDcDeleter>;

// A window's device context, released with the window it came from.
class WindowDc {
  public:
    explicit WindowDc(HWND hwnd) : hwnd_(hwnd), dc_(GetDC(hwnd)) {}
    ~WindowDc() {
        if (dc_ != nullptr)
            ReleaseDC(hwnd_, dc_);
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    HDC get() const { return dc_; }

  private:
    HWND hwnd_;
    HDC dc_;
};

// Selects an object into a device context for a scope.
class Selection {
  public:
    Selection(HDC dc, HGDIOBJ obj) : dc_(dc), old_(SelectObject(dc, obj)) {}
    ~Selection() { SelectObject(dc_, old_); }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

  private:
    HDC dc_;
    HGDIOBJ old_;
};

} // namespace qv
