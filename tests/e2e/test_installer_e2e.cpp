#include <gtest/gtest.h>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <functional>

#include "platform/text.h"
#include "platform/win32/shell_link.h"
#include "tests/support/test_util.h"
#include "tests/support/win_dialogs.h"
#include "tests/support/win_process.h"
#include "tests/support/zip_builder.h"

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

bool KeyHasValue(const std::wstring& key, const wchar_t* value, REGSAM view = KEY_WOW64_64KEY) {
    HKEY h;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | view, &h) != 0)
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
    EXPECT_FALSE(
        KeyHasValue(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", L"DisplayName"));
    EXPECT_EQ(GetFileAttributesW((SpecialFolder(FOLDERID_Desktop) + L"\\.lnk").c_str()),
              INVALID_FILE_ATTRIBUTES);
    RemoveTree(dir);
}

namespace {

std::wstring Payloads() {
    return FromUnixPath(E2E_PAYLOADS) + L"\\";
}

// "Program Files" in the settings: the installer of this build on 64-bit
// Windows. The shipped 32-bit installer is given the folder for 32-bit
// programs, whatever view of the shell's folders the test itself has.
std::wstring ProgramFolder() {
    const std::wstring drive = SpecialFolder(FOLDERID_Windows).substr(0, 2);
    return drive + (RunsUnderWow64() ? L"\\Program Files (x86)" : L"\\Program Files") +
           L"\\QvE2EApp\\";
}

std::wstring StartMenuGroup() {
    return SpecialFolder(FOLDERID_StartMenu) + L"\\Programs\\E2E App\\";
}

bool Exists(const std::wstring& p) {
    return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Every file below Root, as paths relative to it.
void ListFiles(const std::wstring& root, const std::wstring& rel, std::vector<std::wstring>& out) {
    WIN32_FIND_DATAW fd;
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
    std::sort(out.begin(), out.end());
}

SYSTEMTIME LocalWriteTime(const std::wstring& path) {
    SYSTEMTIME st{};
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return st;
    FILETIME ft, local;
    GetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
    FileTimeToLocalFileTime(&ft, &local);
    FileTimeToSystemTime(&local, &st);
    return st;
}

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

// Runs an installer to its end; any box it shows fails the test with its text.
void RunInstaller(const std::wstring& exe, const std::wstring& dir) {
    RunningProcess p;
    ASSERT_TRUE(p.Start(exe, L"", dir));
    DWORD code = 99;
    for (int i = 0; i < 240 && !p.Wait(500, code); ++i) {
        FoundDialog box;
        if (WaitForDialog(p.Pid(), 1, box)) {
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
    EXPECT_EQ(qv::ToWide(f.WorkingDirectory), target.substr(0, target.find_last_of(L'\\') + 1));
    EXPECT_EQ(qv::ToWide(f.IconLocation), target);
    EXPECT_EQ(f.IconIndex, 0);
    EXPECT_TRUE(f.Arguments.empty());
    // Wine reports 1 for every loaded link: the header holds the real value.
    const auto bytes = ReadFileBytes(link);
    ASSERT_GT(bytes.size(), 0x40u);
    EXPECT_EQ(bytes[0], 0x4C);
    EXPECT_EQ(bytes[0x3C] | bytes[0x3D] << 8 | bytes[0x3E] << 16 | bytes[0x3F] << 24, 0);
}

void ExpectInstalledLike(const std::wstring& payload, WORD day, WORD second) {
    std::vector<std::wstring> expected, installed;
    ListFiles(payload, L"", expected);
    ListFiles(ProgramFolder(), L"", installed);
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
        EXPECT_EQ((attr & FILE_ATTRIBUTE_READONLY) != 0, rel == L"lib\\readonly.txt");
    }
}

} // namespace

// The whole road twice: a first installation into Program Files with links
// and registration, then a second run over it with read-only files in place,
// the installed program running and both link flags off.
TEST(InstallerEndToEnd, InstallsThenReinstallsOverARunningProgram) {
    const std::wstring dir = MakeTempFolder(L"e2e_road");
    const std::wstring desktopLink = SpecialFolder(FOLDERID_Desktop) + L"\\E2E App.lnk";
    RemoveTree(ProgramFolder());
    RemoveTree(StartMenuGroup());
    DeleteFileW(desktopLink.c_str());
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY})
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE,
                        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QvE2EApp", view,
                        0);
    CreateDirectoryW((SpecialFolder(FOLDERID_RoamingAppData) + L"\\Quorvane").c_str(), nullptr);
    CreateDirectoryW(StagingFolder().c_str(), nullptr);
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
    RemoveTree(dir);
}

