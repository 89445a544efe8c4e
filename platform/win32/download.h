#pragma once
// Downloading one address into a file over the system's HTTP client.
//
// The system's URL-to-file function cannot be trusted with the outcome: it
// reports success for an HTTP error page (a 404 saves the error page) and a
// broken transfer can leave a partial file. Here a download succeeds only
// with a 2xx status and the complete body (the response must announce its
// Content-Length: nothing else proves completeness), and the file appears under its
// name only then: the body goes to a temporary file in the same folder that
// is renamed into place. On failure nothing is left behind and an existing
// file of that name is untouched. Caches are asked not to answer (a stale
// version file would hide an update), and certificate checks stay on.
#include <cstdint>

#include "platform/text.h"

namespace qv {

struct DownloadResult {
    bool ok = false;
    int httpStatus = 0;   // 0 when no response arrived
    uint32_t osError = 0; // the failing call's error code, 0 when none
    explicit operator bool() const { return ok; }
};

// Downloads url (http:// or https://) into fileName, replacing an existing
// file on success. Blocks the calling thread.
DownloadResult DownloadToFile(const UString& url, const UString& fileName);

// Creates an empty file with a unique name in folder (the name starts with
// prefix, at most three characters are used) and returns its path; raises
// the OS error when that fails.
UString CreateUniqueFile(const UString& folder, const UString& prefix);

} // namespace qv
