// The extraction's announcements to a journal (ZAJournal.h).
#include "archive/ZAJournal.h"

#include <vector>

#include "archive/ZAErrors.h"
#include "archive/ZAPaths.h"
#include "platform/filesys.h"

namespace qv {

void ZAAnnounce(IZAJournal* journal, TZAChange change, const UString& path,
                const UString& entryName, const TZABaseArchiver* component) {
    if (journal && !journal->BeforeChange(change, path))
        throw EZAException(ZA_ER_OUTSIDE_DEST, {entryName}, component);
}

bool ZAMakeTargetFolderJournaled(const TZATargetPath& path, bool createDirs, IZAJournal& journal,
                                 const UString& entryName, const TZABaseArchiver* component) {
    if (!createDirs)
        return false;
    // The folders that are missing, from the target's own up to the first
    // that exists (as anything: a file there makes the creation fail).
    std::vector<UString> missing;
    UString folder = ExcludeTrailingPathDelimiter(path.Folder);
    while (!folder.empty() && GetNameKind(folder) == NameKind::None) {
        missing.push_back(folder);
        const UString parent = ExcludeTrailingPathDelimiter(ExtractFilePath(folder));
        if (parent.size() >= folder.size())
            break;
        folder = parent;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        ZAAnnounce(&journal, TZAChange::CreateFolder, *it, entryName, component);
        if (!CreateDir(*it) && !DirectoryExists(*it))
            throw EZAException(ZA_ER_CREATE_FOLDER, {path.Folder}, component);
    }
    if (!path.Folder.empty() && !DirectoryExists(path.Folder))
        throw EZAException(ZA_ER_CREATE_FOLDER, {path.Folder}, component);
    return !missing.empty();
}

} // namespace qv
