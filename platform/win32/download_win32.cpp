#include "platform/win32/download.h"

#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/win32/dll_search.h"
#include "platform/win32/handle.h"
#include "platform/win32/part_file.h"

namespace qv {

namespace {

// The system's HTTP client is not among the DLLs Windows always takes from
// System32, so it is not in the import table (a copy planted beside the
// program would be loaded before any of our code runs): it is loaded from
// System32 by name when the first download starts.
struct WinHttpApi {
    decltype(&::WinHttpOpen) Open = nullptr;
    decltype(&::WinHttpCloseHandle) CloseHandle = nullptr;
    decltype(&::WinHttpCrackUrl) CrackUrl = nullptr;
    decltype(&::WinHttpGetIEProxyConfigForCurrentUser) GetIEProxyConfigForCurrentUser = nullptr;
    decltype(&::WinHttpSetOption) SetOption = nullptr;
    decltype(&::WinHttpSetTimeouts) SetTimeouts = nullptr;
    decltype(&::WinHttpConnect) Connect = nullptr;
    decltype(&::WinHttpOpenRequest) OpenRequest = nullptr;
    decltype(&::WinHttpSendRequest) SendRequest = nullptr;
    decltype(&::WinHttpReceiveResponse) ReceiveResponse = nullptr;
    decltype(&::WinHttpQueryHeaders) QueryHeaders = nullptr;
    decltype(&::WinHttpReadData) ReadData = nullptr;
    decltype(&::WinHttpQueryDataAvailable) QueryDataAvailable = nullptr;
    decltype(&::WinHttpGetProxyForUrl) GetProxyForUrl = nullptr;
    bool complete = false;
};

WinHttpApi LoadWinHttp() {
    WinHttpApi api;
    const auto module = static_cast<HMODULE>(LoadSystemLibrary(L"winhttp.dll"));
    if (module == nullptr)
        return api;
    api.complete =
        Bind(module, "WinHttpOpen", api.Open) &&
        Bind(module, "WinHttpCloseHandle", api.CloseHandle) &&
        Bind(module, "WinHttpCrackUrl", api.CrackUrl) &&
        Bind(module, "WinHttpGetIEProxyConfigForCurrentUser", api.GetIEProxyConfigForCurrentUser) &&
        Bind(module, "WinHttpSetOption", api.SetOption) &&
        Bind(module, "WinHttpSetTimeouts", api.SetTimeouts) &&
        Bind(module, "WinHttpConnect", api.Connect) &&
        Bind(module, "WinHttpOpenRequest", api.OpenRequest) &&
        Bind(module, "WinHttpSendRequest", api.SendRequest) &&
        Bind(module, "WinHttpReceiveResponse", api.ReceiveResponse) &&
        Bind(module, "WinHttpQueryHeaders", api.QueryHeaders) &&
        Bind(module, "WinHttpReadData", api.ReadData) &&
        Bind(module, "WinHttpQueryDataAvailable", api.QueryDataAvailable) &&
        Bind(module, "WinHttpGetProxyForUrl", api.GetProxyForUrl);
    return api;
}

// Null when the client cannot be loaded (the system's error is then set).
const WinHttpApi* WinHttp() {
    static const WinHttpApi api = LoadWinHttp();
    if (!api.complete) {
        if (GetLastError() == 0)
            SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return &api;
}

struct InternetCloser {
    void operator()(HINTERNET h) const { WinHttp()->CloseHandle(h); }
};
using Internet = std::unique_ptr<std::remove_pointer_t<HINTERNET>, InternetCloser>;

// Strings WinHttpGetIEProxyConfigForCurrentUser hands over.
struct ProxyConfig {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG cfg{};
    explicit ProxyConfig(const WinHttpApi& http) {
        if (!http.GetIEProxyConfigForCurrentUser(&cfg))
            cfg = {};
    }
    ~ProxyConfig() {
        if (cfg.lpszAutoConfigUrl != nullptr)
            GlobalFree(cfg.lpszAutoConfigUrl);
        if (cfg.lpszProxy != nullptr)
            GlobalFree(cfg.lpszProxy);
        if (cfg.lpszProxyBypass != nullptr)
            GlobalFree(cfg.lpszProxyBypass);
    }
    ProxyConfig(const ProxyConfig&) = delete;
    ProxyConfig& operator=(const ProxyConfig&) = delete;
};

// The proxy found for one address; its strings belong to this object.
struct FoundProxy {
    WINHTTP_PROXY_INFO info{};
    FoundProxy() = default;
    ~FoundProxy() {
        if (info.lpszProxy != nullptr)
            GlobalFree(info.lpszProxy);
        if (info.lpszProxyBypass != nullptr)
            GlobalFree(info.lpszProxyBypass);
    }
    FoundProxy(const FoundProxy&) = delete;
    FoundProxy& operator=(const FoundProxy&) = delete;
};

// How the download session reaches the server: the way the user's settings
// say, through what a configuration script or automatic detection names for
// this address (which may be no proxy at all), else through the fixed proxy,
// else as the system's own default (normally directly). Office networks
// often offer only the first. The choice is made before the session opens,
// as the proxy a session is opened with is the one every system honours.
struct ProxyChoice {
    DWORD accessType = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
    std::wstring proxy, bypass;
};

ProxyChoice ChooseProxy(const WinHttpApi& http, const wchar_t* userAgent, const std::wstring& url) {
    const ProxyConfig ie(http);
    ProxyChoice choice;
    if (ie.cfg.fAutoDetect || ie.cfg.lpszAutoConfigUrl != nullptr) {
        WINHTTP_AUTOPROXY_OPTIONS options{};
        if (ie.cfg.lpszAutoConfigUrl != nullptr) {
            options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
            options.lpszAutoConfigUrl = ie.cfg.lpszAutoConfigUrl;
        }
        if (ie.cfg.fAutoDetect) {
            options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
            options.dwAutoDetectFlags =
                WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        }
        // The script is fetched and run through a session of its own. The
        // user's Windows credentials go out only when the server that holds
        // the script asked for them and would not serve it without.
        const Internet probe(http.Open(userAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        FoundProxy found;
        options.fAutoLogonIfChallenged = FALSE;
        bool have = probe && http.GetProxyForUrl(probe.get(), url.c_str(), &options, &found.info);
        if (!have && probe && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
            options.fAutoLogonIfChallenged = TRUE;
            have = http.GetProxyForUrl(probe.get(), url.c_str(), &options, &found.info);
        }
        if (have) {
            const bool named =
                found.info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && found.info.lpszProxy;
            choice.accessType =
                named ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY;
            if (named)
                choice.proxy = found.info.lpszProxy;
            if (named && found.info.lpszProxyBypass != nullptr)
                choice.bypass = found.info.lpszProxyBypass;
            return choice;
        }
    }
    if (ie.cfg.lpszProxy != nullptr) {
        choice.accessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
        choice.proxy = ie.cfg.lpszProxy;
        if (ie.cfg.lpszProxyBypass != nullptr)
            choice.bypass = ie.cfg.lpszProxyBypass;
    }
    return choice;
}

// The response's Content-Length, or -1 when it has none or it is unreadable.
int64_t ContentLength(const WinHttpApi& http, HINTERNET request) {
    wchar_t buf[32] = {};
    DWORD size = sizeof buf;
    if (!http.QueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, buf,
                           &size, WINHTTP_NO_HEADER_INDEX))
        return -1;
    int64_t n = 0;
    for (const wchar_t* p = buf; *p != 0; ++p) {
        if (*p < L'0' || *p > L'9' || n > (INT64_MAX - 9) / 10)
            return -1;
        n = n * 10 + (*p - L'0');
    }
    return n;
}

// One transfer, shared by the thread that runs it and the thread that waits
// for it. The waiting thread may give up and leave; the transfer thread then
// stops at its next chance, and whichever lets go last frees this (closing
// the temporary file, which deletes it).
struct Transfer {
    // Set before the thread starts.
    std::wstring url;
    DownloadLimits limits;
    UString folder; // empty: the body goes to memory
    // Set by the waiting thread.
    std::atomic<bool> abandoned{false};
    // Written by the transfer thread, read by the waiting thread once done
    // is signalled (the two counts also while it runs).
    std::atomic<int64_t> received{0};
    std::atomic<int64_t> expected{-1};
    DownloadResult result;
    std::string memory;
    PartFile part;
    FileHandle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

DownloadResult Failed(int status = 0, DWORD error = GetLastError()) {
    DownloadResult r;
    r.httpStatus = status;
    r.osError = error != 0 ? error : ERROR_GEN_FAILURE;
    return r;
}

// Where a request goes: host, port, path with its query, and whether the
// connection is secured.
struct Target {
    std::wstring host, path;
    INTERNET_PORT port = 0;
    bool secure = false;
};

bool CrackTarget(const WinHttpApi& http, const std::wstring& url, Target& target,
                 DownloadResult& failure) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!http.CrackUrl(url.c_str(), 0, 0, &parts)) {
        failure = Failed();
        return false;
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        failure = Failed(0, ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
        return false;
    }
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.path.empty())
        target.path = L"/";
    target.port = parts.nPort;
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    return true;
}

// Each wait of its own. The wait for the response headers is not among the
// four of SetTimeouts and has no default on every system.
void LimitWaits(const WinHttpApi& http, HINTERNET handle, DWORD waitMs) {
    const int wait = static_cast<int>(waitMs);
    http.SetTimeouts(handle, wait, wait, wait, wait);
    http.SetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &waitMs, sizeof waitMs);
}

const wchar_t kUserAgent[] = L"Updater/1.0";

// The session, through the proxy the user's settings choose for the address.
bool OpenSession(const WinHttpApi& http, const Transfer& t, const std::wstring& url,
                 Internet& session, DownloadResult& failure) {
    const ProxyChoice proxy = ChooseProxy(http, kUserAgent, url);
    const bool named = proxy.accessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    session.reset(http.Open(
        kUserAgent, proxy.accessType, named ? proxy.proxy.c_str() : WINHTTP_NO_PROXY_NAME,
        named && !proxy.bypass.empty() ? proxy.bypass.c_str() : WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        failure = Failed();
        return false;
    }
    // TLS 1.3 where the system has it, 1.2 as the floor: older systems offer
    // only older versions unless asked, and reject the 1.3 flag they do not
    // know, so then 1.2 alone is asked for; where even that option is
    // unknown the system's own choice stands.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!http.SetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                        sizeof protocols)) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        http.SetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                       sizeof protocols);
    }
    LimitWaits(http, session.get(), t.limits.waitMs);
    return true;
}

// The handles of one request; each is closed before the one it came from.
struct Exchange {
    Internet session, connection, request;
};

// Connects to the server (or the proxy) and sends the request for url; true
// once the response's headers are in. The client is told not to follow
// redirects itself: Transport sees and judges each one.
bool Connect(const WinHttpApi& http, const Transfer& t, const std::wstring& url, Exchange& x,
             DownloadResult& failure) {
    Target target;
    if (!CrackTarget(http, url, target, failure) || !OpenSession(http, t, url, x.session, failure))
        return false;
    x.connection.reset(http.Connect(x.session.get(), target.host.c_str(), target.port, 0));
    if (!x.connection) {
        failure = Failed();
        return false;
    }
    const DWORD flags = WINHTTP_FLAG_REFRESH | (target.secure ? WINHTTP_FLAG_SECURE : 0);
    x.request.reset(http.OpenRequest(x.connection.get(), L"GET", target.path.c_str(), nullptr,
                                     WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!x.request) {
        failure = Failed();
        return false;
    }
    LimitWaits(http, x.request.get(), t.limits.waitMs);
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
    if (!http.SetOption(x.request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never) &&
        !http.SetOption(x.request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects,
                        sizeof noRedirects)) {
        failure = Failed();
        return false;
    }
    // No certificate-check option is ever relaxed here: a failed check is a
    // failed download.
    static const wchar_t kNoCache[] = L"Cache-Control: no-cache\r\nPragma: no-cache";
    if (!http.SendRequest(x.request.get(), kNoCache, static_cast<DWORD>(-1),
                          WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !http.ReceiveResponse(x.request.get(), nullptr)) {
        failure = Failed();
        return false;
    }
    return true;
}

// A response header as text; empty when absent.
std::wstring Header(const WinHttpApi& http, HINTERNET request, DWORD query) {
    DWORD size = 0;
    http.QueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
        return std::wstring();
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (!http.QueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
        return std::wstring();
    text.resize(size / sizeof(wchar_t));
    return text;
}

int Status(const WinHttpApi& http, HINTERNET request) {
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!http.QueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return 0;
    return static_cast<int>(status);
}

} // namespace

std::wstring ResolveRedirect(const std::wstring& from, const std::wstring& location) {
    // An address with a scheme of its own (whatever the scheme: the rule
    // judges it) is absolute.
    const size_t colon = location.find(L':');
    if (colon != std::wstring::npos && colon > 0 && location.find_first_of(L"/?#") > colon &&
        location.find_first_not_of(L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                   L"0123456789+-.") == colon)
        return location;
    const size_t schemeEnd = from.find(L"://");
    if (schemeEnd == std::wstring::npos)
        return std::wstring();
    if (location.rfind(L"//", 0) == 0)
        return from.substr(0, schemeEnd + 1) + location;
    const size_t pathStart = from.find(L'/', schemeEnd + 3);
    const std::wstring origin = from.substr(0, pathStart);
    if (location.rfind(L"/", 0) == 0)
        return origin + location;
    // Relative to the folder of the path, without its query.
    std::wstring path = pathStart == std::wstring::npos ? L"/" : from.substr(pathStart);
    path = path.substr(0, path.find_first_of(L"?#"));
    return origin + path.substr(0, path.rfind(L'/') + 1) + location;
}

bool RedirectAllowed(const std::wstring& from, const std::wstring& to) {
    const WinHttpApi* const http = WinHttp();
    if (http == nullptr)
        return false;
    Target a, b;
    DownloadResult ignored;
    if (!CrackTarget(*http, from, a, ignored) || !CrackTarget(*http, to, b, ignored))
        return false;
    // The answer is the update server's or nobody's: another host (or port)
    // is another server, and a step down from https to http would let
    // anyone on the way answer.
    return CompareStringOrdinal(a.host.data(), static_cast<int>(a.host.size()), b.host.data(),
                                static_cast<int>(b.host.size()), TRUE) == CSTR_EQUAL &&
           a.port == b.port && (b.secure || !a.secure);
}

namespace {

bool IsRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the response's headers promise.
struct Response {
    int httpStatus = 0;
    int64_t expected = -1; // the body's announced length, -1 for a chunked body
};

// False, with failure saying why, for a response whose body is not to be
// taken: a status other than 200 (a 206 holds part of the file, a 203 or a
// 204 not the server's file at all), no proof of completeness, or a length
// over the limit.
bool CheckResponse(const WinHttpApi& http, HINTERNET request, const DownloadLimits& limits,
                   Response& response, DownloadResult& failure) {
    response.httpStatus = Status(http, request);
    if (response.httpStatus != 200) {
        failure = Failed(response.httpStatus, ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
        return false;
    }
    // An announced length proves a body complete. A chunked body proves it
    // by its last chunk, but only as far as the client reports one missing
    // (some hand over a body that breaks off at a chunk's end as if it had
    // ended, measured under Wine): callers that cannot check what they got
    // insist on a length. A body ended by closing the connection cannot
    // tell at all.
    response.expected = ContentLength(http, request);
    if (response.expected < 0) {
        const std::wstring coding = Header(http, request, WINHTTP_QUERY_TRANSFER_ENCODING);
        if (limits.lengthRequired || coding.find(L"chunked") == std::wstring::npos) {
            failure = Failed(response.httpStatus, ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
            return false;
        }
    }
    if (response.expected >= 0 && static_cast<uint64_t>(response.expected) > limits.maxBytes) {
        failure = Failed(response.httpStatus, ERROR_FILE_TOO_LARGE);
        failure.stage = DownloadStage::Check;
        return false;
    }
    return true;
}

DownloadResult SaveFailed(int status, DWORD error = GetLastError()) {
    DownloadResult r = Failed(status, error);
    r.stage = DownloadStage::Save;
    return r;
}

// Reads the body to memory or to the part file, all of the announced length
// and not a byte more, within the size limit and the room on the file's
// volume, both judged before the first byte is written.
DownloadResult ReceiveBody(const WinHttpApi& http, HINTERNET request, Transfer& t,
                           const Response& response) {
    const int httpStatus = response.httpStatus;
    const DownloadLimits& limits = t.limits;
    uint64_t room = UINT64_MAX;
    if (!t.folder.empty()) {
        if (!t.part.Create(t.folder))
            return SaveFailed(httpStatus);
        uint64_t free = 0;
        if (!t.part.FreeSpace(free))
            return SaveFailed(httpStatus);
        room = free > limits.keepFree ? free - limits.keepFree : 0;
        if (response.expected >= 0 && static_cast<uint64_t>(response.expected) > room)
            return SaveFailed(httpStatus, ERROR_DISK_FULL);
    }
    t.expected = response.expected;
    std::string buffer(64 * 1024, '\0');
    int64_t total = 0;
    for (;;) {
        if (t.abandoned)
            return Failed(httpStatus, ERROR_OPERATION_ABORTED);
        // What has arrived, as soon as anything has: a read for a whole
        // buffer may wait until the buffer is full, and the minimum rate
        // needs to know when the body begins to flow.
        // Nothing available means the end: the read that confirms it also
        // lets the client finish with the connection.
        DWORD available = 0;
        if (!http.QueryDataAvailable(request, &available))
            return Failed(httpStatus);
        const DWORD want = available == 0 ? static_cast<DWORD>(buffer.size())
                                          : std::min<DWORD>(available, buffer.size());
        DWORD got = 0;
        if (!http.ReadData(request, buffer.data(), want, &got))
            return Failed(httpStatus);
        if (got == 0)
            break;
        if (response.expected >= 0 && total + got > response.expected)
            return Failed(httpStatus, ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
        if (static_cast<uint64_t>(total + got) > limits.maxBytes) {
            DownloadResult tooLong = Failed(httpStatus, ERROR_FILE_TOO_LARGE);
            tooLong.stage = DownloadStage::Check;
            return tooLong;
        }
        if (static_cast<uint64_t>(total + got) > room)
            return SaveFailed(httpStatus, ERROR_DISK_FULL);
        if (t.folder.empty())
            t.memory.append(buffer.data(), got);
        else if (!t.part.Write(buffer.data(), got))
            return SaveFailed(httpStatus);
        total += got;
        t.received = total;
    }
    // A connection that closes early ends the body without an error from
    // the client: only the announced length tells.
    if (response.expected >= 0 && total != response.expected)
        return Failed(httpStatus, ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
    DownloadResult ok;
    ok.ok = true;
    ok.httpStatus = httpStatus;
    return ok;
}

constexpr int kMaxRedirects = 10;

// One transfer: connect, follow the redirects the rule allows, check the
// final response, receive the body.
DownloadResult Transport(Transfer& t) {
    const WinHttpApi* const http = WinHttp();
    if (http == nullptr)
        return Failed();
    std::wstring url = t.url;
    for (int hop = 0;; ++hop) {
        Exchange x;
        Response response;
        DownloadResult failure;
        if (!Connect(*http, t, url, x, failure))
            return failure;
        const int status = Status(*http, x.request.get());
        if (IsRedirect(status)) {
            const std::wstring next =
                ResolveRedirect(url, Header(*http, x.request.get(), WINHTTP_QUERY_LOCATION));
            // Each step judged from the one before: the host and port never
            // change, and once on https the transfer stays there.
            if (hop == kMaxRedirects || next.empty() || !RedirectAllowed(url, next))
                return Failed(status, ERROR_WINHTTP_REDIRECT_FAILED);
            url = next;
            continue;
        }
        if (!CheckResponse(*http, x.request.get(), t.limits, response, failure))
            return failure;
        return ReceiveBody(*http, x.request.get(), t, response);
    }
}

// Why a complete body could not be put under its name. Replacing a file
// another program holds open is refused as "access denied", which tells the
// user nothing he can act on: when that program is the reason, say so.
DWORD SaveError(const UString& target, DWORD error) {
    if (error != ERROR_ACCESS_DENIED)
        return error;
    // Opened for attributes only and never through a link: this asks, it
    // does not touch.
    const HANDLE h = CreateFileW(ToWide(target).c_str(), FILE_READ_ATTRIBUTES | DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return error;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION ? ERROR_SHARING_VIOLATION : error;
}

// Waits for the transfer within its deadline and minimum rate; false when
// it was given up (result says why).
bool AwaitTransfer(Transfer& t, const DownloadOptions& options, DownloadResult& result) {
    const DownloadLimits& limits = options.limits;
    const ULONGLONG start = GetTickCount64();
    // Bytes received by a given time (ms from the start), one sample a
    // quarter second at most, from the moment the body flows; the oldest one
    // kept is the newest at least a rate window old.
    std::deque<std::pair<ULONGLONG, int64_t>> samples;
    const HANDLE done = t.done.get();
    for (;;) {
        ULONGLONG elapsed = GetTickCount64() - start;
        if (elapsed >= limits.totalMs) {
            result = Failed(0, ERROR_TIMEOUT);
            result.timedOut = true;
            return false;
        }
        const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(250, limits.totalMs - elapsed));
        const DWORD r =
            options.whileWaiting
                ? MsgWaitForMultipleObjectsEx(1, &done, slice, QS_ALLINPUT, MWMO_INPUTAVAILABLE)
                : WaitForSingleObject(done, slice);
        if (r == WAIT_OBJECT_0)
            return true;
        if (r == WAIT_FAILED) {
            result = Failed();
            return false;
        }
        elapsed = GetTickCount64() - start;
        DownloadProgress progress;
        progress.elapsedMs = static_cast<uint32_t>(elapsed);
        progress.received = t.received;
        progress.expected = t.expected;
        if (options.whileWaiting && !options.whileWaiting(progress)) {
            result = Failed(0, ERROR_CANCELLED);
            result.cancelled = true;
            return false;
        }
        const int64_t now = progress.received;
        if (limits.minBytesPerSecond == 0 || now == 0)
            continue;
        if (progress.expected >= 0 &&
            static_cast<uint64_t>(progress.expected) * 1000 <
                static_cast<uint64_t>(limits.minBytesPerSecond) * limits.rateWindowMs)
            continue;
        if (samples.empty())
            samples.emplace_back(elapsed, 0); // the body began to flow
        if (elapsed - samples.back().first >= 250)
            samples.emplace_back(elapsed, now);
        while (samples.size() > 1 && elapsed - samples[1].first >= limits.rateWindowMs)
            samples.pop_front();
        const auto& [then, bytes] = samples.front();
        if (elapsed - then >= limits.rateWindowMs &&
            static_cast<uint64_t>(now - bytes) * 1000 <
                static_cast<uint64_t>(limits.minBytesPerSecond) * (elapsed - then)) {
            result = Failed(0, ERROR_TIMEOUT);
            result.timedOut = true;
            return false;
        }
    }
}

// Runs the transfer on a thread of its own and waits for it. When the result
// is ok the body is complete in t and the thread has finished.
DownloadResult Run(const std::shared_ptr<Transfer>& t, const DownloadOptions& options) {
    if (!t->done)
        return Failed();
    std::thread worker;
    try {
        worker = std::thread([t] {
            t->result = Transport(*t);
            SetEvent(t->done.get());
        });
    } catch (const std::system_error&) {
        return Failed(0, ERROR_NOT_ENOUGH_MEMORY);
    }
    DownloadResult given_up;
    if (!AwaitTransfer(*t, options, given_up)) {
        // The transfer stops at its next read or when the client's own wait
        // ends; nothing waits for that.
        t->abandoned = true;
        worker.detach();
        return given_up;
    }
    worker.join();
    return t->result;
}

} // namespace

DownloadResult DownloadToFile(const UString& url, const UString& fileName,
                              const DownloadOptions& options) {
    auto t = std::make_shared<Transfer>();
    t->url = ToWide(url);
    t->limits = options.limits;
    t->folder = ExtractFilePath(fileName);
    if (t->folder.empty())
        t->folder = u".";
    DownloadResult r = Run(t, options);
    if (!r.ok)
        return r;
    if (options.accept && !options.accept(t->part.Handle(), t->part.Path())) {
        DownloadResult refused = Failed(r.httpStatus, ERROR_INVALID_DATA);
        refused.stage = DownloadStage::Check;
        return refused;
    }
    if (!t->part.CommitAs(ExtractFileName(fileName)))
        return SaveFailed(r.httpStatus, SaveError(fileName, GetLastError()));
    return r;
}

DownloadResult DownloadToMemory(const UString& url, std::string& body,
                                const DownloadOptions& options) {
    auto t = std::make_shared<Transfer>();
    t->url = ToWide(url);
    t->limits = options.limits;
    const DownloadResult r = Run(t, options);
    if (r.ok)
        body = std::move(t->memory);
    return r;
}

} // namespace qv