// A staging pass whose clearing stops at a locked file must not install with
// the settings an earlier product left in the staging folder: the old file
// goes before the clearing, the new one was never extracted, so the install
// pass finds no settings and stops with its box.
TEST(InstallerEndToEnd, FailedClearingDoesNotReuseOldSettings) {
    const std::wstring dir = MakeTempFolder(L"e2e_stale");
    const std::wstring oldFolder = dir + L"old product\\";
    const std::wstring oldKey =
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QvOldProduct";
    const std::wstring oldLink = SpecialFolder(FOLDERID_Desktop) + L"\\Old Product.lnk";
    DeleteFileW(oldLink.c_str());
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, oldKey.c_str(), KEY_WOW64_64KEY, 0);
    const std::wstring staging = StagingFolder();
    CreateDirectoryW((SpecialFolder(FOLDERID_RoamingAppData) + L"\\Quorvane").c_str(), nullptr);
    CreateDirectoryW(staging.c_str(), nullptr);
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
    RemoveTree(dir);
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
    const std::wstring dir = MakeTempFolder(L"e2e_planted");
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
    RemoveTree(dir);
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
    const std::wstring dir = MakeTempFolder(L"e2e_password");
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
    RemoveTree(dir);
}

// Cancel skips the entry without an error box; the next encrypted entry
// asks again, and the installation goes on to its end.
TEST(InstallerEndToEnd, CancelSkipsEncryptedEntriesAndGoesOn) {
    const std::wstring dir = MakeTempFolder(L"e2e_cancel");
    RemoveTree(ProgramFolder());
    const auto captions = InstallAnsweringPasswords(
        MakeInstaller(dir, ReadFileBytes(Payloads() + L"run3.zip"), L"setup3.exe"), dir, L"");
    EXPECT_EQ(captions.size(), 2u);
    std::vector<std::wstring> installed;
    ListFiles(ProgramFolder(), L"", installed);
    EXPECT_EQ(installed,
              (std::vector<std::wstring>{L"app.exe", L"unins000.exe", L"ustawienia9687.qvn"}));
    RemoveTree(dir);
}

// ---- All or nothing ----

namespace {

const wchar_t kUninstallKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QvE2EApp";
const wchar_t kRollbackKey[] = L"SOFTWARE\\Quorvane\\Setup3 rollback";
const wchar_t kDamagedSetup[] =
    L"Program instalacyjny jest uszkodzony lub niekompletny. Pobierz go ponownie.";
const wchar_t kNotCompleted[] = L"Instalacja nie została ukończona. Pliki w folderze instalacji "
                                L"pozostały takie, jakie były przed nią.";
const wchar_t kAnotherInstallation[] =
    L"Trwa inna instalacja. Poczekaj na jej zakończenie i uruchom instalator ponownie.";

std::wstring DesktopLink() {
    return SpecialFolder(FOLDERID_Desktop) + L"\\E2E App.lnk";
}

void DeleteTree64(const wchar_t* key) {
    HKEY h;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &h) != 0)
        return;
    RegDeleteTreeW(h, nullptr);
    RegCloseKey(h);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key, KEY_WOW64_64KEY, 0);
}

// No installation, no links, no uninstall entry, no rollback record.
void StartClean() {
    RemoveTree(ProgramFolder());
    RemoveTree(StartMenuGroup());
    DeleteFileW(DesktopLink().c_str());
    DeleteTree64(kUninstallKey);
    DeleteTree64(kRollbackKey);
}

bool NothingInstalled() {
    return !Exists(ProgramFolder()) && !Exists(DesktopLink()) &&
           !Exists(StartMenuGroup() + L"E2E App.lnk") &&
           !KeyHasValue(kUninstallKey, L"DisplayName");
}

// The answer to one box: the label of the button to click, or empty to end
// the installer there (as Task Manager would).
using Answer = std::function<std::wstring(const FoundDialog&)>;

// Runs an installer, answering each box it shows; returns the boxes' texts
// in order. Killed: the installer was ended by an empty answer.
std::vector<std::wstring> RunAnswering(const std::wstring& exe, const std::wstring& dir,
                                       const Answer& answer, bool* killed = nullptr) {
    std::vector<std::wstring> texts;
    RunningProcess p;
    EXPECT_TRUE(p.Start(exe, L"", dir));
    DWORD code = 99;
    for (int i = 0; i < 480 && !p.Wait(250, code); ++i) {
        FoundDialog box;
        if (!WaitForDialog(p.Pid(), 1, box))
            continue;
        texts.push_back(box.text);
        const std::wstring label = answer(box);
        if (label.empty()) {
            p.Kill();
            p.Wait(30000, code);
            if (killed)
                *killed = true;
            return texts;
        }
        EXPECT_TRUE(ClickButton(box, label));
        for (int w = 0; w < 100 && IsWindow(box.hwnd); ++w)
            Sleep(50);
    }
    EXPECT_EQ(code, 0u);
    return texts;
}

