#include "installer/ClearFolder.h"

#include <vector>

#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/win32/paths.h"

namespace qv {

namespace {

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorNoMoreFiles = 18;
constexpr uint32_t kErrorDirectoryName = 267; // not a folder
constexpr uint32_t kProtective = faReadOnly | faHidden | faSysFile;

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
        path_ = ToLongPath(IncludeTrailingPathDelimiter(folder));
        uint32_t attributes = 0;
        const Entry root = Enter(false, attributes);
        if (root == Entry::NotAFolder) {
            // Emptying whatever a link points to is never what was asked.
            if ((attributes & faReparsePoint) != 0)
                throw Exception(u"Katalog \"" + folder +
                                u"\" jest dowiązaniem; nie zostanie opróżniony.");
            RaiseLastOSError(kErrorDirectoryName);
        }
        if (root == Entry::Empty)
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
                    levels_.pop_back(); // lets the folder go before it is removed
                    if (removeFolder) {
                        path_.pop_back();
                        RemoveFolderItself(path_, ops_);
                    }
                    continue;
                }
            }
            level.advance = true;
            const UString name = level.entry.Name;
            if (name == u"." || name == u"..")
                continue;
            path_ += name;
            if (!IsPlainFolder(level.entry)) {
                DeleteWithoutDescending(path_, level.entry, ops_);
                continue;
            }
            path_ += u'\\';
            switch (Enter(true, attributes)) {
            case Entry::Entered:
                break;
            case Entry::Empty: // nothing to list: remove it at once
                path_.pop_back();
                RemoveFolderItself(path_, ops_);
                break;
            case Entry::NotAFolder: // replaced since it was listed
                path_.pop_back();
                DeleteWithoutDescending(path_, TFolderEntry{name, attributes}, ops_);
                break;
            }
        }
    }

  private:
    struct Level {
        size_t dirLength = 0;              // of the folder's path, trailing backslash included
        std::unique_ptr<TFolderHold> hold; // keeps the folder from being swapped
        std::unique_ptr<TFolderListing> listing;
        TFolderEntry entry;
        bool advance = false;        // entry has been dealt with
        bool removeWhenDone = false; // a sub-folder, not the folder given
    };

    enum class Entry { Entered, Empty, NotAFolder };

    // Holds the folder in path_, checks that it is still a plain folder and
    // opens its listing. Empty when the system finds nothing to list;
    // NotAFolder (with what it is in Attributes) when a link or a file
    // stands there now: a folder listed as plain can have been swapped for a
    // link since, and nothing may be entered through one.
    Entry Enter(bool removeWhenDone, uint32_t& attributes) {
        Level level;
        level.dirLength = path_.size();
        // The folder is named without its backslash (but after a drive), in
        // the shared buffer, which is put back straight after.
        const bool dropBackslash = path_.size() > 1 && path_[path_.size() - 2] != u':';
        if (dropBackslash)
            path_.pop_back();
        uint32_t error = 0;
        level.hold = ops_.HoldFolder(path_, attributes, error);
        // Some systems open what a link points to even when asked for the
        // link itself; the path's own attributes still tell.
        const int32_t own = level.hold ? ops_.GetAttributes(path_) : -1;
        if (dropBackslash)
            path_ += u'\\';
        if (!level.hold)
            RaiseLastOSError(error);
        if (own != -1)
            attributes |= static_cast<uint32_t>(own) & faReparsePoint;
        if ((attributes & faReparsePoint) != 0 || (attributes & faDirectory) == 0)
            return Entry::NotAFolder;
        level.listing = ops_.FindFirst(path_ + u"*", level.entry, error);
        if (!level.listing) {
            if (error == kErrorFileNotFound)
                return Entry::Empty;
            RaiseLastOSError(error);
        }
        level.removeWhenDone = removeWhenDone;
        levels_.push_back(std::move(level));
        return Entry::Entered;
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
    ClearFolder(IncludeTrailingPathDelimiter(Path), ops);
    RemoveFolderItself(Path, ops);
}

void ClearProtectiveAttributes(const UString& Path) {
    ClearProtectiveAttributes(Path, SystemFolderOps());
}

void ClearProtectiveAttributes(const UString& Path, IFolderOps& ops) {
    const int32_t attributes = ops.GetAttributes(Path);
    // Most files have none of them: no write then (each one opens the file).
    if (attributes == -1 || (static_cast<uint32_t>(attributes) & kProtective) == 0)
        return;
    ops.SetAttributes(Path, static_cast<uint32_t>(attributes) & ~kProtective);
}

} // namespace qv
