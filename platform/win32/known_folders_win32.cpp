#include "platform/win32/known_folders.h"

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include <memory>

namespace qv {

namespace {
struct TaskMemFree {
    void operator()(wchar_t* p) const { CoTaskMemFree(p); }
};
} // namespace

bool DownloadsFolderPath(UString& path) {
    // {374DE290-123F-4565-9164-39C4925E467B}
    static const GUID kDownloads = {
        0x374de290, 0x123f, 0x4565, {0x91, 0x64, 0x39, 0xc4, 0x92, 0x5e, 0x46, 0x7b}};
    wchar_t* raw = nullptr;
    // Default flags: the folder is not made when missing. The path comes from
    // the user's own settings (which any program of the session can change),
    // and a program with administrator rights must not make folders wherever
    // they point.
    const HRESULT hr = SHGetKnownFolderPath(kDownloads, 0, nullptr, &raw);
    // The shell may hand out text even when it fails; it is ours to free.
    const std::unique_ptr<wchar_t, TaskMemFree> text(raw);
    if (FAILED(hr) || !text)
        return false;
    path = FromWide(text.get());
    return true;
}

} // namespace qv
