// Downloads over the system's HTTP client against a loopback server of the
// test's own that answers with exact bytes: only a 2xx status with the whole
// announced body makes a file, and a failure leaves nothing behind.
#include <windows.h>

#include <winhttp.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/filesys.h"
#include "platform/win32/download.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_util.h"
#include "tests/support/win_process.h"

using namespace qv;

namespace {

// Answers every connection with one canned response, then hangs up. The
// server is a program of its own (canned_server.exe), so that the test
// program keeps a single thread.
class CannedServer {
  public:
    // dripMs: a byte at a time, so far apart; holdMs: the connection stays
    // open so long after the response.
    explicit CannedServer(const std::string& response, int dripMs = 0, int holdMs = 0)
        : folder_(temp_.Folder()) {
        testsupport::WriteFileBytes(folder_ + L"response", {response.begin(), response.end()});
        const auto write = [&](const wchar_t* name, int value) {
            const std::string text = std::to_string(value);
            testsupport::WriteFileBytes(folder_ + name, {text.begin(), text.end()});
        };
        write(L"drip-ms", dripMs);
        write(L"hold-ms", holdMs);
        const std::wstring folder = folder_.substr(0, folder_.size() - 1);
        if (!server_.Start(testsupport::ExeFolder() + L"canned_server.exe",
                           L"\"" + folder + L"\"")) {
            ADD_FAILURE() << "canned_server.exe did not start";
            return;
        }
        DWORD code = 0;
        for (int i = 0; i < 600 && port_ == 0 && !server_.Wait(50, code); ++i) {
            const auto text = testsupport::ReadFileBytes(folder_ + L"port");
            if (!text.empty())
                port_ = std::stoi(std::string(text.begin(), text.end()));
        }
        EXPECT_NE(port_, 0) << "the server did not come up";
    }
    // The server goes before its folder.
    ~CannedServer() { server_.Kill(); }
    UString Url(const char* path) const {
        return FromUtf8("http://127.0.0.1:" + std::to_string(port_) + path);
    }
    std::vector<std::string> Requests() const {
        std::vector<std::string> out;
        for (;;) {
            const std::wstring name = folder_ + L"request-" + std::to_wstring(out.size());
            if (GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES)
                return out;
            const auto bytes = testsupport::ReadFileBytes(name);
            out.emplace_back(bytes.begin(), bytes.end());
        }
    }

  private:
    testsupport::TempDir temp_{"canned_server"};
    std::wstring folder_;
    testsupport::RunningProcess server_;
    int port_ = 0;
};

std::string Body() {
    std::string b;
    for (int i = 0; i < 200000; ++i)
        b.push_back(static_cast<char>(i * 13 + 5));
    return b;
}

std::string Response(const std::string& status, const std::string& headers,
                     const std::string& body) {
    return "HTTP/1.1 " + status + "\r\n" + headers + "Connection: close\r\n\r\n" + body;
}

std::string Length(size_t n) {
    return "Content-Length: " + std::to_string(n) + "\r\n";
}

class DownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = FromWide(temp_.Folder());
        target_ = folder_ + u"update_quorvane.exe";
    }
    std::vector<UString> Files() const {
        std::vector<UString> names;
        ListFolder(folder_, [&](const FoundEntry& e) { names.push_back(e.name); });
        return names;
    }
    std::string Read(const UString& path) const {
        std::string out;
        const HANDLE h = CreateFileW(ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return "<missing>";
        char buf[65536];
        DWORD n = 0;
        while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0)
            out.append(buf, n);
        CloseHandle(h);
        return out;
    }
    void Write(const UString& path, const std::string& bytes) const {
        const HANDLE h =
            CreateFileW(ToWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD n = 0;
        WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
        CloseHandle(h);
    }
    testsupport::TempDir temp_{"download"};
    UString folder_;
    UString target_;
};

