#pragma once
// Downloading one address into a file or into memory over the system's HTTP
// client.
//
// The system's URL-to-file function cannot be trusted with the outcome: it
// reports success for an HTTP error page (a 404 saves the error page) and a
// broken transfer can leave a partial file. Here a download succeeds only
// with a 2xx status and the complete body (the response must announce its
// Content-Length: nothing else proves completeness), and the file appears
// under its name only then: the body goes to a temporary file in the same
// folder, marked for deletion from the moment it exists (so that it goes
// with the last handle, whatever ends the process), which is unmarked and
// renamed into place once it is complete and accepted. On failure nothing is
// left behind and an existing file of that name is untouched. Caches are
// asked not to answer (a stale version file would hide an update), and
// certificate checks stay on.
//
// Every wait is bounded. Each single wait of the client (name resolution,
// connection, sending, the response headers, each read) has its own time
// limit, and the transfer as a whole has a deadline and a minimum rate,
// which the calling thread enforces itself: a server that sends one byte
// every few seconds satisfies every per-wait limit for ever, and not every
// implementation of the client honours each of its time-out options. The
// transfer runs on a thread of its own; the calling thread waits for it and,
// when asked, keeps its windows answering meanwhile.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/text.h"

namespace qv {

struct DownloadLimits {
    uint32_t waitMs = 30000;           // each single wait of the HTTP client
    uint32_t totalMs = 60 * 60 * 1000; // the whole transfer, from its start
    // At least this many bytes of body a second, measured over every window
    // of rateWindowMs from the start (the time to the first byte included).
    uint32_t minBytesPerSecond = 0;
    uint32_t rateWindowMs = 30000;
    uint64_t maxBytes = UINT64_MAX; // a longer body is refused
};

enum class DownloadStage {
    Transfer, // connecting, asking, receiving
    Check,    // the body was refused: longer than allowed, or by the caller's check
    Save,     // the accepted body could not be put under its name
};

struct DownloadResult {
    bool ok = false;
    bool timedOut = false;  // the deadline or the minimum rate was missed
    bool cancelled = false; // the caller's wait asked to stop
    DownloadStage stage = DownloadStage::Transfer;
    int httpStatus = 0;   // 0 when no response arrived
    uint32_t osError = 0; // the failing call's error code, 0 when none
    explicit operator bool() const { return ok; }
};

struct DownloadOptions {
    DownloadLimits limits;
    // Called on the waiting thread whenever messages arrive for it and at
    // least every quarter second, with the time waited so far; it handles
    // them and returns false to stop the download. Empty: the thread just
    // waits.
    std::function<bool(uint32_t elapsedMs)> whileWaiting;
    // Called on the waiting thread with the complete body in the temporary
    // file (an open handle, readable from any offset, and the file's path,
    // which cannot be opened again) before it is put in place; false
    // refuses it.
    std::function<bool(void* file, const UString& path)> accept;
};

// Downloads url (http:// or https://) into fileName, replacing an existing
// file on success.
DownloadResult DownloadToFile(const UString& url, const UString& fileName,
                              const DownloadOptions& options = {});

// Downloads url into body (at most limits.maxBytes bytes; accept is not used).
DownloadResult DownloadToMemory(const UString& url, std::string& body,
                                const DownloadOptions& options = {});

} // namespace qv
