/*
 * Puts the folder operations of IFolderOps on the real Win32 calls. A listing is a SystemListing
 * that owns the find handle from FindFirstFileW, hands out each later entry through FindNextFileW
 * and closes the handle when destroyed. Fill is the one place either call's result becomes a
 * TFolderEntry. Every failing operation returns false or null with GetLastError's code.
 * SystemFolderOps hands out one shared SystemOps.
 */
#include "platform/win32/folder_ops.h"

#include <windows.h>

namespace qv {

namespace {

// The name is counted only up to MAX_PATH (260) characters, so an unterminated cFileName is never
// read past its array; "a.txt" followed by a NUL gives 5.
void Fill(const WIN32_FIND_DATAW& fd, TFolderEntry& entry) {
    size_t n = 0;
    while (n < MAX_PATH && fd.cFileName[n] != L'\0')
        ++n;
    entry.Name = FromWide(std::wstring_view(fd.cFileName, n));
    entry.Attributes = fd.dwFileAttributes;
}

class SystemListing : public TFolderListing {
  public:
    explicit SystemListing(HANDLE h) : h_(h) {}
    ~SystemListing() override { FindClose(h_); }
    SystemListing(const SystemListing&) = delete;
    SystemListing& operator=(const SystemListing&) = delete;

    bool Next(TFolderEntry& entry, uint32_t& error) override {
        WIN32_FIND_DATAW fd;
        // Once the listing is exhausted this fails with 18 (ERROR_NO_MORE_FILES), and Entry keeps
        // its previous contents.
        if (!FindNextFileW(h_, &fd)) {
            error = GetLastError();
            return false;
        }
        Fill(fd, entry);
        return true;
    }

  private:
    HANDLE h_;
};

class SystemOps : public IFolderOps {
  public:
    std::unique_ptr<TFolderListing> FindFirst(const UString& pattern, TFolderEntry& first,
                                              uint32_t& error) override {
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW(ToWide(pattern).c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            return nullptr;
        }
        // The listing takes the handle before Fill runs, so the handle is closed even if filling
        // the first entry throws.
        auto listing = std::make_unique<SystemListing>(h);
        Fill(fd, first);
        error = 0;
        return listing;
    }

    int32_t GetAttributes(const UString& path) override {
        return static_cast<int32_t>(GetFileAttributesW(ToWide(path).c_str()));
    }

    bool SetAttributes(const UString& path, uint32_t attributes) override {
        return SetFileAttributesW(ToWide(path).c_str(), attributes) != 0;
    }

    bool DeleteOneFile(const UString& path, uint32_t& error) override {
        if (DeleteFileW(ToWide(path).c_str()))
            return true;
        error = GetLastError();
        return false;
    }

    bool RemoveOneFolder(const UString& path, uint32_t& error) override {
        if (RemoveDirectoryW(ToWide(path).c_str()))
            return true;
        error = GetLastError();
        return false;
    }

    bool CreateOneFolder(const UString& path, uint32_t& error) override {
        if (CreateDirectoryW(ToWide(path).c_str(), nullptr))
            return true;
        error = GetLastError();
        return false;
    }

    std::unique_ptr<TFolderHold> HoldFolder(const UString& path, uint32_t& attributes,
                                            uint32_t& error) override {
        // HoldFolderItself opens a link as itself and without delete sharing.
        auto hold = HoldFolderItself(path, attributes, error);
        // A folder that is not there: as a listing of it would say.
        if (!hold && error == ERROR_FILE_NOT_FOUND)
            error = ERROR_PATH_NOT_FOUND;
        return hold;
    }
};

} // namespace

IFolderOps& SystemFolderOps() {
    // A function-local static is built once, on the first call, and its initialization is
    // thread-safe; every caller shares it.
    static SystemOps ops;
    return ops;
}

} // namespace qv
