#pragma once
// Shell link (.lnk) files through the system's shell link object and its
// wide shell-link and persist-file interfaces. COM must be initialised on the
// calling thread (the application start does it for the main thread).
#include <cstdint>

#include "platform/exceptions.h"
#include "platform/text.h"

namespace qv {

// A COM call failed: the system's text for the result code, or
// "OLE error %.8X" when the system has none.
class EOleSysError : public Exception {
  public:
    explicit EOleSysError(int32_t result);
    int32_t ErrorCode;
};

struct TShellLinkFields {
    UString Path;
    UString Arguments;
    UString WorkingDirectory;
    int32_t ShowCmd = 1;
    UString IconLocation;
    int32_t IconIndex = 0;
};

// Sets path, arguments, working folder, show command and icon in that order
// and saves the link to LinkFile (replacing a file of that name) without
// making it the object's current file. Raises EOleSysError when the object or
// one of its interfaces cannot be had. The results of the individual calls
// are not checked; the result of the save is returned.
int32_t SaveShellLink(const UString& linkFile, const TShellLinkFields& fields);

// Loads LinkFile and reads the fields back as the object reports them (raw
// path, not resolved). Raises EOleSysError when the object, an interface or
// the load fails.
TShellLinkFields LoadShellLink(const UString& linkFile);

} // namespace qv
