#pragma once
// A file that a program running with administrator rights makes in a folder
// the user controls (Downloads), written only through its own handle.
//
// Anything in the user's session can plant links in such a folder, or make
// the folder itself a link, at any moment; an elevated write that follows
// one lands wherever that program chose. So nothing here opens a file by
// name for writing: the folder is opened once (refused when it is itself a
// link) and held so that it cannot be moved or removed; the file is created
// new under a random name (never following a link at that name), checked by
// its handle to lie in that folder, written by handle, marked for deletion
// from the first moment (so that it goes with its last handle, whatever ends
// the program) and finally renamed by its handle onto its name, which
// replaces a link there rather than following it.
#include <cstdint>

#include "platform/text.h"
#include "platform/win32/handle.h"

namespace qv {

class PartFile {
  public:
    PartFile() = default;
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Opens folder and creates the file in it. False with the system's error
    // set (ERROR_CANT_ACCESS_FILE when the folder, or what came to hold the
    // file's name, is a link or lies elsewhere).
    bool Create(const UString& folder);
    // Bytes the caller may still take on the folder's volume.
    bool FreeSpace(uint64_t& bytes) const;
    bool Write(const char* data, uint32_t n);
    void* Handle() const { return file_.get(); }
    // The file's path in its folder's final form; not to be opened again.
    const UString& Path() const { return path_; }
    // Unmarks the file and renames it by handle to name (a file name, no
    // folder) in the same folder, replacing what has that name. False with
    // the system's error set; the file stays marked for deletion then.
    bool CommitAs(const UString& name);

  private:
    bool MarkForDeletion(bool on);
    bool LiesInFolder() const;
    bool StillHoldsItsName() const;

    FileHandle folder_;
    std::wstring folderPath_; // the folder's final path, "\\?\" form
    UString path_;
    FileHandle file_;
};

} // namespace qv
