/*
 * Saves and loads .lnk files through the shell link COM object. Each call creates its own object
 * and takes IPersistFile from it; ComRef releases both references on every exit, thrown exceptions
 * included. Check turns a failed HRESULT into EOleSysError, whose text is the system's message or,
 * failing that, the code in hex.
 */
#include "platform/win32/shell_link.h"

#include <windows.h>

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace qv {

namespace {

UString OleErrorText(int32_t result) {
    UString text = SysErrorMessage(static_cast<uint32_t>(result));
    if (!text.empty())
        return text;
    // Eight hex digits by hand: a printf here brings the C library's whole
    // formatter (floating point included) into the installer stub.
    UString hex(8, u'0');
    auto v = static_cast<uint32_t>(result);
    // Filled from the last digit: 0x80070002 gives "80070002", the lowest nibble at index 7.
    for (int i = 7; i >= 0; --i, v >>= 4)
        hex[static_cast<size_t>(i)] = u"0123456789ABCDEF"[v & 0xF];
    return u"OLE error " + hex;
}

// Owns one interface reference.
template <class T> class ComRef {
  public:
    ComRef() = default;
    ~ComRef() {
        if (p_ != nullptr)
            p_->Release();
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    // Each ComRef here is filled once through out(); it does not release a reference it already
    // holds.
    void** out() { return reinterpret_cast<void**>(&p_); }

  private:
    T* p_ = nullptr;
};

void Check(HRESULT hr) {
    if (FAILED(hr))
        throw EOleSysError(hr);
}

} // namespace

EOleSysError::EOleSysError(int32_t result) : Exception(OleErrorText(result)), ErrorCode(result) {}

int32_t SaveShellLink(const UString& linkFile, const TShellLinkFields& f) {
    ComRef<IShellLinkW> link;
    Check(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                           link.out()));
    ComRef<IPersistFile> file;
    Check(link->QueryInterface(IID_IPersistFile, file.out()));
    link->SetPath(ToWide(f.Path).c_str());
    link->SetArguments(ToWide(f.Arguments).c_str());
    link->SetWorkingDirectory(ToWide(f.WorkingDirectory).c_str());
    link->SetShowCmd(f.ShowCmd);
    link->SetIconLocation(ToWide(f.IconLocation).c_str(), f.IconIndex);
    // FALSE saves without making linkFile the object's current file; the save's HRESULT goes back
    // to the caller unchecked.
    return file->Save(ToWide(linkFile).c_str(), FALSE);
}

TShellLinkFields LoadShellLink(const UString& linkFile) {
    ComRef<IShellLinkW> link;
    Check(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                           link.out()));
    ComRef<IPersistFile> file;
    Check(link->QueryInterface(IID_IPersistFile, file.out()));
    Check(file->Load(ToWide(linkFile).c_str(), STGM_READ));
    TShellLinkFields f;
    // The interface caps every text at MAX_PATH; INFOTIPSIZE covers arguments.
    std::wstring buf(INFOTIPSIZE, L'\0');
    WIN32_FIND_DATAW fd{};
    auto text = [&buf]() { return FromWide(std::wstring_view(buf.c_str())); };
    // Cleared before each read, so a call that writes nothing gives an empty text, not the
    // previous field's.
    buf[0] = L'\0';
    // SLGP_RAWPATH gives the path as stored, environment variables unexpanded; fd is filled but
    // not used.
    Check(link->GetPath(buf.data(), MAX_PATH, &fd, SLGP_RAWPATH));
    f.Path = text();
    buf[0] = L'\0';
    Check(link->GetArguments(buf.data(), INFOTIPSIZE));
    f.Arguments = text();
    buf[0] = L'\0';
    Check(link->GetWorkingDirectory(buf.data(), MAX_PATH));
    f.WorkingDirectory = text();
    int show = 0;
    Check(link->GetShowCmd(&show));
    f.ShowCmd = show;
    int index = 0;
    buf[0] = L'\0';
    Check(link->GetIconLocation(buf.data(), MAX_PATH, &index));
    f.IconLocation = text();
    f.IconIndex = index;
    return f;
}

} // namespace qv
