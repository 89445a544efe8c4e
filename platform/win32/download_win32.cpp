#include "platform/win32/download.h"

#include <windows.h>

#include <winhttp.h>

#include <memory>
#include <string>
#include <type_traits>

#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/win32/dll_search.h"
#include "platform/win32/handle.h"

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
    decltype(&::WinHttpGetProxyForUrl) GetProxyForUrl = nullptr;
    bool complete = false;
};

template <class F> bool Bind(HMODULE module, const char* name, F& fn) {
    fn = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return fn != nullptr;
}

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
        options.fAutoLogonIfChallenged = TRUE;
        // The script is fetched and run through a session of its own.
        const Internet probe(http.Open(userAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        FoundProxy found;
        if (probe && http.GetProxyForUrl(probe.get(), url.c_str(), &options, &found.info)) {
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

// The temporary file the body is written to; deleted unless it was renamed
// into place.
class PartFile {
  public:
    explicit PartFile(UString path) : path_(std::move(path)) {}
    ~PartFile() {
        file_.reset();
        if (!committed_)
            DeleteFileW(ToWide(path_).c_str());
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    bool Open() {
        const HANDLE h = CreateFileW(ToWide(path_).c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        file_.reset(h);
        return true;
    }
    bool Write(const char* data, DWORD n) {
        DWORD written = 0;
        if (!WriteFile(file_.get(), data, n, &written, nullptr))
            return false;
        if (written != n) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        return true;
    }
    bool CommitAs(const UString& target) {
        if (!FlushFileBuffers(file_.get()))
            return false;
        file_.reset();
        if (!MoveFileExW(ToWide(path_).c_str(), ToWide(target).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return false;
        committed_ = true;
        return true;
    }

  private:
    UString path_;
    FileHandle file_;
    bool committed_ = false;
};

DownloadResult Failed(int status = 0, DWORD error = GetLastError()) {
    DownloadResult r;
    r.httpStatus = status;
    r.osError = error != 0 ? error : ERROR_GEN_FAILURE;
    return r;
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

bool MakeUniqueFile(const UString& folder, const UString& prefix, UString& path) {
    wchar_t name[MAX_PATH + 1] = {};
    if (GetTempFileNameW(ToWide(folder).c_str(), ToWide(prefix).c_str(), 0, name) == 0)
        return false;
    path = FromWide(name);
    return true;
}

} // namespace

UString CreateUniqueFile(const UString& folder, const UString& prefix) {
    UString path;
    if (!MakeUniqueFile(folder, prefix, path))
        RaiseLastOSError();
    return path;
}

DownloadResult DownloadToFile(const UString& url, const UString& fileName) {
    const WinHttpApi* const http = WinHttp();
    if (http == nullptr)
        return Failed();
    const std::wstring wurl = ToWide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!http->CrackUrl(wurl.c_str(), 0, 0, &parts))
        return Failed();
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return Failed(0, ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty())
        path = L"/";

    static const wchar_t kUserAgent[] = L"Updater/1.0";
    const ProxyChoice proxy = ChooseProxy(*http, kUserAgent, wurl);
    const bool named = proxy.accessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    const Internet session(http->Open(
        kUserAgent, proxy.accessType, named ? proxy.proxy.c_str() : WINHTTP_NO_PROXY_NAME,
        named && !proxy.bypass.empty() ? proxy.bypass.c_str() : WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session)
        return Failed();
    // TLS 1.3 where the system has it, 1.2 as the floor: older systems offer
    // only older versions unless asked, and reject the 1.3 flag they do not
    // know, so then 1.2 alone is asked for; where even that option is
    // unknown the system's own choice stands.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!http->SetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                         sizeof protocols)) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        http->SetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                        sizeof protocols);
    }
    // A server that stops answering must not freeze the window for ever.
    http->SetTimeouts(session.get(), 30000, 30000, 30000, 60000);

    const Internet connection(http->Connect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection)
        return Failed();
    const DWORD flags =
        WINHTTP_FLAG_REFRESH | (parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
    const Internet request(http->OpenRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             flags));
    if (!request)
        return Failed();
    // No certificate-check option is ever relaxed here: a failed check is a
    // failed download.
    static const wchar_t kNoCache[] = L"Cache-Control: no-cache\r\nPragma: no-cache";
    if (!http->SendRequest(request.get(), kNoCache, static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA,
                           0, 0, 0) ||
        !http->ReceiveResponse(request.get(), nullptr))
        return Failed();

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!http->QueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return Failed();
    const int httpStatus = static_cast<int>(status);
    if (status < 200 || status > 299)
        return Failed(httpStatus, ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
    // Only an announced length proves a body complete: a chunked body that
    // breaks off before its last chunk is handed over by some clients as if
    // it had ended (measured under Wine), and a body ended by closing the
    // connection cannot tell at all. The update server must send the length.
    const int64_t expected = ContentLength(*http, request.get());
    if (expected < 0)
        return Failed(httpStatus, ERROR_WINHTTP_INVALID_SERVER_RESPONSE);

    UString folder = ExtractFilePath(fileName);
    if (folder.empty())
        folder = u".";
    UString partName;
    if (!MakeUniqueFile(folder, u"dl", partName))
        return Failed(httpStatus);
    PartFile part(partName);
    if (!part.Open())
        return Failed(httpStatus);

    std::string buffer(64 * 1024, '\0');
    int64_t total = 0;
    for (;;) {
        DWORD got = 0;
        if (!http->ReadData(request.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got))
            return Failed(httpStatus);
        if (got == 0)
            break;
        if (!part.Write(buffer.data(), got))
            return Failed(httpStatus);
        total += got;
    }
    // A connection that closes early ends the body without an error from
    // the client: only the announced length tells.
    if (total != expected)
        return Failed(httpStatus, ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
    if (!part.CommitAs(fileName))
        return Failed(httpStatus);
    DownloadResult ok;
    ok.ok = true;
    ok.httpStatus = httpStatus;
    return ok;
}

} // namespace qv