std::wstring OkOr(const wchar_t* failureAnswer, const FoundDialog& box) {
    for (const auto& b : box.buttons)
        if (b == L"Abort")
            return failureAnswer;
    return L"OK";
}

// Where each entry of a ZIP archive lies, by its central directory.
struct ZipEntry {
    std::wstring rel; // "\" form
    size_t central = 0, local = 0, data = 0, packed = 0;
};
struct ZipLayout {
    std::vector<ZipEntry> entries;
    size_t directory = 0;
};

uint32_t Le(const std::vector<unsigned char>& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | b.at(at + static_cast<size_t>(i));
    return v;
}

ZipLayout LayoutOf(const std::vector<unsigned char>& zip) {
    ZipLayout z;
    size_t end = zip.size() - 22;
    while (Le(zip, end, 4) != 0x06054B50)
        --end;
    z.directory = Le(zip, end + 16, 4);
    size_t at = z.directory;
    for (uint32_t n = Le(zip, end + 10, 2); n > 0; --n) {
        ZipEntry e;
        e.central = at;
        const size_t nlen = Le(zip, at + 28, 2);
        e.rel.assign(zip.begin() + static_cast<long>(at) + 46,
                     zip.begin() + static_cast<long>(at + 46 + nlen));
        std::replace(e.rel.begin(), e.rel.end(), L'/', L'\\');
        e.packed = Le(zip, at + 20, 4);
        e.local = Le(zip, at + 42, 4);
        e.data = e.local + 30 + Le(zip, e.local + 26, 2) + Le(zip, e.local + 28, 2);
        at += 46 + nlen + Le(zip, at + 30, 2) + Le(zip, at + 32, 2);
        z.entries.push_back(e);
    }
    return z;
}

bool Staged(const std::wstring& rel) {
    for (const wchar_t* ext : {L".txt", L".png", L".bmp", L".qvn"})
        if (rel.size() > 4 && rel.compare(rel.size() - 4, 4, ext) == 0)
            return true;
    return false;
}

// Run2's archive with its last file entry that is not staged damaged in the
// middle of its data: the staging pass goes through, and the install pass
// has written most entries when the failure box comes.
std::vector<unsigned char> Run2WithLateDamage(std::wstring& damaged) {
    auto zip = ReadFileBytes(Payloads() + L"run2.zip");
    const ZipLayout z = LayoutOf(zip);
    const ZipEntry* last = nullptr;
    for (const auto& e : z.entries)
        if (e.packed > 0 && !Staged(e.rel) && (!last || e.local > last->local))
            last = &e;
    EXPECT_NE(last, nullptr);
    damaged = last->rel;
    // Its CRC-32 no longer matches: a changed byte of a highly repetitive
    // deflate stream can decode to the same output.
    zip.at(last->central + 16) ^= 0x55;
    return zip;
}

// The installer of run2 with its late damage, in dir; Damaged names the entry.
std::wstring DamagedSetup2(const std::wstring& dir, std::wstring& damaged) {
    return MakeInstaller(dir, Run2WithLateDamage(damaged), L"setup2-damaged.exe");
}

void FirstInstallation(const std::wstring& dir) {
    StartClean();
    RunInstaller(MakeInstaller(dir, ReadFileBytes(Payloads() + L"run1.zip"), L"setup1.exe"), dir);
    ExpectInstalledLike(Payloads() + L"run1\\", 11, 52);
}

// The first installation, links and uninstall entry as they were made.
void ExpectFirstInstallationIntact() {
    ExpectInstalledLike(Payloads() + L"run1\\", 11, 52);
    EXPECT_TRUE(Exists(DesktopLink())) << "the links of the first installation stay";
    EXPECT_TRUE(Exists(StartMenuGroup() + L"E2E App.lnk"));
    EXPECT_TRUE(KeyHasValue(kUninstallKey, L"DisplayName"));
    EXPECT_FALSE(Exists(ProgramFolder() + L"~unfurler-rollback"));
}

} // namespace