TEST_F(DownloadTest, CompleteBodyReplacesTheFileAndAsksCachesNotToAnswer) {
    const std::string body = Body();
    CannedServer server(Response("200 OK", Length(body.size()), body));
    Write(target_, "old setup");
    const DownloadResult r = DownloadToFile(server.Url("/program.exe"), target_);
    ASSERT_TRUE(r.ok) << r.osError;
    EXPECT_EQ(r.httpStatus, 200);
    EXPECT_TRUE(Read(target_) == body);
    EXPECT_EQ(Files(), std::vector<UString>{u"update_quorvane.exe"}); // no temporary left
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("GET /program.exe HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(requests[0].find("Cache-Control: no-cache"), std::string::npos);
}

TEST_F(DownloadTest, EveryLieIsAFailureThatLeavesNothingBehind) {
    const std::string body = Body();
    const std::string half = body.substr(0, body.size() / 2);
    struct Case {
        const char* name;
        std::string response;
        int status;
    } const cases[] = {
        {"404 with an error page", Response("404 Not Found", Length(9), "not found"), 404},
        {"500", Response("500 Internal Server Error", Length(0), ""), 500},
        {"no content", Response("204 No Content", "", ""), 204},
        {"part of the file", Response("206 Partial Content", Length(half.size()), half), 206},
        {"body cut short", Response("200 OK", Length(body.size()), half), 200},
        {"chunked body cut short",
         Response("200 OK", "Transfer-Encoding: chunked\r\n", "2000\r\n" + half.substr(0, 0x2000)),
         200},
        {"body ended by closing only", Response("200 OK", "", body), 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            CannedServer server(c.response);
            const DownloadResult r = DownloadToFile(server.Url("/program.exe"), target_);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.httpStatus, c.status);
            EXPECT_NE(r.osError, 0u);
            EXPECT_TRUE(Files().empty());
        }
        // An existing file of that name is left as it was.
        Write(target_, "old setup");
        {
            CannedServer server(c.response);
            EXPECT_FALSE(DownloadToFile(server.Url("/program.exe"), target_).ok);
        }
        EXPECT_EQ(Read(target_), "old setup");
        EXPECT_EQ(Files(), std::vector<UString>{u"update_quorvane.exe"});
        RemoveFile(target_);
    }
}

TEST_F(DownloadTest, NoServerOrNoHttpAddressFails) {
    UString refused;
    {
        CannedServer server("");
        refused = server.Url("/version.txt"); // the port is closed again below
    }
    for (const UString& url :
         {refused, UString(u"ftp://127.0.0.1/version.txt"), UString(u"not an address")}) {
        SCOPED_TRACE(ToUtf8(url));
        const DownloadResult r = DownloadToFile(url, target_);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.httpStatus, 0);
        EXPECT_TRUE(Files().empty());
    }
}

DownloadOptions Limited(uint32_t waitMs, uint32_t totalMs, uint32_t minRate = 0,
                        uint32_t rateWindowMs = 0) {
    DownloadOptions o;
    o.limits.waitMs = waitMs;
    o.limits.totalMs = totalMs;
    o.limits.minBytesPerSecond = minRate;
    o.limits.rateWindowMs = rateWindowMs;
    return o;
}

// Each wait is bounded by the transfer's own deadline and minimum rate,
// whatever the client does with its time-out options: a server that takes
// the request and never answers, one that stops in the middle of the body,
// and one that trickles a byte at a time (each byte restarts the client's
// own time-outs).
TEST_F(DownloadTest, DeadlineAndMinimumRateEndEveryStall) {
    const std::string body = Body();
    const std::string head = Response("200 OK", Length(body.size()), "");
    struct Case {
        const char* name;
        std::string response;
        int dripMs;
        DownloadOptions options;
    } const cases[] = {
        {"never answers, deadline", "", 0, Limited(120000, 3000)},
        {"stops in the body, deadline", head + body.substr(0, 1000), 0, Limited(120000, 3000)},
        {"trickles, deadline", head + body, 100, Limited(120000, 3000)},
        {"trickles, rate", head + body, 100, Limited(120000, 120000, 100, 2000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(target_, "old setup");
        CannedServer server(c.response, c.dripMs, 60000);
        const DownloadResult r = DownloadToFile(server.Url("/program.exe"), target_, c.options);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.timedOut);
        EXPECT_EQ(Read(target_), "old setup");
        // The abandoned transfer's file is marked for deletion; it goes with
        // the transfer at the latest.
        RemoveFile(target_);
    }
}

// The client's own time-outs: each single wait ends by itself, the wait for
// the response headers included (Wine bounds that one only when its own
// option is set: the four of SetTimeouts leave it waiting for ever).
TEST_F(DownloadTest, EachWaitOfTheClientIsBounded) {
    const std::string body = Body();
    struct Case {
        const char* name;
        std::string response;
    } const cases[] = {
        {"no response headers", ""},
        {"body stops", Response("200 OK", Length(body.size()), body.substr(0, 1000))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CannedServer server(c.response, 0, 60000);
        const DownloadResult r =
            DownloadToFile(server.Url("/program.exe"), target_, Limited(2000, 30000));
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.timedOut) << "the deadline, not the client, ended the wait";
        // Windows names the client's time-out; Wine passes on the socket's.
        EXPECT_TRUE(r.osError == ERROR_WINHTTP_TIMEOUT || r.osError == WSAETIMEDOUT) << r.osError;
    }
}

TEST_F(DownloadTest, TheWaitKeepsCallingBackAndCanBeStopped) {
    CannedServer server("", 0, 60000);
    DownloadOptions o = Limited(120000, 30000);
    int calls = 0;
    o.whileWaiting = [&](const DownloadProgress& progress) {
        ++calls;
        return progress.elapsedMs < 1000;
    };
    const DownloadResult r = DownloadToFile(server.Url("/program.exe"), target_, o);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.timedOut);
    EXPECT_GE(calls, 3); // at least every quarter second
}

