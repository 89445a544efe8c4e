#pragma once
// The staging folder lies in the user's own profile, where any program of
// the user can replace a folder with a link; the elevated installer must
// neither clear nor write through one.
#include <memory>
#include <vector>

#include "platform/text.h"
#include "platform/win32/folder_ops.h"

namespace qv {

// Makes Base + "\" + each folder of Relative ("a\b") in turn a real folder:
// a link found there is removed (what it points to is left alone) and a
// folder made in its place, a missing folder is made. Returns holds that
// keep them as checked for as long as they live. An empty Base (a shell
// folder the system could not give) or anything that stays no real folder
// raises an error instead.
std::vector<std::unique_ptr<TFolderHold>> HoldRealFolders(const UString& Base,
                                                          const UString& Relative);
std::vector<std::unique_ptr<TFolderHold>> HoldRealFolders(const UString& Base,
                                                          const UString& Relative, IFolderOps& ops);

} // namespace qv
