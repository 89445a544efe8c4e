#pragma once
// An owned kernel handle (file, process, event...): closed when it goes.
#include <windows.h>

#include <memory>
#include <type_traits>

namespace qv {

struct FileCloser {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
using FileHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, FileCloser>;

} // namespace qv
