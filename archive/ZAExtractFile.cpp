// Extraction of one entry to a disk file: the target path, the overwrite
// policy, creation, the data, and the entry's time and attributes.
#include <chrono>
#include <exception>
#include <memory>

#include "archive/ZAClosing.h"
#include "archive/ZADecompress.h"
#include "archive/ZADirManager.h"
#include "archive/ZAErrors.h"
#include "archive/ZAJournal.h"
#include "archive/ZAPaths.h"
#include "archive/ZipArchiver.h"
#include "platform/filesys.h"

namespace qv {

namespace {

// Whether the target's name is taken by a file or a link (to anything); a
// folder there is no file to replace.
bool NameTaken(const UString& target) {
    const NameKind kind = GetNameKind(target);
    return kind == NameKind::File || kind == NameKind::Link;
}

// The entry's MS-DOS date-time as one signed number, date in the high half,
// as file ages are compared.
int32_t DosDateTimeOf(const TZAZipCentralDir& cd) {
    return static_cast<int32_t>((static_cast<uint32_t>(cd.lastModDate) << 16) | cd.lastModTime);
}

} // namespace

void TZABaseArchiver::Announce(TZAChange change, const UString& path, const UString& name) const {
    ZAAnnounce(FJournal, change, path, name, this);
}

std::unique_ptr<TFileStream> TZABaseArchiver::CreateTargetFile(const UString& name,
                                                               int32_t entryTime, UString& target,
                                                               const UString* newFolder) {
    // The existing file, the overwrite policy, then the creation; nullptr
    // when the file is to be left as it is.
    // A link at the target's name counts as a file there, dangling or not:
    // it is replaced like one, and never written, truncated or changed
    // through (a program without the installer's rights could plant one in
    // a folder it writes to, pointing anywhere).
    bool exists = !newFolder && NameTaken(target);
    if (exists) {
        if (!FOptions.ReplaceReadOnly && (ZAGetFileAttr(target) & faReadOnly) != 0)
            return nullptr;
        switch (FOptions.OverwriteMode) {
        case omPrompt: {
            bool confirm = false;
            const UString asked = target;
            DoOnConfirmOverwrite(name, target, confirm);
            if (!confirm)
                return nullptr;
            if (target != asked) {
                CheckNotWrittenInBatch(target);
                exists = NameTaken(target);
            }
            break;
        }
        case omAlways:
            break;
        case omNever:
            return nullptr;
        case omIfNewer:
            if (!(entryTime > FileAge(target)))
                return nullptr;
            break;
        case omIfOlder:
            if (!(entryTime < FileAge(target)))
                return nullptr;
            break;
        }
    }

    // Creation as one unit: an existing file or link is removed, its
    // protective attributes cleared on the name itself (so read-only,
    // hidden and system files are replaced too), then the target is created
    // as a new file. Creating only what does not exist means that whatever
    // appears at the name meanwhile fails the entry instead of being
    // followed.
    if (exists) {
        // A journal frees the name itself (it keeps what was there); asking
        // again for a name that is gone costs a search of the folder.
        if (FJournal)
            Announce(TZAChange::Replace, target, name);
        else
            RemoveNameItself(target);
    }
    Announce(TZAChange::CreateFile, target, name);
    std::unique_ptr<TFileStream> file = TFileStream::CreateNew(target);
    if (!file) {
        // Something appeared in the new folder meanwhile: a retry of the
        // entry takes the careful road.
        if (newFolder)
            FBatchMadeFolders.erase(*newFolder);
        throw EZAException(ZA_ER_CREATE_FILE, {target}, this);
    }
    return file;
}

void TZABaseArchiver::CheckNotWrittenInBatch(const UString& target) const {
    const UString key = SameFileKey(target);
    if (!FBatchFiles.contains(key))
        return;
    // A handler of the failure may look at the file: it is whole first.
    if (FClosing)
        FClosing->WaitFor(key);
    throw EZAException(ZA_ER_SAME_TARGET, {target}, this);
}

bool TZABaseArchiver::TargetOnRemovableMedia(const UString& target) {
    // The system answers the drive-type question through the mount manager,
    // which costs more than writing a small file; the answer for a drive
    // does not change within a batch.
    const UString drive = ZAExtractFileDrive(target);
    if (drive.empty())
        return ZAIsRemovableMedia(target);
    if (drive != FMediaDrive) {
        FMediaRemovable = ZAIsRemovableMedia(target);
        FMediaDrive = drive;
    }
    return FMediaRemovable;
}

TZAEntryOutcome TZABaseArchiver::ExtractItemToFile(int32_t index, const UString& fileName,
                                                   const UString& destDir) {
    // Copies: the handlers below run application code.
    const TDirItem& item = *DMHandle->CDir.ItemsPtr(index);
    const TZAZipCentralDir cd = item.CentralDir;
    const UString storedName = item.Name;
    const std::string comment = item.Comment;
    uint32_t fileAttr = cd.externalAttr;

    // A stored name that would leave the destination folder is refused before
    // the application sees it; a name its own handler returns is its choice.
    ZACheckEntryName(storedName, this);
    UString name = fileName;
    DoOnExtractFile(name, fileAttr, comment);
    const TZATargetPath path =
        ZATargetPathOf(destDir, name, cd.externalAttr, storedName, FOptions.CreateDirs);
    UString target = path.Target;

    // Usually the entry is new and its folder exists: then creating the file
    // is all there is to do, where the careful road would ask the file
    // system about the folder and the file first, for every entry. Anything
    // else (a file or folder of that name, a folder still to make) takes the
    // careful road, and so does every entry a journal is told of: it must
    // hear of a creation before it happens, and only of one that does.
    // Nothing is made or written below a folder that is a link. Entries
    // mostly come folder by folder: a folder the entry before found whole,
    // with no link on the way, is not asked about again for the next one
    // (a status call for every level of every entry cost a stored archive
    // of small files more than a tenth of its time). Each folder found whole
    // is held open until the batch ends, so that it is still that folder,
    // and no link put in its place, when the next entry is written below it.
    if (path.Folder != FCheckedFolder || path.Folder.empty()) {
        FCheckedFolder.clear();
        if (ZACheckTargetFolders(path, storedName, FHeldFolders, this))
            FCheckedFolder = path.Folder;
    }
    // Two entries whose names differ only where the file system does not
    // look (case on Windows, a "." segment) land on one file: the second
    // fails rather than replace the first unnoticed.
    if (!path.FolderEntry)
        CheckNotWrittenInBatch(target);
    std::unique_ptr<TFileStream> file;
    if (!path.FolderEntry && !FJournal)
        file = TFileStream::CreateNew(target);
    if (!file) {
        if (FJournal) {
            // A folder this batch made or found for the entry before, and
            // found whole again above, is not asked about a third time.
            if (path.Folder.empty() || path.Folder != FCheckedFolder ||
                path.Folder != FJournaledFolder) {
                FJournaledFolder.clear();
                if (ZAMakeTargetFolderJournaled(path, FOptions.CreateDirs, *FJournal, name, this))
                    FBatchMadeFolders.insert(SameFileKey(path.Folder));
                FJournaledFolder = path.Folder;
            }
        } else
            ZAMakeTargetFolder(path, FOptions.CreateDirs, this);
        // The folders made just now are checked and held as the others
        // were, before anything is written below them.
        if (!path.Folder.empty() && path.Folder != FCheckedFolder &&
            ZACheckTargetFolders(path, storedName, FHeldFolders, this))
            FCheckedFolder = path.Folder;
        if (path.FolderEntry)
            return TZAEntryOutcome::Done;
        UString folderKey;
        if (FJournal && !FBatchMadeFolders.empty() && !path.Folder.empty())
            folderKey = SameFileKey(path.Folder);
        file = CreateTargetFile(name, DosDateTimeOf(cd), target,
                                FBatchMadeFolders.contains(folderKey) ? &folderKey : nullptr);
        if (!file)
            return TZAEntryOutcome::Kept;
    }

    std::exception_ptr failure;
    TZAEntryOutcome outcome = TZAEntryOutcome::Done;
    try {
        outcome = ExtractItemToStream(index, *file, 0, 0, true);
    } catch (...) {
        // Passed on below, once the file is closed and removed.
        failure = std::current_exception();
    }

    // A damaged entry that reached here is kept (ExtractCorruptedFiles).
    const bool keep =
        !failure && outcome != TZAEntryOutcome::Cancelled && outcome != TZAEntryOutcome::Skipped;
    if (keep) {
        TZAFinishedFile done;
        done.File = std::move(file);
        done.Target = target;
        done.DosDateTime = static_cast<uint32_t>(DosDateTimeOf(cd));
        done.Flush = FOptions.FlushBuffers && TargetOnRemovableMedia(target);
        done.SetAttributes = FOptions.SetAttributes;
        done.Attributes = fileAttr;
        done.Key = SameFileKey(target);
        // The name counts as written from now on, so that no later entry
        // of the batch opens it while it is being closed.
        FBatchFiles.insert(done.Key);
        // While files are out, this one follows them, so that the journal
        // and the failure events hear of files in the entries' order.
        if (FClosing && (FClosing->Slow(FCloseHandOverNs) || !FClosing->Empty())) {
            done.Index = index;
            done.EntryName = fileName;
            FClosing->Hand(std::move(done));
            return outcome;
        }
        const auto start = std::chrono::steady_clock::now();
        ZAFinishFile(done);
        if (FClosing)
            FClosing->Note(std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
        if (!done.Whole) {
            FBatchFiles.erase(done.Key);
            throw EZAException(ZA_ER_CREATE_FILE, {target}, this);
        }
        if (FJournal)
            FJournal->Completed(target);
        return outcome;
    }
    file.reset();
    // A half-written file that stays would pass for the entry: when it
    // cannot be removed the entry fails, with its own error when it had one.
    if (!RemoveFile(target) && !failure)
        throw EZAException(ZA_ER_CREATE_FILE, {target}, this);
    if (failure)
        std::rethrow_exception(failure);
    return outcome;
}

} // namespace qv
