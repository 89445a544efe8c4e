#include "platform/win32/install_lock.h"

#include <windows.h>

#include "platform/win32/handle.h"

namespace qv {

namespace {

class TMutexLock : public TNamedLock {
  public:
    explicit TMutexLock(HANDLE h) : handle_(h) {}

  private:
    FileHandle handle_;
};

} // namespace

std::unique_ptr<TNamedLock> TryNamedLock(const UString& name) {
    // The object lives while any process has it open: the first opener
    // creates it, every later one finds it. The system closes a process's
    // handles when it ends, so a killed holder leaves no stale lock.
    HANDLE h = CreateMutexW(nullptr, FALSE, ToWide(name).c_str());
    if (h == nullptr)
        return nullptr; // access denied: an object of that name that is not ours
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        return nullptr;
    }
    return std::make_unique<TMutexLock>(h);
}

} // namespace qv