// A download cut short: the payload lost its end record (and whatever was
// cut with it). The installer says so in one box before it touches any
// folder, and installs nothing.
TEST(InstallerAllOrNothing, TruncatedPayloadInstallsNothing) {
    const std::wstring dir = MakeTempFolder(L"e2e_truncated");
    const auto zip = ReadFileBytes(Payloads() + L"run1.zip");
    const ZipLayout z = LayoutOf(zip);
    const ZipEntry& big =
        *std::max_element(z.entries.begin(), z.entries.end(),
                          [](const ZipEntry& a, const ZipEntry& b) { return a.packed < b.packed; });
    const struct {
        const char* name;
        size_t cut;
    } cases[] = {
        {"inside an entry", big.data + big.packed / 2},
        {"at an entry boundary", z.entries[z.entries.size() / 2].local},
        {"inside the directory", z.directory + 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartClean();
        CreateDirectoryW((SpecialFolder(FOLDERID_RoamingAppData) + L"\\Quorvane").c_str(), nullptr);
        CreateDirectoryW(StagingFolder().c_str(), nullptr);
        WriteFileBytes(StagingFolder() + L"untouched.txt", {'x'});
        const std::vector<unsigned char> cut(zip.begin(), zip.begin() + static_cast<long>(c.cut));
        const auto texts = RunAnswering(MakeInstaller(dir, cut, L"setup-cut.exe"), dir,
                                        [](const FoundDialog&) { return L"OK"; });
        EXPECT_EQ(texts, std::vector<std::wstring>{kDamagedSetup});
        EXPECT_TRUE(NothingInstalled());
        EXPECT_TRUE(Exists(StagingFolder() + L"untouched.txt")) << "staging not even cleared";
    }
    RemoveTree(dir);
}

// A second version over the first whose last entry is damaged. Abort: the
// folder is the first version's again, byte for byte with times and
// attributes, no new file left, links and uninstall entry untouched.
// Ignore: the installation completes without that entry, which keeps the
// file of the first version.
TEST(InstallerAllOrNothing, OverInstallAbortedOrIgnored) {
    const std::wstring dir = MakeTempFolder(L"e2e_abort");
    std::wstring damaged;
    const std::wstring setup2 = DamagedSetup2(dir, damaged);

    FirstInstallation(dir);
    WriteFileBytes(ProgramFolder() + L"user-notes.txt", {'m', 'i', 'n', 'e'});
    auto texts = RunAnswering(setup2, dir, [](const FoundDialog& b) { return OkOr(L"Abort", b); });
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find(L"File processing error"), std::wstring::npos);
    EXPECT_EQ(texts[1], kNotCompleted);
    EXPECT_EQ(ReadFileBytes(ProgramFolder() + L"user-notes.txt"),
              (std::vector<unsigned char>{'m', 'i', 'n', 'e'}))
        << "a file the installer did not write stays";
    DeleteFileW((ProgramFolder() + L"user-notes.txt").c_str());
    ExpectFirstInstallationIntact();

    texts = RunAnswering(setup2, dir, [](const FoundDialog& b) { return OkOr(L"Ignore", b); });
    ASSERT_EQ(texts.size(), 1u);
    std::vector<std::wstring> expected, installed;
    ListFiles(Payloads() + L"run2\\", L"", expected);
    ListFiles(ProgramFolder(), L"", installed);
    EXPECT_EQ(installed, expected);
    for (const auto& rel : expected) {
        SCOPED_TRACE(std::string(rel.begin(), rel.end()));
        const std::wstring from = rel == damaged ? L"run1\\" : L"run2\\";
        EXPECT_EQ(ReadFileBytes(ProgramFolder() + rel), ReadFileBytes(Payloads() + from + rel));
    }
    EXPECT_FALSE(Exists(DesktopLink())) << "the second version's settings took effect";
    EXPECT_FALSE(Exists(ProgramFolder() + L"~unfurler-rollback"));
    RemoveTree(dir);
}

// A first installation aborted: no folder, no link, no uninstall entry.
TEST(InstallerAllOrNothing, FirstInstallationAbortedLeavesNothing) {
    const std::wstring dir = MakeTempFolder(L"e2e_first_abort");
    std::wstring damaged;
    const std::wstring setup2 = DamagedSetup2(dir, damaged);
    StartClean();
    const auto texts =
        RunAnswering(setup2, dir, [](const FoundDialog& b) { return OkOr(L"Abort", b); });
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], kNotCompleted);
    EXPECT_TRUE(NothingInstalled());
    RemoveTree(dir);
}

// The installer ended mid-extraction (here while its failure box waits, when
// every other entry has been written): the next run that targets the same
// folder restores it before anything else. That run is the damaged one
// again, answered Abort, so what is left is what the restore made.
TEST(InstallerAllOrNothing, KilledMidExtractionIsRestoredByTheNextRun) {
    const std::wstring dir = MakeTempFolder(L"e2e_killed");
    std::wstring damaged;
    const std::wstring setup2 = DamagedSetup2(dir, damaged);
    FirstInstallation(dir);

    bool killed = false;
    RunAnswering(
        setup2, dir, [](const FoundDialog&) { return std::wstring(); }, &killed);
    ASSERT_TRUE(killed);
    EXPECT_TRUE(Exists(ProgramFolder() + L"~unfurler-rollback")) << "replaced files moved aside";
    EXPECT_EQ(ReadFileBytes(ProgramFolder() + L"readme.txt"),
              ReadFileBytes(Payloads() + L"run2\\readme.txt"))
        << "the killed run had replaced files";

    const auto texts =
        RunAnswering(setup2, dir, [](const FoundDialog& b) { return OkOr(L"Abort", b); });
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].rfind(L"Poprzednia instalacja w folderze " + ProgramFolder() +
                                 L" została przerwana. Przywrócono",
                             0),
              0u);
    EXPECT_EQ(texts[2], kNotCompleted);
    ExpectFirstInstallationIntact();
    RemoveTree(dir);
}

