// The installer end to end, as a user meets it: a run without settings, the
// whole road of a first installation and one over it, the staging pass that
// must not reuse old settings, no DLL taken from the installer's own folder,
// encrypted entries and their password box, and a system folder refused.
#include <gtest/gtest.h>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/installer_e2e.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_util.h"
#include "tests/support/win_dialogs.h"
#include "tests/support/win_process.h"
#include "tests/support/zip_builder.h"

using namespace testsupport;
using namespace e2e;

namespace {

const std::vector<unsigned char> kEmptyZip = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0,
                                              0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0};

} // namespace

// An installer whose archive carries no settings shows the strip, runs both
// passes, refuses to install anywhere, says so in an error box and ends with
// exit code 0 once the box is answered; nothing outside staging is touched.
TEST(InstallerEndToEnd, WithoutSettingsReportsAndChangesNothing) {
    const TempDir temp("e2e_nosettings");
    const std::wstring dir = temp.Folder();
    const std::wstring staging = StagingFolder();
    MakeStagingFolder();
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
    EXPECT_FALSE(
        KeyHasValue(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", L"DisplayName"));
    EXPECT_EQ(GetFileAttributesW((SpecialFolder(FOLDERID_Desktop) + L"\\.lnk").c_str()),
              INVALID_FILE_ATTRIBUTES);
}

namespace {

std::wstring RegString(HKEY key, const wchar_t* name, DWORD& type) {
    wchar_t buf[1024] = {};
    DWORD size = sizeof buf;
    type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != 0)
        return L"(missing)";
    return buf;
}

DWORD RegNumber(HKEY key, const wchar_t* name, DWORD& type) {
    DWORD v = 0, size = sizeof v;
    type = 0;
    RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
    return v;
}

} // namespace

// The whole road twice: a first installation into Program Files with links
// and registration, then a second run over it with read-only files in place,
// the installed program running and both link flags off.
TEST(InstallerEndToEnd, InstallsThenReinstallsOverARunningProgram) {
    const TempDir temp("e2e_road");
    const std::wstring dir = temp.Folder();
    const std::wstring desktopLink = SpecialFolder(FOLDERID_Desktop) + L"\\E2E App.lnk";
    RemoveTree(ProgramFolder());
    RemoveTree(StartMenuGroup());
    DeleteFileW(desktopLink.c_str());
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY})
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE,
                        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QvE2EApp", view,
                        0);
    MakeStagingFolder();
    WriteFileBytes(StagingFolder() + L"stale.png", {'x'});

    // First run.
    RunInstaller(MakeInstaller(dir, ReadFileBytes(Payloads() + L"run1.zip"), L"setup1.exe"), dir);
    ExpectInstalledLike(Payloads() + L"run1\\", 11, 52);

    std::vector<std::wstring> staged;
    ListFiles(StagingFolder(), L"", staged);
    // The masks match the file-name part in any folder: every text file and
    // the settings copy in a sub-folder are staged too, with their folders.
    EXPECT_EQ(staged, (std::vector<std::wstring>{L"art\\logo.png", L"extra\\ustawienia9687.qvn",
                                                 L"lib\\readonly.txt", L"readme.txt", L"splash.bmp",
                                                 L"ustawienia9687.qvn"}));

    const std::wstring app = ProgramFolder() + L"app.exe";
    CoInitialize(nullptr);
    ExpectLink(desktopLink, app);
    ExpectLink(StartMenuGroup() + L"E2E App.lnk", app);
    ExpectLink(StartMenuGroup() + L"uninstall.lnk", ProgramFolder() + L"unins000.exe");

    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                            L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QvE2EApp", 0,
                            KEY_READ | KEY_WOW64_64KEY, &key),
              0);
    DWORD type = 0;
    EXPECT_EQ(RegString(key, L"DisplayName", type), L"QvE2EApp");
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(RegString(key, L"DisplayVersion", type), L"2.5");
    EXPECT_EQ(RegString(key, L"InstallLocation", type), ProgramFolder());
    EXPECT_EQ(RegString(key, L"UninstallString", type),
              L"\"" + ProgramFolder() + L"unins000.exe\"");
    EXPECT_EQ(RegString(key, L"DisplayIcon", type), L"\"" + ProgramFolder() + L"unins000.exe\",0");
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(RegNumber(key, L"NoModify", type), 1u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(RegNumber(key, L"NoRepair", type), 1u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    RegCloseKey(key);
    // The list of installed programs reads the 64-bit view, also for a
    // 32-bit installer.
    EXPECT_FALSE(KeyHasValue(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QvE2EApp",
                             L"DisplayName", KEY_WOW64_32KEY));

    // Second run: every installed file read-only, the program running.
    std::vector<std::wstring> installed;
    ListFiles(ProgramFolder(), L"", installed);
    for (const auto& rel : installed)
        SetFileAttributesW((ProgramFolder() + rel).c_str(), FILE_ATTRIBUTE_READONLY);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"QvE2EAppReady");
    RunningProcess running;
    ASSERT_TRUE(running.Start(app, L"window QvE2EAppReady", ProgramFolder()));
    ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
    CloseHandle(ready);

    RunInstaller(FromUnixPath(E2E_PAYLOADS) + L"\\setup2.exe", dir);
    DWORD appCode = 99;
    EXPECT_TRUE(running.Wait(0, appCode)) << "the installed program was not closed";
    EXPECT_EQ(appCode, 0u) << "it should have closed on the request, not been terminated";
    ExpectInstalledLike(Payloads() + L"run2\\", 12, 54);

    EXPECT_FALSE(Exists(desktopLink));
    EXPECT_FALSE(Exists(StartMenuGroup() + L"E2E App.lnk"));
    EXPECT_FALSE(Exists(StartMenuGroup() + L"uninstall.lnk"));
    EXPECT_TRUE(Exists(StartMenuGroup())) << "the Start-menu folder stays";
}

