/*
 * Helpers for the end-to-end installer tests: they resolve the shell and test folders, build an
 * installer by appending a ZIP archive to the stub, run it while watching for boxes, and check
 * what it installed. ListFiles gives sorted relative paths, so ExpectInstalledLike can compare the
 * payload tree and ProgramFolder as whole vectors before it checks each file's bytes, local write
 * time and read-only flag. ExpectLink reads a link through the shell and then reads its raw
 * header.
 */
#include "tests/e2e/installer_e2e.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/text.h"
#include "platform/win32/shell_link.h"
#include "tests/support/test_util.h"
#include "tests/support/win_dialogs.h"
#include "tests/support/win_process.h"

namespace e2e {

using testsupport::ReadFileBytes;

namespace {

// On an open failure the zeroed SYSTEMTIME comes back, so the callers' field checks fail instead
// of reading garbage. FILE_FLAG_BACKUP_SEMANTICS lets folders open as well.
SYSTEMTIME LocalWriteTime(const std::wstring& path) {
    SYSTEMTIME st{};
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return st;
    FILETIME ft, local;
    GetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
    // Converted to local time because ExpectInstalledLike compares local clock fields such as
    // 12:34.
    FileTimeToLocalFileTime(&ft, &local);
    FileTimeToSystemTime(&local, &st);
    return st;
}

} // namespace

std::wstring SpecialFolder(REFKNOWNFOLDERID id) {
    PWSTR p = nullptr;
    std::wstring out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &p)))
        out = p;
    // Reached on both paths; on failure the result stays empty.
    CoTaskMemFree(p);
    return out;
}

std::wstring StagingFolder() {
    return SpecialFolder(FOLDERID_RoamingAppData) + L"\\Quorvane\\Setup3 zip\\";
}

void MakeStagingFolder() {
    // The parent comes first, since CreateDirectoryW makes only the last component; an "already
    // exists" failure is ignored.
    CreateDirectoryW((SpecialFolder(FOLDERID_RoamingAppData) + L"\\Quorvane").c_str(), nullptr);
    CreateDirectoryW(StagingFolder().c_str(), nullptr);
}

std::wstring Payloads() {
    return testsupport::FromUnixPath(E2E_PAYLOADS) + L"\\";
}

std::wstring ProgramFolder() {
    // The first two characters of the Windows folder give the drive, e.g. "C:" from "C:\Windows".
    const std::wstring drive = SpecialFolder(FOLDERID_Windows).substr(0, 2);
    return drive + (testsupport::RunsUnderWow64() ? L"\\Program Files (x86)" : L"\\Program Files") +
           L"\\QvE2EApp\\";
}

std::wstring StartMenuGroup() {
    return SpecialFolder(FOLDERID_StartMenu) + L"\\Programs\\E2E App\\";
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool KeyHasValue(const std::wstring& key, const wchar_t* value, REGSAM view) {
    HKEY h;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | view, &h) != 0)
        return false;
    const bool has = RegQueryValueExW(h, value, nullptr, nullptr, nullptr, nullptr) == 0;
    RegCloseKey(h);
    return has;
}

void ListFiles(const std::wstring& root, const std::wstring& rel, std::vector<std::wstring>& out) {
    WIN32_FIND_DATAW fd;
    // Rel is empty or ends in a backslash, so the pattern is always a folder followed by "*".
    HANDLE h = FindFirstFileW((root + rel + L"*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring n = fd.cFileName;
        if (n == L"." || n == L"..")
            continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ListFiles(root, rel + n + L"\\", out);
        else
            out.push_back(rel + n);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    // The outermost call sorts last, so the whole list ends sorted, including entries added by the
    // recursive calls.
    std::sort(out.begin(), out.end());
}

std::wstring MakeInstaller(const std::wstring& folder, const std::vector<unsigned char>& zip,
                           const std::wstring& name) {
    auto bytes = ReadFileBytes(testsupport::ExeFolder() + L"unfurler.exe");
    // A missing or unreadable stub shows up here as a tiny size, not as a broken installer later.
    EXPECT_GT(bytes.size(), 10000u);
    bytes.insert(bytes.end(), zip.begin(), zip.end());
    const std::wstring path = folder + name;
    EXPECT_TRUE(testsupport::WriteFileBytes(path, bytes));
    return path;
}

void RunInstaller(const std::wstring& exe, const std::wstring& dir) {
    testsupport::RunningProcess p;
    ASSERT_TRUE(p.Start(exe, L"", dir));
    DWORD code = 99;
    // Up to 240 waits of 500 ms each. If the process never ends, the code stays 99 and the check
    // below fails.
    for (int i = 0; i < 240 && !p.Wait(500, code); ++i) {
        testsupport::FoundDialog box;
        // Any box during a plain run is a failure, and the process is killed so the test does not
        // hang.
        if (testsupport::WaitForDialog(p.Pid(), 1, box)) {
            ADD_FAILURE() << "unexpected box: " << std::string(box.text.begin(), box.text.end());
            p.Kill();
            return;
        }
    }
    EXPECT_EQ(code, 0u);
}

void ExpectLink(const std::wstring& link, const std::wstring& target) {
    SCOPED_TRACE(std::string(link.begin(), link.end()));
    ASSERT_TRUE(Exists(link));
    const qv::TShellLinkFields f = qv::LoadShellLink(qv::FromWide(link));
    EXPECT_EQ(qv::ToWide(f.Path), target);
    // The expected working folder is the target up to its last backslash, e.g. "C:\P\app.exe"
    // gives "C:\P\".
    EXPECT_EQ(qv::ToWide(f.WorkingDirectory), target.substr(0, target.find_last_of(L'\\') + 1));
    EXPECT_EQ(qv::ToWide(f.IconLocation), target);
    EXPECT_EQ(f.IconIndex, 0);
    EXPECT_TRUE(f.Arguments.empty());
    // Wine reports 1 for every loaded link: the header holds the real value.
    const auto bytes = ReadFileBytes(link);
    ASSERT_GT(bytes.size(), 0x40u);
    EXPECT_EQ(bytes[0], 0x4C);
    // Bytes 0x3C to 0x3F are put together little-endian and must be zero.
    EXPECT_EQ(bytes[0x3C] | bytes[0x3D] << 8 | bytes[0x3E] << 16 | bytes[0x3F] << 24, 0);
}

void ExpectInstalledLike(const std::wstring& payload, WORD day, WORD second) {
    std::vector<std::wstring> expected, installed;
    ListFiles(payload, L"", expected);
    ListFiles(ProgramFolder(), L"", installed);
    // ASSERT, so the per-file loop runs only when both lists match name for name.
    ASSERT_EQ(installed, expected);
    for (const auto& rel : expected) {
        SCOPED_TRACE(std::string(rel.begin(), rel.end()));
        EXPECT_EQ(ReadFileBytes(ProgramFolder() + rel), ReadFileBytes(payload + rel));
        const SYSTEMTIME t = LocalWriteTime(ProgramFolder() + rel);
        EXPECT_EQ(t.wYear, 2021);
        EXPECT_EQ(t.wMonth, 6);
        EXPECT_EQ(t.wDay, day);
        EXPECT_EQ(t.wHour, 12);
        EXPECT_EQ(t.wMinute, 34);
        EXPECT_EQ(t.wSecond, second);
        const DWORD attr = GetFileAttributesW((ProgramFolder() + rel).c_str());
        // Only lib\readonly.txt may carry the read-only attribute; every other file must lack it.
        EXPECT_EQ((attr & FILE_ATTRIBUTE_READONLY) != 0, rel == L"lib\\readonly.txt");
    }
}

} // namespace e2e