// A record that cannot be trusted (damaged, or gone while files are moved
// aside): a clear box, no crash, nothing deleted or moved.
TEST(InstallerAllOrNothing, DamagedOrMissingRecordTouchesNothing) {
    const std::wstring dir = MakeTempFolder(L"e2e_record");
    std::wstring damaged;
    const std::wstring setup2 = DamagedSetup2(dir, damaged);
    const struct {
        const char* name;
        bool remove;
    } cases[] = {{"damaged", false}, {"missing", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FirstInstallation(dir);
        bool killed = false;
        RunAnswering(
            setup2, dir, [](const FoundDialog&) { return std::wstring(); }, &killed);
        ASSERT_TRUE(killed);
        HKEY h;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRollbackKey, 0,
                                KEY_ALL_ACCESS | KEY_WOW64_64KEY, &h),
                  0);
        wchar_t sub[256];
        DWORD n = 256;
        ASSERT_EQ(RegEnumKeyExW(h, 0, sub, &n, nullptr, nullptr, nullptr, nullptr), 0);
        if (c.remove) {
            RegDeleteTreeW(h, sub);
            RegDeleteKeyExW(h, sub, KEY_WOW64_64KEY, 0);
        } else {
            // One step of the journal (in the file the record names)
            // replaced by one that reaches outside.
            wchar_t journal[MAX_PATH] = {};
            DWORD size = sizeof journal;
            ASSERT_EQ(RegGetValueW(h, sub, L"Journal", RRF_RT_REG_SZ, nullptr, journal, &size), 0);
            auto bytes = ReadFileBytes(journal);
            const auto first = std::find(bytes.begin(), bytes.end(), '\n') + 1;
            const std::string garbage = "F\t..\\..\\Windows\\win.ini\t00000000";
            bytes.erase(first, std::find(first, bytes.end(), '\n'));
            bytes.insert(std::find(bytes.begin(), bytes.end(), '\n') + 1, garbage.begin(),
                         garbage.end());
            ASSERT_TRUE(WriteFileBytes(journal, bytes));
        }
        RegCloseKey(h);
        std::vector<std::wstring> before, after;
        ListFiles(ProgramFolder(), L"", before);

        const auto texts = RunAnswering(setup2, dir, [](const FoundDialog&) { return L"OK"; });
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find(L"nie można jej cofnąć"), std::wstring::npos);
        EXPECT_NE(texts[0].find(L"~unfurler-rollback"), std::wstring::npos);
        ListFiles(ProgramFolder(), L"", after);
        EXPECT_EQ(after, before);
    }
    StartClean();
    RemoveTree(dir);
}

// Two installers at once: the second touches nothing, not even the staging
// folder, and says another installation is in progress.
TEST(InstallerAllOrNothing, SecondInstallerWaitsItsTurn) {
    const std::wstring dir = MakeTempFolder(L"e2e_two");
    std::wstring damaged;
    const std::wstring first = DamagedSetup2(dir, damaged);
    const std::wstring second =
        MakeInstaller(dir, ReadFileBytes(Payloads() + L"run1.zip"), L"setup1.exe");
    StartClean();
    RunningProcess p;
    ASSERT_TRUE(p.Start(first, L"", dir));
    FoundDialog box;
    // The first waits in its failure box, in the middle of its extraction.
    ASSERT_TRUE(WaitForDialog(p.Pid(), 60000, box));
    WriteFileBytes(StagingFolder() + L"marker.txt", {'m'});

    const auto texts = RunAnswering(second, dir, [](const FoundDialog&) { return L"OK"; });
    EXPECT_EQ(texts, std::vector<std::wstring>{kAnotherInstallation});
    EXPECT_TRUE(Exists(StagingFolder() + L"marker.txt"));
    EXPECT_FALSE(Exists(DesktopLink()));

    ASSERT_TRUE(ClickButton(box, L"Abort"));
    for (int w = 0; w < 100 && IsWindow(box.hwnd); ++w)
        Sleep(50);
    FoundDialog last;
    ASSERT_TRUE(WaitForDialog(p.Pid(), 30000, last));
    EXPECT_EQ(last.text, kNotCompleted);
    ASSERT_TRUE(ClickButton(last, L"OK"));
    DWORD code = 99;
    EXPECT_TRUE(p.Wait(30000, code));
    EXPECT_TRUE(NothingInstalled());
    RemoveTree(dir);
}

