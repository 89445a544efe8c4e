#include <gtest/gtest.h>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "tests/support/win_dialogs.h"
#include "tests/support/win_process.h"

using namespace testsupport;

namespace {

const std::vector<unsigned char> kEmptyZip = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0,
                                              0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0};

std::wstring SpecialFolder(REFKNOWNFOLDERID id) {
    PWSTR p = nullptr;
    std::wstring out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &p)))
        out = p;
    CoTaskMemFree(p);
    return out;
}

std::wstring StagingFolder() {
    return SpecialFolder(FOLDERID_RoamingAppData) + L"\\Quorvane\\Setup3 zip\\";
}

// Copies the stub and appends the archive: what the authoring tool does.
std::wstring MakeInstaller(const std::wstring& folder, const std::vector<unsigned char>& zip,
                           const std::wstring& name = L"setup.exe") {
    auto bytes = ReadFileBytes(ExeFolder() + L"unfurler.exe");
    EXPECT_GT(bytes.size(), 10000u);
    bytes.insert(bytes.end(), zip.begin(), zip.end());
    const std::wstring path = folder + name;
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    return path;
}

bool KeyHasValue(const std::wstring& key, const wchar_t* value) {
    HKEY h;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &h) != 0)
        return false;
    const bool has = RegQueryValueExW(h, value, nullptr, nullptr, nullptr, nullptr) == 0;
    RegCloseKey(h);
    return has;
}

} // namespace

// An installer whose archive carries no settings shows the strip, runs both
// passes, refuses to install anywhere, says so in an error box and ends with
// exit code 0 once the box is answered; nothing outside staging is touched.
TEST(InstallerEndToEnd, WithoutSettingsReportsAndChangesNothing) {
    const std::wstring dir = MakeTempFolder(L"e2e_nosettings");
    const std::wstring staging = StagingFolder();
    CreateDirectoryW((SpecialFolder(FOLDERID_RoamingAppData) + L"\\Quorvane").c_str(), nullptr);
    CreateDirectoryW(staging.c_str(), nullptr);
    WriteFileBytes(staging + L"left-over.txt", {'x'});
    const std::wstring exe = MakeInstaller(dir, kEmptyZip);

    RunningProcess p;
    ASSERT_TRUE(p.Start(exe, L"", dir));
    FoundDialog box;
    ASSERT_TRUE(WaitForDialog(p.Pid(), 30000, box)) << "no message box";
    EXPECT_EQ(box.text, L"Brak ustawień instalacji.");
    EXPECT_EQ(box.caption, L"setup");
    EXPECT_EQ(box.buttons, std::vector<std::wstring>{L"OK"});
    EXPECT_TRUE(box.hasErrorIcon);
    // The program waits for the answer before it ends.
    DWORD code = 99;
    EXPECT_FALSE(p.Wait(500, code));
    ASSERT_TRUE(ClickButton(box, L"OK"));
    ASSERT_TRUE(p.Wait(30000, code));
    EXPECT_EQ(code, 0u);

    EXPECT_EQ(GetFileAttributesW((staging + L"left-over.txt").c_str()), INVALID_FILE_ATTRIBUTES)
        << "the staging folder is emptied first";
    EXPECT_FALSE(KeyHasValue(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", L"DisplayName"));
    EXPECT_EQ(GetFileAttributesW((SpecialFolder(FOLDERID_Desktop) + L"\\.lnk").c_str()),
              INVALID_FILE_ATTRIBUTES);
    RemoveTree(dir);
}
