#include "installer/ShellFolders.h"

#include "platform/win32/shell_folders.h"

namespace qv {

UString GetSpecialFolder(int CSIDL) {
    UString path = ShellFolderPath(CSIDL, 261);
    // Every caller appends "\" and a name.
    if (!path.empty() && path.back() == u'\\')
        path.pop_back();
    return path;
}

} // namespace qv