namespace {

// A signed installer: the signing tool puts the certificate table after the
// appended archive and points the PE security directory at it.
std::vector<unsigned char> Signed(std::vector<unsigned char> exe) {
    while (exe.size() % 8 != 0)
        exe.push_back(0);
    const size_t table = exe.size();
    std::vector<unsigned char> cert(9000, 0x30);
    const uint32_t length = static_cast<uint32_t>(cert.size());
    for (int i = 0; i < 4; ++i)
        cert[static_cast<size_t>(i)] = static_cast<unsigned char>(length >> (8 * i));
    cert[4] = 0x00, cert[5] = 0x02, cert[6] = 0x02, cert[7] = 0x00; // revision 2, PKCS#7
    exe.insert(exe.end(), cert.begin(), cert.end());
    const size_t pe = Le(exe, 0x3C, 4);
    const bool pe32plus = Le(exe, pe + 24, 2) == 0x20B;
    const size_t dir = pe + 24 + (pe32plus ? 112 : 96) + 4 * 8; // data directory 4
    for (int i = 0; i < 4; ++i) {
        exe.at(dir + static_cast<size_t>(i)) = static_cast<unsigned char>(table >> (8 * i));
        exe.at(dir + 4 + static_cast<size_t>(i)) = static_cast<unsigned char>(length >> (8 * i));
    }
    return exe;
}

} // namespace

// What the refusal of a damaged payload must not catch: a signed installer
// and a payload in the Zip64 format install as any other.
TEST(InstallerAllOrNothing, SignedAndZip64PayloadsInstall) {
    const std::wstring dir = MakeTempFolder(L"e2e_signed");
    const struct {
        const char* name;
        const wchar_t* payload;
        bool sign;
    } cases[] = {{"signed", L"run1.zip", true}, {"Zip64", L"run1z.zip", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartClean();
        const std::wstring exe = MakeInstaller(dir, ReadFileBytes(Payloads() + c.payload));
        if (c.sign) {
            ASSERT_TRUE(WriteFileBytes(exe, Signed(ReadFileBytes(exe))));
        }
        RunInstaller(exe, dir);
        ExpectInstalledLike(Payloads() + L"run1\\", 11, 52);
        EXPECT_TRUE(Exists(DesktopLink()));
    }
    StartClean();
    RemoveTree(dir);
}

// Settings that name a folder of the whole machine: the installer refuses
// before it closes, moves or writes anything, and its one box says why. The
// second installer's name, in capitals beyond ASCII, titles its box lowered
// as the system lowers it.
TEST(InstallerEndToEnd, SystemFolderIsRefusedBeforeAnythingHappens) {
    const std::wstring dir = MakeTempFolder(L"e2e_system");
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
    RemoveTree(dir);
}

// ---- The rollback learns from the extraction itself ----

namespace {

std::string Narrow(const std::wstring& w) {
    return qv::ToUtf8(qv::FromWide(w));
}

// No record of any installation folder is left.
bool NoRollbackRecord() {
    HKEY h;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRollbackKey, 0, KEY_READ | KEY_WOW64_64KEY, &h) != 0)
        return true;
    wchar_t sub[256];
    DWORD n = 256;
    const bool none = RegEnumKeyExW(h, 0, sub, &n, nullptr, nullptr, nullptr, nullptr) != 0;
    RegCloseKey(h);
    return none;
}

// Version 2 of the product over the first installation: every file of run1
// with new bytes (after the entries First), the rows' own entries, the
// links off, and a damaged last entry whose failure box is answered Abort.
std::wstring Version2(const std::wstring& dir, const std::string& appPath,
                      const std::vector<std::pair<std::string, std::string>>& extra,
                      bool links = false, bool damaged = true,
                      const std::vector<std::pair<std::string, std::string>>& first = {}) {
    qv::test::ZipBuilder zb;
    zb.Add("ustawienia9687.qvn",
           "[define]\r\nMyAppName=E2E App\r\nMyAppVersion=3\r\nMyAppExeName=app.exe\r\nAppPath=" +
               appPath + "\r\nAppAssocName=QvE2EApp\r\nDesktopShortcut=" + (links ? "1" : "0") +
               "\r\nStartMenuShortcut=" + (links ? "1" : "0") + "\r\n",
           8);
    for (const auto& [name, data] : first)
        zb.Add(name, data, 8);
    std::vector<std::wstring> files;
    ListFiles(Payloads() + L"run1\\", L"", files);
    for (std::wstring rel : files) {
        if (rel == L"ustawienia9687.qvn")
            continue;
        std::replace(rel.begin(), rel.end(), L'\\', L'/');
        zb.Add(Narrow(rel), "version 2 of " + Narrow(rel), 8);
    }
    for (const auto& [name, data] : extra)
        zb.Add(name, data, 8);
    if (damaged)
        zb.Add("zz/damaged.bin", qv::test::Compressible(5000), 8).patchCentral =
            [](qv::test::CentralHeader& c) { c.crc32 ^= 0x55; };
    const auto zip = zb.Build();
    return MakeInstaller(dir, std::vector<unsigned char>(zip.begin(), zip.end()), L"setup-v2.exe");
}