TEST_F(DownloadTest, ARefusedBodyLeavesTheEarlierFile) {
    const std::string body = Body();
    CannedServer server(Response("200 OK", Length(body.size()), body));
    Write(target_, "old setup");
    DownloadOptions o;
    std::string seen;
    o.accept = [&](void* file, const UString& path) {
        // The whole body is there to be checked, by handle only.
        char buf[16] = {};
        OVERLAPPED at{};
        DWORD n = 0;
        ReadFile(static_cast<HANDLE>(file), buf, sizeof buf, &n, &at);
        seen.assign(buf, n);
        EXPECT_NE(path, target_);
        return false;
    };
    const DownloadResult r = DownloadToFile(server.Url("/program.exe"), target_, o);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.stage, DownloadStage::Check);
    EXPECT_EQ(seen, body.substr(0, 16));
    EXPECT_EQ(Read(target_), "old setup");
    EXPECT_EQ(Files(), std::vector<UString>{u"update_quorvane.exe"});
}

TEST_F(DownloadTest, ATargetInUseIsASaveFailureWithTheSystemsReason) {
    const std::string body = Body();
    CannedServer server(Response("200 OK", Length(body.size()), body));
    Write(target_, "old setup");
    const HANDLE open = CreateFileW(ToWide(target_).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(open, INVALID_HANDLE_VALUE);
    const DownloadResult r = DownloadToFile(server.Url("/program.exe"), target_);
    CloseHandle(open);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.stage, DownloadStage::Save);
    EXPECT_EQ(r.osError, static_cast<uint32_t>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(Read(target_), "old setup");
    EXPECT_EQ(Files(), std::vector<UString>{u"update_quorvane.exe"});
}

// The minimum rate judges a body that flows, not the wait for it, and not a
// body too small to show a rate: five bytes that come after the headers took
// three seconds to trickle in are a version file, not a stalled server.
TEST_F(DownloadTest, TheMinimumRateSparesALateSmallBody) {
    const std::string small = "1.8\r\n";
    CannedServer server(Response("200 OK", Length(small.size()), small), 40);
    std::string got;
    const DownloadResult r =
        DownloadToMemory(server.Url("/version.txt"), got, Limited(120000, 60000, 100, 1000));
    EXPECT_TRUE(r.ok) << r.osError;
    EXPECT_EQ(got, small);
}

// Announced too long for the limit or for the room on the disk: refused
// before a byte is written, the first as the server's fault, the second as
// this machine's, with the system's reason.
TEST_F(DownloadTest, ALengthOverTheLimitOrTheFreeSpaceIsRefusedBeforeWriting) {
    const std::string body = Body();
    CannedServer server(Response("200 OK", Length(body.size()), body));
    DownloadOptions limited;
    limited.limits.maxBytes = body.size() - 1;
    DownloadResult r = DownloadToFile(server.Url("/program.exe"), target_, limited);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.stage, DownloadStage::Check);
    EXPECT_EQ(r.osError, static_cast<uint32_t>(ERROR_FILE_TOO_LARGE));
    EXPECT_TRUE(Files().empty());

    DownloadOptions crowded;
    crowded.limits.keepFree = UINT64_MAX / 2;
    r = DownloadToFile(server.Url("/program.exe"), target_, crowded);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.stage, DownloadStage::Save);
    EXPECT_EQ(r.osError, static_cast<uint32_t>(ERROR_DISK_FULL));
    EXPECT_TRUE(Files().empty());
}

