#include "installer/ShellFolders.h"

#include "platform/filesys.h"
#include "platform/win32/shell_folders.h"

namespace qv {

UString GetSpecialFolder(int CSIDL) {
    // Every caller appends "\" and a name.
    return ExcludeTrailingPathDelimiter(ShellFolderPath(CSIDL, 261));
}

} // namespace qv