// A staging pass whose clearing stops at a locked file must not install with
// the settings an earlier product left in the staging folder: the old file
// goes before the clearing, the new one was never extracted, so the install
// pass finds no settings and stops with its box.
TEST(InstallerEndToEnd, FailedClearingDoesNotReuseOldSettings) {
    const TempDir temp("e2e_stale");
    const std::wstring dir = temp.Folder();
    const std::wstring oldFolder = dir + L"old product\\";
    const std::wstring oldKey =
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QvOldProduct";
    const std::wstring oldLink = SpecialFolder(FOLDERID_Desktop) + L"\\Old Product.lnk";
    DeleteFileW(oldLink.c_str());
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, oldKey.c_str(), KEY_WOW64_64KEY, 0);
    const std::wstring staging = StagingFolder();
    MakeStagingFolder();
    const std::string old = "[define]\r\nMyAppName=Old Product\r\nMyAppVersion=0.9\r\n"
                            "MyAppExeName=app.exe\r\nAppPath=" +
                            std::string(oldFolder.begin(), oldFolder.end()) +
                            "\r\nAppAssocName=QvOldProduct\r\nDesktopShortcut=1\r\n";
    ASSERT_TRUE(WriteFileBytes(staging + L"ustawienia9687.qvn",
                               std::vector<unsigned char>(old.begin(), old.end())));
    ASSERT_TRUE(WriteFileBytes(staging + L"readme.txt", {'o', 'l', 'd'}));
    // Open without delete sharing: the clearing cannot remove it.
    HANDLE locked = CreateFileW((staging + L"readme.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);

    const std::wstring exe =
        MakeInstaller(dir, ReadFileBytes(Payloads() + L"run1.zip"), L"setup-stale.exe");
    RunningProcess p;
    ASSERT_TRUE(p.Start(exe, L"", dir));
    std::vector<std::wstring> texts;
    DWORD code = 99;
    for (int i = 0; i < 120 && !p.Wait(250, code); ++i) {
        FoundDialog box;
        if (WaitForDialog(p.Pid(), 1, box)) {
            texts.push_back(box.text);
            ASSERT_TRUE(ClickButton(box, L"OK"));
            Sleep(200);
        }
    }
    CloseHandle(locked);
    EXPECT_EQ(code, 0u);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].rfind(L"System Error.  Code: 32.", 0), 0u) << "the clearing's own error";
    EXPECT_EQ(texts[1], L"Brak ustawień instalacji.");

    EXPECT_FALSE(Exists(staging + L"ustawienia9687.qvn")) << "old settings removed first";
    EXPECT_FALSE(Exists(oldFolder));
    EXPECT_FALSE(Exists(oldLink));
    HKEY key;
    EXPECT_NE(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, oldKey.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key), 0);
}

namespace {

// Wine's per-program DLL load order, "native,builtin" for each planted name:
// the same preference WINEDLLOVERRIDES gives, for programs this test starts
// (Wine takes that variable from the Unix environment only). Removed after.
class PreferNativeDlls {
  public:
    PreferNativeDlls(const std::wstring& program, const std::vector<std::wstring>& names)
        : key_(L"Software\\Wine\\AppDefaults\\" + program) {
        HKEY h;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, (key_ + L"\\DllOverrides").c_str(), 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &h, nullptr) != 0)
            return;
        static const wchar_t kOrder[] = L"native,builtin";
        for (const auto& name : names)
            RegSetValueExW(h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(kOrder),
                           sizeof kOrder);
        RegCloseKey(h);
    }
    ~PreferNativeDlls() { RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }
    PreferNativeDlls(const PreferNativeDlls&) = delete;
    PreferNativeDlls& operator=(const PreferNativeDlls&) = delete;

  private:
    std::wstring key_;
};