TEST(Redirects, OnlyWithinTheServerAndNeverDownToHttp) {
    struct {
        const wchar_t *from, *location, *resolved;
        bool allowed;
    } const cases[] = {
        {L"https://u.example/a/version.txt", L"/b/v.txt", L"https://u.example/b/v.txt", true},
        {L"https://u.example/a/version.txt?x=1", L"v2.txt", L"https://u.example/a/v2.txt", true},
        {L"https://u.example:8443/a", L"//u.example:8443/b", L"https://u.example:8443/b", true},
        {L"https://u.example/a", L"HTTPS://U.EXAMPLE/b", L"HTTPS://U.EXAMPLE/b", true},
        {L"http://127.0.0.1:80/a", L"https://127.0.0.1:80/b", L"https://127.0.0.1:80/b", true},
        {L"https://u.example/a", L"http://u.example/a", L"http://u.example/a", false},
        {L"https://u.example/a", L"http://u.example:443/a", L"http://u.example:443/a", false},
        {L"https://u.example/a", L"https://other.example/a", L"https://other.example/a", false},
        {L"https://u.example/a", L"https://u.example:444/a", L"https://u.example:444/a", false},
        {L"http://127.0.0.1:1/a", L"http://localhost:1/a", L"http://localhost:1/a", false},
        {L"https://u.example/a", L"ftp://u.example/a", L"ftp://u.example/a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToUtf8(FromWide(c.location)));
        const std::wstring next = ResolveRedirect(c.from, c.location);
        EXPECT_EQ(next, c.resolved);
        EXPECT_EQ(RedirectAllowed(c.from, next), c.allowed);
    }
}

// Redirects are followed here, each judged: one to another host is refused
// without asking it, and a loop ends.
TEST_F(DownloadTest, ARedirectElsewhereIsRefusedAndALoopEnds) {
    {
        CannedServer server(
            Response("302 Found", "Location: http://localhost:1/x\r\n" + Length(0), ""));
        const DownloadResult r = DownloadToFile(server.Url("/program.exe"), target_);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.osError, static_cast<uint32_t>(ERROR_WINHTTP_REDIRECT_FAILED));
        EXPECT_EQ(server.Requests().size(), 1u);
    }
    CannedServer server(Response("301 Moved Permanently", "Location: /again\r\n" + Length(0), ""));
    const DownloadResult r = DownloadToFile(server.Url("/program.exe"), target_);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.osError, static_cast<uint32_t>(ERROR_WINHTTP_REDIRECT_FAILED));
    EXPECT_EQ(server.Requests().size(), 11u);
    EXPECT_TRUE(Files().empty());
}

TEST(DownloadToMemory, AChunkedBodyOnlyWhereItIsAllowed) {
    const std::string chunked =
        Response("200 OK", "Transfer-Encoding: chunked\r\n", "3\r\n1.8\r\n2\r\n\r\n\r\n0\r\n\r\n");
    DownloadOptions o;
    o.limits.lengthRequired = false;
    {
        CannedServer server(chunked);
        std::string got;
        const DownloadResult r = DownloadToMemory(server.Url("/version.txt"), got, o);
        EXPECT_TRUE(r.ok) << r.osError;
        EXPECT_EQ(got, "1.8\r\n");
    }
    CannedServer server(chunked);
    std::string got;
    EXPECT_FALSE(DownloadToMemory(server.Url("/version.txt"), got).ok);
}

TEST(DownloadToMemory, TakesTheBodyUpToItsLimit) {
    const std::string body = "1.8\r\n";
    {
        CannedServer server(Response("200 OK", Length(body.size()), body));
        std::string got;
        ASSERT_TRUE(DownloadToMemory(server.Url("/version.txt"), got).ok);
        EXPECT_EQ(got, body);
    }
    CannedServer server(Response("200 OK", Length(5000), std::string(5000, '1')));
    DownloadOptions o;
    o.limits.maxBytes = 4096;
    std::string got;
    const DownloadResult r = DownloadToMemory(server.Url("/version.txt"), got, o);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.stage, DownloadStage::Check);
    EXPECT_TRUE(got.empty());
}

} // namespace
