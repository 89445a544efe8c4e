/*
 * Captures a form's client area into a 24-bit .bmp file. It forces a full repaint, copies the
 * window's pixels through a memory DC into a DIB section, and then writes the file header, the
 * info header and the pixel rows, in that order. The GDI wrappers are scoped to a block that ends
 * before the file is written. Each failure raises one of the component's exceptions.
 */
#include "tests/support/win_snapshot.h"

#include <windows.h>

#include <string>

#include "platform/exceptions.h"
#include "platform/win32/gdi.h"
#include "platform/win32/handle.h"

namespace testsupport {

using namespace qv;

void SaveClientSnapshot(const TForm& form, const UString& bmpPath) {
    const HWND hwnd = reinterpret_cast<HWND>(form.Handle());
    if (hwnd == nullptr)
        throw Exception(u"The form has no window");
    // Painted now, children included, so the copy does not pick up stale or half-drawn pixels.
    RedrawWindow(hwnd, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    RECT rc;
    GetClientRect(hwnd, &rc);
    const int w = rc.right - rc.left;
    const int h = rc.bottom - rc.top;
    if (w <= 0 || h <= 0)
        throw Exception(u"The form has an empty client area");

    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = h; // bottom-up, as .bmp files store it
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    // Each row is padded to a multiple of 4 bytes: a width of 5 gives 15 bytes, rounded up to 16.
    const DWORD stride = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
    const DWORD imageSize = stride * static_cast<DWORD>(h);
    bi.bmiHeader.biSizeImage = imageSize;

    std::string out;
    {
        const WindowDc windowDc(hwnd);
        if (windowDc.get() == nullptr)
            throw Exception(u"Could not capture the window");
        const MemDc memDc(CreateCompatibleDC(windowDc.get()));
        void* bits = nullptr;
        const GdiObject dib(
            CreateDIBSection(windowDc.get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
        if (memDc == nullptr || dib == nullptr || bits == nullptr)
            throw Exception(u"Could not capture the window");
        const Selection select(memDc.get(), dib.get());
        if (!BitBlt(memDc.get(), 0, 0, w, h, windowDc.get(), 0, 0, SRCCOPY))
            throw Exception(u"Could not capture the window");
        // Lets GDI finish drawing into the DIB before its bits are read directly.
        GdiFlush();
        BITMAPFILEHEADER fh{};
        fh.bfType = 0x4D42; // "BM"
        fh.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
        fh.bfSize = fh.bfOffBits + imageSize;
        out.append(reinterpret_cast<const char*>(&fh), sizeof fh);
        out.append(reinterpret_cast<const char*>(&bi.bmiHeader), sizeof bi.bmiHeader);
        out.append(static_cast<const char*>(bits), imageSize);
    }

    const HANDLE raw = CreateFileW(ToWide(bmpPath).c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE)
        throw EFCreateError(bmpPath, GetLastError());
    const FileHandle file(raw);
    DWORD written = 0;
    if (!WriteFile(file.get(), out.data(), static_cast<DWORD>(out.size()), &written, nullptr))
        RaiseLastOSError();
    // A short write counts as a failure even when WriteFile reported success.
    if (written != out.size())
        throw EWriteError();
}

} // namespace testsupport