std::vector<std::wstring> PlantedNames() {
    std::vector<std::wstring> names;
    const std::string all = PLANTED_DLLS;
    size_t start = 0;
    while (start <= all.size()) {
        const size_t end = std::min(all.find(',', start), all.size());
        names.emplace_back(all.begin() + start, all.begin() + end);
        start = end + 1;
    }
    return names;
}

std::vector<std::wstring> Markers(const std::wstring& dir) {
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"*.loaded").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return found;
    do
        found.push_back(fd.cFileName);
    while (FindNextFileW(h, &fd));
    FindClose(h);
    return found;
}

} // namespace

// An elevated installer started from Downloads must take no DLL from there.
// A DLL of each name it may load sits beside it, and Wine is told to prefer
// those copies (which stands in for Windows' search order: the program's
// folder first, for anything not taken from System32); a copy that gets
// loaded leaves a marker. A plain load by a probe program in the same folder
// shows that the planting works; the whole installation then leaves none.
TEST(InstallerEndToEnd, LoadsNoDllFromItsOwnFolder) {
    const TempDir temp("e2e_planted");
    const std::wstring dir = temp.Folder();
    const std::wstring exe =
        MakeInstaller(dir, ReadFileBytes(Payloads() + L"run1.zip"), L"planted-setup.exe");
    for (const auto& name : PlantedNames())
        ASSERT_TRUE(CopyFileW((ExeFolder() + L"planted.dll").c_str(),
                              (dir + name + L".dll").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((ExeFolder() + L"dll_probe.exe").c_str(),
                          (dir + L"dll_probe.exe").c_str(), FALSE));
    const PreferNativeDlls probeOrder(L"dll_probe.exe", PlantedNames());
    const PreferNativeDlls setupOrder(L"planted-setup.exe", PlantedNames());

    const std::wstring first = PlantedNames().front() + L".dll";
    RunningProcess probe;
    ASSERT_TRUE(probe.Start(dir + L"dll_probe.exe", first, dir));
    DWORD code = 99;
    ASSERT_TRUE(probe.Wait(30000, code));
    ASSERT_EQ(Markers(dir), std::vector<std::wstring>{first + L".loaded"})
        << "the planted DLL is not picked up by a plain load: the test proves nothing";
    ASSERT_TRUE(DeleteFileW((dir + first + L".loaded").c_str()));

    RunInstaller(exe, dir);
    EXPECT_TRUE(Exists(ProgramFolder() + L"app.exe")) << "the installation ran its road";
    EXPECT_EQ(Markers(dir), std::vector<std::wstring>{});
}

namespace {

const std::wstring kEncrypted[] = {L"data\\secret-aes.dat", L"data\\secret-zc.dat"};

// Answers the installer's password dialogs until it ends: Password typed
// and OK, or Cancel when Password is empty. Any other box fails the test.
// Returns the captions of the password dialogs in the order they came.
std::vector<std::wstring> InstallAnsweringPasswords(const std::wstring& exe,
                                                    const std::wstring& dir,
                                                    const wchar_t* password) {
    std::vector<std::wstring> captions;
    RunningProcess p;
    EXPECT_TRUE(p.Start(exe, L"", dir));
    DWORD code = 99;
    for (int i = 0; i < 240 && !p.Wait(500, code); ++i) {
        FoundDialog box;
        if (!WaitForDialog(p.Pid(), 1, box))
            continue;
        HWND edit = FindWindowExW(box.hwnd, nullptr, L"Edit", nullptr);
        if (edit == nullptr || box.text != L"Enter password: ") {
            ADD_FAILURE() << "unexpected box: " << std::string(box.text.begin(), box.text.end());
            p.Kill();
            return captions;
        }
        captions.push_back(box.caption);
        EXPECT_NE(GetWindowLongW(edit, GWL_STYLE) & ES_PASSWORD, 0);
        if (*password != 0) {
            SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(password));
            EXPECT_TRUE(ClickButton(box, L"OK"));
        } else {
            EXPECT_TRUE(ClickButton(box, L"Cancel"));
        }
        // The box must be gone before the next one is looked for.
        for (int w = 0; w < 100 && IsWindow(box.hwnd); ++w)
            Sleep(50);
    }
    EXPECT_EQ(code, 0u);
    return captions;
}

} // namespace

