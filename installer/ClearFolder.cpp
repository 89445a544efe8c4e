#include "installer/ClearFolder.h"

#include <vector>

#include "platform/exceptions.h"
#include "platform/filesys.h"

namespace qv {

namespace {

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorNoMoreFiles = 18;
constexpr uint32_t kProtective = faReadOnly | faHidden | faSysFile;

UString WithBackslash(const UString& path) {
    if (!path.empty() && path.back() == u'\\')
        return path;
    return path + u'\\';
}

bool IsPlainFolder(const TFolderEntry& entry) {
    return (entry.Attributes & faDirectory) != 0 && (entry.Attributes & faReparsePoint) == 0;
}

// Removes a folder that is empty now, or a folder link itself.
void RemoveFolderItself(const UString& path, IFolderOps& ops) {
    ClearProtectiveAttributes(path, ops);
    uint32_t error = 0;
    if (!ops.RemoveOneFolder(path, error))
        RaiseLastOSError(error);
}

// A file, a file link or a folder link: nothing below it is entered.
void DeleteWithoutDescending(const UString& path, const TFolderEntry& entry, IFolderOps& ops) {
    if ((entry.Attributes & faDirectory) != 0) {
        RemoveFolderItself(path, ops);
        return;
    }
    ClearProtectiveAttributes(path, ops);
    uint32_t error = 0;
    if (!ops.DeleteOneFile(path, error))
        RaiseLastOSError(error);
}

// The tree is walked with an explicit stack of open listings instead of
// recursion, so the depth of the nesting cannot exhaust the thread's stack,
// and all levels share one path buffer, so memory grows with the depth and
// the longest path rather than with their product. Each level keeps the
// order of the recursive form: an entry is dealt with (a sub-folder cleared
// and removed) before the listing moves on.
class TreeClearer {
  public:
    explicit TreeClearer(IFolderOps& ops) : ops_(ops) {}

    void Run(const UString& folder) {
        path_ = ToLongPath(WithBackslash(folder));
        if (!Enter(false))
            return;
        while (!levels_.empty()) {
            Level& level = levels_.back();
            path_.resize(level.dirLength); // this level's folder, with its backslash
            if (level.advance) {
                uint32_t error = 0;
                if (!level.listing->Next(level.entry, error)) {
                    if (error != kErrorNoMoreFiles)
                        RaiseLastOSError(error);
                    const bool removeFolder = level.removeWhenDone;
                    levels_.pop_back(); // closes the listing before the folder goes
                    if (removeFolder) {
                        path_.pop_back();
                        RemoveFolderItself(path_, ops_);
                    }
                    continue;
                }
            }
            level.advance = true;
            const UString& name = level.entry.Name;
            if (name == u"." || name == u"..")
                continue;
            path_ += name;
            if (!IsPlainFolder(level.entry)) {
                DeleteWithoutDescending(path_, level.entry, ops_);
                continue;
            }
            path_ += u'\\';
            if (!Enter(true)) { // nothing to list: remove it at once
                path_.pop_back();
                RemoveFolderItself(path_, ops_);
            }
        }
    }

  private:
    struct Level {
        size_t dirLength = 0; // of the folder's path, trailing backslash included
        std::unique_ptr<TFolderListing> listing;
        TFolderEntry entry;
        bool advance = false;        // entry has been dealt with
        bool removeWhenDone = false; // a sub-folder, not the folder given
    };

    // Opens the listing of the folder in path_; false when the system finds
    // nothing to list.
    bool Enter(bool removeWhenDone) {
        Level level;
        level.dirLength = path_.size();
        uint32_t error = 0;
        level.listing = ops_.FindFirst(path_ + u"*", level.entry, error);
        if (!level.listing) {
            if (error == kErrorFileNotFound)
                return false;
            RaiseLastOSError(error);
        }
        level.removeWhenDone = removeWhenDone;
        levels_.push_back(std::move(level));
        return true;
    }

    IFolderOps& ops_;
    UString path_;
    std::vector<Level> levels_;
};

} // namespace

void ClearFolder(const UString& Folder) {
    ClearFolder(Folder, SystemFolderOps());
}

void ClearFolder(const UString& Folder, IFolderOps& ops) {
    if (Folder.empty())
        throw Exception(u"Nie podano katalogu.");
    TreeClearer(ops).Run(Folder);
}

void DeleteFolderEntry(const UString& Path, const TFolderEntry& entry) {
    DeleteFolderEntry(Path, entry, SystemFolderOps());
}

void DeleteFolderEntry(const UString& Path, const TFolderEntry& entry, IFolderOps& ops) {
    if (!IsPlainFolder(entry)) {
        DeleteWithoutDescending(Path, entry, ops);
        return;
    }
    ClearFolder(WithBackslash(Path), ops);
    RemoveFolderItself(Path, ops);
}

void ClearProtectiveAttributes(const UString& Path) {
    ClearProtectiveAttributes(Path, SystemFolderOps());
}

void ClearProtectiveAttributes(const UString& Path, IFolderOps& ops) {
    const int32_t attributes = ops.GetAttributes(Path);
    if (attributes == -1)
        return;
    ops.SetAttributes(Path, static_cast<uint32_t>(attributes) & ~kProtective);
}

UString ToLongPath(const UString& Path) {
    if (Path.empty() || Path.compare(0, 4, u"\\\\?\\") == 0)
        return Path;
    if (Path.compare(0, 2, u"\\\\") == 0)
        return u"\\\\?\\UNC\\" + Path.substr(2);
    return u"\\\\?\\" + Path;
}

} // namespace qv