// The installation folder as a path relative to Dir, the installer's
// current folder.
std::string RelativeFrom(const std::wstring& dir) {
    std::string up;
    for (size_t i = 3; i < dir.size(); ++i)
        if (dir[i] == L'\\')
            up += "..\\";
    return up + Narrow(ProgramFolder().substr(3));
}

} // namespace

// Each way version 2 can meet the first installation that an earlier plan
// of the writes got wrong, answered Abort (and, where it applies, killed
// and then run again with the folder spelled another way): the folder is
// the first version's to the name, byte, time and attribute, its links and
// uninstall entry stay, and no record or backup folder is left.
TEST(InstallerAllOrNothing, EveryWayOfMeetingTheFirstVersionIsUndone) {
    const std::wstring dir = MakeTempFolder(L"e2e_cases");
    std::string slashed = Narrow(ProgramFolder());
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    std::string upper = Narrow(ProgramFolder());
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    std::string dotted = Narrow(ProgramFolder());
    dotted.insert(dotted.rfind('\\', dotted.size() - 2), "\\.");
    const struct {
        const char* name;
        std::string appPath;
        std::vector<std::pair<std::string, std::string>> extra;
        std::string rerunAppPath; // killed at the failure box, then run with this spelling
    } rows[] = {
        {"names Windows reads otherwise",
         "Program Files",
         {{"readme.txt.", "dotted"}, {"lib./readonly.txt", "dotted"}, {"splash.bmp ", "blank"}},
         ""},
        {"AppPath with \"/\"", slashed, {}, ""},
        {"a relative AppPath", RelativeFrom(dir), {}, ""},
        {"an entry inside the backup folder", "Program Files", {{"~unfurler-rollback/0", "x"}}, ""},
        {"one folder spelled two ways, killed then run again", upper, {}, dotted},
        {"a folder where a file was", "Program Files", {{"readme.txt/inner.txt", "x"}}, ""},
        {"a name in another case", "Program Files", {{"README.TXT", "upper"}, {"LIB/X", "x"}}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FirstInstallation(dir);
        const std::wstring setup = Version2(dir, row.appPath, row.extra);
        if (!row.rerunAppPath.empty()) {
            bool killed = false;
            RunAnswering(
                setup, dir, [](const FoundDialog&) { return std::wstring(); }, &killed);
            ASSERT_TRUE(killed);
            const auto texts = RunAnswering(Version2(dir, row.rerunAppPath, row.extra), dir,
                                            [](const FoundDialog& b) { return OkOr(L"Abort", b); });
            ASSERT_EQ(texts.size(), 3u);
            EXPECT_EQ(texts[0].rfind(L"Poprzednia instalacja w folderze", 0), 0u) << "one record";
            EXPECT_EQ(texts[2], kNotCompleted);
        } else {
            const auto texts =
                RunAnswering(setup, dir, [](const FoundDialog& b) { return OkOr(L"Abort", b); });
            std::string all;
            for (const auto& t : texts)
                all += Narrow(t) + " | ";
            // The entry's failure (in the staging pass too, for a text), then
            // the one box of the undone installation.
            ASSERT_GE(texts.size(), 2u) << all;
            EXPECT_NE(texts[texts.size() - 2].find(L"Native error"), std::wstring::npos) << all;
            EXPECT_EQ(texts.back(), kNotCompleted);
        }
        ExpectFirstInstallationIntact();
        EXPECT_TRUE(NoRollbackRecord());
    }
    StartClean();
    RemoveTree(dir);
}

// Undo that truly cannot finish: a file of version 2 held open (without
// delete sharing) by another program when Abort is answered. The box says
// the folder was not wholly restored and names the file; the record and
// the backup folder stay, so nothing of version 1 is lost. The next run,
// once the file is released, finishes the undo before anything else.
TEST(InstallerAllOrNothing, UndoBlockedByAnOpenFileIsFinishedByTheNextRun) {
    const std::wstring dir = MakeTempFolder(L"e2e_held");
    std::wstring damaged;
    const std::wstring setup2 = DamagedSetup2(dir, damaged);
    FirstInstallation(dir);

    const std::wstring held = ProgramFolder() + L"readme.txt";
    HANDLE h = INVALID_HANDLE_VALUE;
    auto texts = RunAnswering(setup2, dir, [&](const FoundDialog& b) {
        const std::wstring answer = OkOr(L"Abort", b);
        if (answer == L"Abort")
            h = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
        return answer;
    });
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1].rfind(L"Instalacja nie została ukończona, a poprzedniego stanu folderu "
                             L"nie udało się w pełni przywrócić (",
                             0),
              0u)
        << Narrow(texts[1]);
    EXPECT_NE(texts[1].find(held + L": "), std::wstring::npos) << Narrow(texts[1]);
    EXPECT_FALSE(NoRollbackRecord()) << "the record stays for the next run";
    EXPECT_TRUE(Exists(ProgramFolder() + L"~unfurler-rollback"));
    EXPECT_EQ(ReadFileBytes(held), ReadFileBytes(Payloads() + L"run2\\readme.txt"))
        << "the held file is left as it is";
    CloseHandle(h);

    texts = RunAnswering(setup2, dir, [](const FoundDialog& b) { return OkOr(L"Abort", b); });
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].rfind(L"Poprzednia instalacja w folderze " + ProgramFolder() +
                                 L" została przerwana. Przywrócono",
                             0),
              0u);
    EXPECT_EQ(texts[2], kNotCompleted);
    ExpectFirstInstallationIntact();
    EXPECT_TRUE(NoRollbackRecord());
    StartClean();
    RemoveTree(dir);
}

