#pragma once
// What an extraction to files tells a journal of its own changes to the
// disk. A caller that must be able to put a folder back as it was (the
// installer's all-or-nothing pass) learns from the extraction itself what
// it creates and replaces, at the moment it does so, under the very names it
// hands to the file system: nothing has to guess those names in advance.
// Without a journal (the default) the extraction pays nothing for it.
#include <cstdint>

#include "platform/text.h"

namespace qv {

class TZABaseArchiver;
struct TZATargetPath;

enum class TZAChange : uint8_t {
    CreateFolder, // a folder that does not exist is about to be made
    CreateFile,   // a file is about to be created where no name is taken
    Replace,      // the file or link at the name is to make way for a new file: the
                  // journal frees the name (moving it aside, or removing it by the
                  // name itself, never through a link)
};

class IZAJournal {
  public:
    virtual ~IZAJournal() = default;
    // Just before the change, with Path exactly as it is handed to the file
    // system. False refuses the name: the entry fails (native 68) with
    // nothing done. A journal that cannot keep its record raises: the batch
    // ends there, as for any error that is not the component's.
    virtual bool BeforeChange(TZAChange change, const UString& path) = 0;
    // The file at Path, announced with CreateFile, is whole: its data
    // checked, its time and attributes set, its handle closed. A file that
    // never gets here was not written, whatever is left at its name.
    virtual void Completed(const UString& path) = 0;
};

// Tells Journal (when there is one) of the change; a refused name raises
// native 68 with EntryName.
void ZAAnnounce(IZAJournal* journal, TZAChange change, const UString& path,
                const UString& entryName, const TZABaseArchiver* component);

// ZAMakeTargetFolder with every folder it makes announced first, outermost
// first; failure raises native 20. True when it made the target's own
// folder, which then holds nothing that was there before the call.
bool ZAMakeTargetFolderJournaled(const TZATargetPath& path, bool createDirs, IZAJournal& journal,
                                 const UString& entryName, const TZABaseArchiver* component);

} // namespace qv
