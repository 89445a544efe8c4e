#pragma once
// Emptying a folder: everything inside it goes, the folder itself stays.
// Long paths, read-only/hidden/system entries and folder links are handled;
// a folder link is removed without entering it, so the folder it points to
// keeps its content. The paths it works on take the long form, ToLongPath
// (platform/win32/paths.h).
#include "platform/text.h"
#include "platform/win32/folder_ops.h"
#include "platform/win32/paths.h"

namespace qv {

// Deletes every file and sub-folder inside Folder. An empty name raises
// "Nie podano katalogu."; a folder that cannot be listed raises the OS error
// (3 when it does not exist); the first entry that cannot be deleted stops
// the clearing with its OS error.
void ClearFolder(const UString& Folder);
void ClearFolder(const UString& Folder, IFolderOps& ops);

// Deletes one listed entry: a file (or file link), a folder link itself, or
// a sub-folder with all its content.
void DeleteFolderEntry(const UString& Path, const TFolderEntry& entry);
void DeleteFolderEntry(const UString& Path, const TFolderEntry& entry, IFolderOps& ops);

// Clears the read-only, hidden and system attributes of Path when it exists.
void ClearProtectiveAttributes(const UString& Path);
void ClearProtectiveAttributes(const UString& Path, IFolderOps& ops);

} // namespace qv
