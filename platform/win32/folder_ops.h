#pragma once
// The folder operations a recursive delete needs, behind an interface so a
// test can stand in for the file system where the system under test cannot
// produce a case (folder links on systems that cannot make them).
#include <cstdint>
#include <memory>

#include "platform/filesys.h"
#include "platform/text.h"

namespace qv {

struct TFolderEntry {
    UString Name;            // at most 260 characters, up to the first NUL
    uint32_t Attributes = 0; // as the listing recorded them
};

// An open listing (find handle); closed when the object goes away.
class TFolderListing {
  public:
    virtual ~TFolderListing() = default;
    // The next entry; false with the system's error (18 when there is none
    // left) otherwise.
    virtual bool Next(TFolderEntry& entry, uint32_t& error) = 0;
};

class IFolderOps {
  public:
    virtual ~IFolderOps() = default;
    // Starts listing Pattern (a folder followed by "*"). On success fills the
    // first entry and returns the listing; otherwise returns null and sets
    // Error to the system's code.
    virtual std::unique_ptr<TFolderListing> FindFirst(const UString& pattern, TFolderEntry& first,
                                                      uint32_t& error) = 0;
    // Attributes of Path, or -1 when it cannot be queried.
    virtual int32_t GetAttributes(const UString& path) = 0;
    virtual bool SetAttributes(const UString& path, uint32_t attributes) = 0;
    // Each returns false with the system's error code when it fails.
    virtual bool DeleteOneFile(const UString& path, uint32_t& error) = 0;
    // Removes an empty folder, or a folder link itself.
    virtual bool RemoveOneFolder(const UString& path, uint32_t& error) = 0;
    // Creates one folder whose parent exists.
    virtual bool CreateOneFolder(const UString& path, uint32_t& error) = 0;
    // Holds the folder Path (no trailing backslash but after a drive) and
    // gives the attributes of what was opened; a link is opened as itself.
    // Null with the system's error when it cannot be opened (3 when it does
    // not exist).
    virtual std::unique_ptr<TFolderHold> HoldFolder(const UString& path, uint32_t& attributes,
                                                    uint32_t& error) = 0;
};

// The real file system.
IFolderOps& SystemFolderOps();

} // namespace qv