// An archive with a ZipCrypto and an AES-256 entry: the installer asks with
// its password dialog; the password typed once opens both entries, which
// install byte for byte.
TEST(InstallerEndToEnd, EncryptedEntriesAskOnceForThePassword) {
    const TempDir temp("e2e_password");
    const std::wstring dir = temp.Folder();
    RemoveTree(ProgramFolder());
    const std::wstring payload = Payloads() + L"run3\\";
    const auto captions = InstallAnsweringPasswords(
        MakeInstaller(dir, ReadFileBytes(Payloads() + L"run3.zip"), L"setup3.exe"), dir,
        L"e2e pass");
    ASSERT_EQ(captions.size(), 1u);
    EXPECT_TRUE(captions[0] == L"Password for \"" + kEncrypted[0] + L"\"" ||
                captions[0] == L"Password for \"" + kEncrypted[1] + L"\"");
    std::vector<std::wstring> expected, installed;
    ListFiles(payload, L"", expected);
    ListFiles(ProgramFolder(), L"", installed);
    EXPECT_EQ(installed, expected);
    for (const auto& rel : expected)
        EXPECT_EQ(ReadFileBytes(ProgramFolder() + rel), ReadFileBytes(payload + rel));
}

// Cancel skips the entry without an error box; the next encrypted entry
// asks again, and the installation goes on to its end.
TEST(InstallerEndToEnd, CancelSkipsEncryptedEntriesAndGoesOn) {
    const TempDir temp("e2e_cancel");
    const std::wstring dir = temp.Folder();
    RemoveTree(ProgramFolder());
    const auto captions = InstallAnsweringPasswords(
        MakeInstaller(dir, ReadFileBytes(Payloads() + L"run3.zip"), L"setup3.exe"), dir, L"");
    EXPECT_EQ(captions.size(), 2u);
    std::vector<std::wstring> installed;
    ListFiles(ProgramFolder(), L"", installed);
    EXPECT_EQ(installed,
              (std::vector<std::wstring>{L"app.exe", L"unins000.exe", L"ustawienia9687.qvn"}));
}

// Settings that name a folder of the whole machine: the installer refuses
// before it closes, moves or writes anything, and its one box says why. The
// second installer's name, in capitals beyond ASCII, titles its box lowered
// as the system lowers it.
TEST(InstallerEndToEnd, SystemFolderIsRefusedBeforeAnythingHappens) {
    const TempDir temp("e2e_system");
    const std::wstring dir = temp.Folder();
    const std::wstring windows = SpecialFolder(FOLDERID_Windows);
    const struct {
        std::wstring appPath, exeName, title;
    } rows[] = {
        {windows.substr(0, 3), L"setup.exe", L"setup"},
        {windows + L"\\", L"INSTALATOR_ŁÓDŹ.EXE", L"Instalator_łódź"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.appPath.begin(), row.appPath.end()));
        const std::string settings =
            "[define]\r\nMyAppName=QvE2ESys\r\nMyAppVersion=1\r\nMyAppExeName=app.exe\r\n"
            "AppPath=" +
            std::string(row.appPath.begin(), row.appPath.end()) +
            "\r\nAppAssocName=QvE2ESys\r\nDesktopShortcut=1\r\n";
        qv::test::ZipBuilder zb;
        zb.Add("ustawienia9687.qvn", settings);
        zb.Add("qv-e2e-sys.txt", "must not be written");
        const auto zip = zb.Build();
        const std::wstring exe =
            MakeInstaller(dir, std::vector<unsigned char>(zip.begin(), zip.end()), row.exeName);

        RunningProcess p;
        ASSERT_TRUE(p.Start(exe, L"", dir));
        FoundDialog box;
        ASSERT_TRUE(WaitForDialog(p.Pid(), 60000, box)) << "no message box";
        EXPECT_EQ(box.text, L"Katalog \"" + row.appPath +
                                L"\" jest katalogiem systemowym. Instalacja do niego nie zostanie "
                                L"wykonana.");
        EXPECT_EQ(box.caption, row.title);
        ASSERT_TRUE(ClickButton(box, L"OK"));
        DWORD code = 99;
        ASSERT_TRUE(p.Wait(30000, code));
        EXPECT_EQ(code, 0u);
        EXPECT_FALSE(Exists(row.appPath + L"qv-e2e-sys.txt"));
        EXPECT_FALSE(Exists(SpecialFolder(FOLDERID_Desktop) + L"\\QvE2ESys.lnk"));
        EXPECT_FALSE(KeyHasValue(
            L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QvE2ESys", L"DisplayName"));
    }
}