// An entry named with the short (8.3) name the system gave a long-named
// file of the first version, before the entry of its long name: answered
// Abort, the long name is back with its bytes, time and attributes.
TEST(InstallerAllOrNothing, ShortNameOfAnEarlierFileIsUndone) {
    const std::wstring dir = MakeTempFolder(L"e2e_short");
    FirstInstallation(dir);
    const std::wstring longName = ProgramFolder() + L"extra\\ustawienia9687.qvn";
    wchar_t buf[MAX_PATH] = {};
    ASSERT_NE(GetShortPathNameW(longName.c_str(), buf, MAX_PATH), 0u);
    const std::wstring shortPath = buf;
    const std::wstring shortName = shortPath.substr(shortPath.rfind(L'\\') + 1);
    ASSERT_NE(shortName, L"ustawienia9687.qvn") << "the system gives this file a short name";
    const auto texts =
        RunAnswering(Version2(dir, "Program Files", {}, false, true,
                              {{"extra/" + Narrow(shortName), "version 2 by the short name"}}),
                     dir, [](const FoundDialog& b) { return OkOr(L"Abort", b); });
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts.back(), kNotCompleted);
    ExpectFirstInstallationIntact();
    EXPECT_TRUE(NoRollbackRecord());
    StartClean();
    RemoveTree(dir);
}

// A failure after the extraction (here a link whose target is too long for
// a shell link, after the other links were rewritten) takes the road of
// Abort: one box, the program ends, and the folder, the earlier links and
// the uninstall entry are as they were; the new folder is gone.
TEST(InstallerAllOrNothing, FailedLinkUndoesTheWholeInstallation) {
    const std::wstring dir = MakeTempFolder(L"e2e_links");
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // The program's link fits in a shell link, the uninstaller's does not.
    std::wstring longFolder = SpecialFolder(FOLDERID_Windows).substr(0, 3) + L"QvLong\\";
    while (longFolder.size() < 250)
        longFolder += L"d\\";
    longFolder.resize(249);
    longFolder += L"\\";
    FirstInstallation(dir);
    const auto texts = RunAnswering(Version2(dir, Narrow(longFolder), {}, true, false), dir,
                                    [](const FoundDialog&) { return L"OK"; });
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind(kNotCompleted, 0), 0u) << Narrow(texts[0]);
    EXPECT_NE(texts[0].find(L"Ścieżka jest za długa dla skrótu"), std::wstring::npos);
    ExpectFirstInstallationIntact();
    ExpectLink(DesktopLink(), ProgramFolder() + L"app.exe");
    ExpectLink(StartMenuGroup() + L"E2E App.lnk", ProgramFolder() + L"app.exe");
    EXPECT_FALSE(Exists(longFolder));
    EXPECT_FALSE(Exists(SpecialFolder(FOLDERID_Windows).substr(0, 3) + L"QvLong"));
    EXPECT_TRUE(NoRollbackRecord());
    StartClean();
    RemoveTree(dir);
    CoUninitialize();
}
