// Extraction of one entry to a disk file: the target path, the overwrite
// policy, creation, the data, and the entry's time and attributes.
#include <exception>
#include <memory>

#include "archive/ZADecompress.h"
#include "archive/ZADirManager.h"
#include "archive/ZAErrors.h"
#include "archive/ZAPaths.h"
#include "archive/ZipArchiver.h"
#include "platform/filesys.h"

namespace qv {

namespace {

// The entry's MS-DOS date-time as one signed number, date in the high half,
// as file ages are compared.
int32_t DosDateTimeOf(const TZAZipCentralDir& cd) {
    return static_cast<int32_t>((static_cast<uint32_t>(cd.lastModDate) << 16) | cd.lastModTime);
}

} // namespace

std::unique_ptr<TFileStream> TZABaseArchiver::CreateTargetFile(const UString& name,
                                                               int32_t entryTime, UString& target) {
    // The existing file, the overwrite policy, then the creation; nullptr
    // when the file is to be left as it is.
    bool exists = FileExists(target);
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
            if (target != asked)
                exists = FileExists(target);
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

    // Creation as one unit: an existing file is stripped of its attributes
    // (so hidden and system files are replaced too) and deleted, then the
    // target is created anew.
    try {
        if (exists) {
            FileSetAttr(target, 0);
            RemoveFile(target);
        }
        return std::make_unique<TFileStream>(target, fmCreate);
    } catch (const Exception&) {
        throw EZAException(ZA_ER_CREATE_FILE, {target}, this);
    }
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
    // careful road.
    std::unique_ptr<TFileStream> file;
    if (!path.FolderEntry)
        file = TFileStream::CreateNew(target);
    if (!file) {
        ZAMakeTargetFolder(path, FOptions.CreateDirs, this);
        if (path.FolderEntry)
            return TZAEntryOutcome::Done;
        file = CreateTargetFile(name, DosDateTimeOf(cd), target);
        if (!file)
            return TZAEntryOutcome::Kept;
    }

    std::exception_ptr failure;
    TZAOutcome outcome = TZAOutcome::Done;
    try {
        outcome = ExtractItemToStream(index, *file, 0, 0, true);
    } catch (...) {
        // Passed on below, once the file is closed and removed.
        failure = std::current_exception();
    }

    file->SetDosDateTime(static_cast<uint32_t>(DosDateTimeOf(cd)));
    if (FOptions.FlushBuffers && ZAIsRemovableMedia(target))
        file->Flush();
    // A damaged entry that reached here is kept (ExtractCorruptedFiles).
    const bool keep =
        !failure && outcome != TZAOutcome::Cancelled && outcome != TZAOutcome::Skipped;
    if (keep && FOptions.SetAttributes)
        file->SetAttributes(fileAttr);
    file.reset();
    if (!keep)
        RemoveFile(target);
    if (failure)
        std::rethrow_exception(failure);
    return ZAEntryOutcomeOf(outcome);
}

} // namespace qv
