#pragma once
// Bringing the desktop and Start-menu links in line with the settings (the
// uninstall entry that follows them: installer/Uninstall.h).
#include <cstdint>
#include <vector>

#include "platform/text.h"

namespace qv {

// The work of the hidden button "Skroty": desktop link, Start-menu links,
// then the uninstall entry, from the settings variables (AppPath already
// resolved). Without an installation named (InstallSettingsPresent false)
// nothing is done; without MyAppName no link is made or removed, and the
// entry is still written. Needs COM on the calling thread.
void SkrotyClick();

// What SkrotyClick may write or remove under the settings now in force: the
// link files, and the Start-menu group folder it may make (with its
// trailing backslash; empty when there is none).
struct TLinkFiles {
    std::vector<UString> Files;
    UString Group;
};
TLinkFiles LinkFiles();

// Writes the link file ShortCut through the shell link object. Raises an
// exception when the object or its interfaces cannot be had; a link the
// shell fails to write is not reported.
void CreateShortCut(const UString& ShortCut, const UString& Application, const UString& Parameters,
                    const UString& WorkDir, int32_t SW_State, const UString& IconFile,
                    uint8_t IconIndex);

} // namespace qv
