// A loopback HTTP server for the download tests, run as a program of its own:
// a socket server on a second thread of the test program upsets Wine when the
// test program is an emulated 32-bit one. Usage: canned_server FOLDER
//   FOLDER\response  the bytes sent to every connection, which is then closed
//   FOLDER\port      written once the server listens (its port, in decimal)
//   FOLDER\request-N the N-th request (from 0), written before it is answered
//   FOLDER\drip-ms   optional: the response goes out a byte at a time, this
//                    many milliseconds apart
//   FOLDER\hold-ms   optional: the connection is held open this long after
//                    the response (an empty response: a server that never
//                    answers)
// Runs until it is terminated.
#include <winsock2.h>

#include <windows.h>

#include <string>

#include "tests/support/test_util.h"
#include "tests/support/win_process.h"

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

std::vector<unsigned char> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2)
        return 2;
    const std::wstring folder = std::wstring(argv[1]) + L"\\";
    const std::vector<unsigned char> response = ReadFileBytes(folder + L"response");
    const auto number = [&](const wchar_t* name) {
        const std::vector<unsigned char> text = ReadFileBytes(folder + name);
        return text.empty() ? 0 : std::stoi(std::string(text.begin(), text.end()));
    };
    const int dripMs = number(L"drip-ms");
    const int holdMs = number(L"hold-ms");

    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return 3;
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int len = sizeof addr;
    if (listener == INVALID_SOCKET ||
        bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 4;
    // Renamed into place so that a reader never sees half of it.
    if (!WriteFileBytes(folder + L"port.part", Bytes(std::to_string(ntohs(addr.sin_port)))) ||
        !MoveFileW((folder + L"port.part").c_str(), (folder + L"port").c_str()))
        return 5;

    for (int n = 0;; ++n) {
        const SOCKET c = accept(listener, nullptr, nullptr);
        if (c == INVALID_SOCKET)
            return 6;
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const int got = recv(c, buf, sizeof buf, 0);
            if (got <= 0)
                break;
            request.append(buf, static_cast<size_t>(got));
        }
        WriteFileBytes(folder + L"request-" + std::to_wstring(n), Bytes(request));
        if (dripMs == 0) {
            send(c, reinterpret_cast<const char*>(response.data()),
                 static_cast<int>(response.size()), 0);
        } else {
            for (const unsigned char byte : response) {
                if (send(c, reinterpret_cast<const char*>(&byte), 1, 0) != 1)
                    break;
                Sleep(static_cast<DWORD>(dripMs));
            }
        }
        Sleep(static_cast<DWORD>(holdMs));
        shutdown(c, SD_BOTH);
        closesocket(c);
    }
}
