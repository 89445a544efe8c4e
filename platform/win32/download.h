#pragma once
// Downloading one address into a file or into memory over the system's HTTP
// client.
//
// The system's URL-to-file function cannot be trusted with the outcome: it
// reports success for an HTTP error page (a 404 saves the error page) and a
// broken transfer can leave a partial file. Here a download succeeds only
// with the status 200 and the complete body (the response must announce its
// Content-Length, or, where the caller allows it, be chunked and end with
// its last chunk), and the file appears under its name only then: the body
// goes to a new file in the same folder, written by handle only (see
// part_file.h), which is renamed into place once it is complete and
// accepted. On failure nothing is left behind and an existing file of that
// name is untouched. Caches are asked not to answer (a stale version file
// would hide an update), and certificate checks stay on.
//
// Redirects are followed here, not by the client, so that each one is seen:
// only to the same host and port, never from https to http, at most ten.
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
    // of rateWindowMs once the body flows (its first byte arrived). A body
    // announced shorter than one window's worth is never held to it: its
    // few bytes say nothing of the connection's speed.
    uint32_t minBytesPerSecond = 0;
    uint32_t rateWindowMs = 30000;
    uint64_t maxBytes = UINT64_MAX; // a longer body is refused
    // For a file: the room that must stay free on its volume; a body that
    // would leave less is refused before its first byte is written.
    uint64_t keepFree = 0;
    // False: a chunked body is taken too when it ends with its last chunk
    // (as far as the client reports: see README).
    bool lengthRequired = true;
};

enum class DownloadStage {
    Transfer, // connecting, asking, receiving
    Check,    // the body was refused: longer than allowed, or by the caller's check
    // The file could not be made, written, kept in its folder or put under
    // its name: a failure of this machine, with the system's reason.
    Save,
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

// Where a transfer stands, for the waiting thread.
struct DownloadProgress {
    uint32_t elapsedMs = 0;
    int64_t received = 0;  // bytes of body so far
    int64_t expected = -1; // the announced length; -1 while unknown
};

struct DownloadOptions {
    DownloadLimits limits;
    // Called on the waiting thread whenever messages arrive for it and at
    // least every quarter second; it handles them and returns false to stop
    // the download. Empty: the thread just waits.
    std::function<bool(const DownloadProgress& progress)> whileWaiting;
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

// The address a redirect from the address from leads to, its Location
// resolved (absolute, scheme-relative, host-relative or relative to the
// folder of from's path); empty when from is no address.
std::wstring ResolveRedirect(const std::wstring& from, const std::wstring& location);
// Whether a redirect from the address from may be followed to the address
// to: the same host and port, and never from https to http.
bool RedirectAllowed(const std::wstring& from, const std::wstring& to);

} // namespace qv
