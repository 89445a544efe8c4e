// Links and the uninstall entry, read back through the shell link object and
// the registry's 64-bit view.
#include <gtest/gtest.h>

#include <windows.h>

#include <objbase.h>

#include <string>
#include <thread>
#include <vector>

#include "installer/Settings.h"
#include "installer/ShellFolders.h"
#include "installer/Shortcuts.h"
#include "installer/Uninstall.h"
#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/win32/registry.h"
#include "platform/win32/shell_link.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_util.h"
#include "tests/support/win_process.h"

using namespace qv;

namespace {

bool IsFile(const UString& path) {
    return FileExists(path);
}

// One registry value as read back. text is filled only for REG_SZ and number only for a four-byte
// REG_DWORD; found stays false when the key or value is absent.
struct RegValue {
    DWORD type = REG_NONE;
    std::wstring text;
    DWORD number = 0;
    bool found = false;
};

// Reads one value under HKEY_LOCAL_MACHINE in the given view, the 64-bit one by default. The
// leading backslash of the installer's key form is stripped, because RegOpenKeyExW takes a path
// relative to the root.
RegValue ReadValue(const UString& key, const wchar_t* name, REGSAM view = KEY_WOW64_64KEY) {
    RegValue v;
    HKEY h = nullptr;
    std::wstring k = ToWide(key);
    if (!k.empty() && k.front() == L'\\')
        k.erase(0, 1);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, k.c_str(), 0, KEY_READ | view, &h) != ERROR_SUCCESS)
        return v;
    // A value larger than this buffer makes RegQueryValueExW fail, so it reads as not found.
    BYTE buf[4096];
    DWORD size = sizeof buf;
    if (RegQueryValueExW(h, name, nullptr, &v.type, buf, &size) == ERROR_SUCCESS) {
        v.found = true;
        if (v.type == REG_SZ)
            v.text.assign(reinterpret_cast<const wchar_t*>(buf), size / sizeof(wchar_t));
        else if (v.type == REG_DWORD && size == 4)
            memcpy(&v.number, buf, 4);
    }
    RegCloseKey(h);
    return v;
}

// From both views: a key that an earlier, faulty run left in the 32-bit
// view would fail every later run.
void DeleteKey(const UString& key) {
    // substr(1) drops the leading backslash. The result is ignored, so a key absent from either
    // view is not an error. RegDeleteKeyExW removes only a key without subkeys.
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY})
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, ToWide(key.substr(1)).c_str(), view, 0);
}

// The show command lives in the link file's header; Wine's GetShowCmd
// reports 1 whatever the file holds.
uint32_t ShowCommandInFile(const UString& link, bool& headerOk) {
    // Reads the whole link file. headerOk is true only when the file has at least 0x40 bytes and
    // starts with the 20 fixed bytes below.
    const std::vector<unsigned char> b = testsupport::ReadFileBytes(ToWide(link));
    static const unsigned char header[20] = {0x4C, 0, 0,    0, 0x01, 0x14, 0x02, 0, 0, 0,
                                             0,    0, 0xC0, 0, 0,    0,    0,    0, 0, 0x46};
    headerOk = b.size() >= 0x40 && memcmp(b.data(), header, 20) == 0;
    if (b.size() < 0x40)
        return 0xFFFFFFFF;
    // The show command is the 32-bit little-endian value in bytes 0x3C to 0x3F. Bytes promote to
    // int, so the top byte is widened to uint32_t first; that way, shifting it by 24 cannot
    // overflow a signed int.
    return b[0x3C] | (b[0x3D] << 8) | (b[0x3E] << 16) | (static_cast<uint32_t>(b[0x3F]) << 24);
}

// Each test gets a product unique to this process, with its program files in a fresh temporary
// folder. SetUp works out where the desktop link, the Start-menu group and the uninstall key will
// be, so TearDown can remove all three whatever the test left behind.
class ShortcutsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The shell link object needs COM on this thread. TearDown balances this with
        // CoUninitialize.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        const std::wstring tag = std::to_wstring(GetCurrentProcessId());
        folder_ = temp_.Folder();
        // The process id in the name and association keeps separate runs from sharing links or a
        // registry key.
        MyAppName = u"QV Links " + FromWide(tag);
        MyAppVersion = u"3.1";
        MyAppExeName = u"prog.exe";
        AppPath = FromWide(folder_);
        AppAssocName = u"QvLinksTest" + FromWide(tag);
        DesktopShortcut = StartMenuShortcut = true;
        // The targets only need to exist, so two bytes are written to each.
        for (const wchar_t* f : {L"prog.exe", L"prog2.exe", L"unins000.exe"})
            testsupport::WriteFileBytes(folder_ + f, {'M', 'Z'});
        key_ = UString(UninstallKeyBase) + AppAssocName;
        DeleteKey(key_); // process ids come back in every new Wine session
        // Links are named after MyAppName. The group path ends in a backslash so that file names
        // append directly.
        desktopLink_ = GetSpecialFolder(CSIDL_DESKTOP_FOLDER) + u"\\" + MyAppName + u".lnk";
        group_ = GetSpecialFolder(CSIDL_STARTMENU_FOLDER) + u"\\Programs\\" + MyAppName + u"\\";
    }
    void TearDown() override {
        RemoveFile(desktopLink_);
        RemoveFile(group_ + MyAppName + u".lnk");
        RemoveFile(group_ + u"uninstall.lnk");
        RemoveDir(group_);
        DeleteKey(key_);
        CoUninitialize();
    }

    // Checks one link made by the installer: target and icon are both the program, there are no
    // arguments, and the icon index is 0. The working folder must be the install folder, and the
    // show command field, read from the file itself, must be 0.
    void ExpectLink(const UString& link, const UString& target) {
        SCOPED_TRACE(ToUtf8(link));
        ASSERT_TRUE(IsFile(link));
        const TShellLinkFields f = LoadShellLink(link);
        EXPECT_EQ(f.Path, target);
        EXPECT_EQ(f.Arguments, u"");
        EXPECT_EQ(f.WorkingDirectory, FromWide(folder_)); // up to the last backslash
        EXPECT_EQ(f.IconLocation, target);
        EXPECT_EQ(f.IconIndex, 0);
        bool headerOk = false;
        EXPECT_EQ(ShowCommandInFile(link, headerOk), 0u);
        EXPECT_TRUE(headerOk);
    }

    // temp_ is declared before folder_ and is constructed first, so SetUp can take its folder.
    testsupport::TempDir temp_{"links"};
    std::wstring folder_;
    UString key_, desktopLink_, group_;
};

// One run with both flags on must write the desktop link, two Start-menu links and the uninstall
// values. The table gives each value's registry type and content.
TEST_F(ShortcutsTest, LinksAndUninstallEntryAreWritten) {
    SkrotyClick();

    const UString app = FromWide(folder_);
    ExpectLink(desktopLink_, app + u"prog.exe");
    ExpectLink(group_ + MyAppName + u".lnk", app + u"prog.exe");
    ExpectLink(group_ + u"uninstall.lnk", app + u"unins000.exe");

    // folder_ ends in a backslash. InstallLocation is therefore the folder with it, and
    // UninstallString is the quoted path of unins000.exe.
    const std::wstring a = folder_;
    const struct {
        const wchar_t* name;
        DWORD type;
        std::wstring text;
        DWORD number;
    } expected[] = {
        {L"DisplayName", REG_SZ, ToWide(AppAssocName), 0},
        {L"DisplayVersion", REG_SZ, L"3.1", 0},
        {L"InstallLocation", REG_SZ, a, 0},
        {L"UninstallString", REG_SZ, L"\"" + a + L"unins000.exe\"", 0},
        {L"DisplayIcon", REG_SZ, L"\"" + a + L"unins000.exe\",0", 0},
        {L"NoModify", REG_DWORD, L"", 1},
        {L"NoRepair", REG_DWORD, L"", 1},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(ToUtf8(FromWide(e.name)));
        const RegValue v = ReadValue(key_, e.name);
        ASSERT_TRUE(v.found);
        EXPECT_EQ(v.type, e.type);
        if (e.type == REG_SZ)
            EXPECT_EQ(v.text, e.text + L'\0'); // stored with its terminating NUL
        else
            EXPECT_EQ(v.number, e.number);
    }
    // The list of installed programs reads the 64-bit view: a 32-bit
    // installer on 64-bit Windows must not land in its own, redirected view.
    EXPECT_FALSE(ReadValue(key_, L"DisplayName", KEY_WOW64_32KEY).found);
}

// A second run with a new program and version must replace the link target and the DisplayVersion
// value in place, not add to them.
TEST_F(ShortcutsTest, SecondRunOverwritesLinksAndRewritesTheEntry) {
    SkrotyClick();
    MyAppExeName = u"prog2.exe";
    MyAppVersion = u"3.2";
    SkrotyClick();
    ExpectLink(desktopLink_, FromWide(folder_) + u"prog2.exe");
    EXPECT_EQ(ReadValue(key_, L"DisplayVersion").text, std::wstring(L"3.2") + L'\0');

    // Both flags off: the links go, the Start-menu folder stays.
    DesktopShortcut = StartMenuShortcut = false;
    // With both flags off, the run deletes all three links but leaves the group folder.
    SkrotyClick();
    EXPECT_FALSE(IsFile(desktopLink_));
    EXPECT_FALSE(IsFile(group_ + MyAppName + u".lnk"));
    EXPECT_FALSE(IsFile(group_ + u"uninstall.lnk"));
    EXPECT_TRUE(DirectoryExists(group_));
}

// The working folder ends at the last backslash or colon: a "/" inside the
// program's name is not where its folder ends.
TEST_F(ShortcutsTest, WorkingFolderEndsAtTheLastBackslash) {
    // The slash in the program's name must not move the working folder into a bin subfolder; it
    // stays the install folder.
    MyAppExeName = u"bin/prog.exe";
    StartMenuShortcut = false;
    SkrotyClick();
    ASSERT_TRUE(IsFile(desktopLink_));
    EXPECT_EQ(LoadShellLink(desktopLink_).WorkingDirectory, FromWide(folder_));
}

// An empty MyAppName would give a link named just ".lnk". A file of that name is planted on the
// desktop: the first run must not delete it and the second must not overwrite it. The uninstall
// entry is still written.
TEST_F(ShortcutsTest, WithoutAProductNameNoLinkIsTouchedButTheEntryIsWritten) {
    MyAppName.clear();
    const UString nameless = GetSpecialFolder(CSIDL_DESKTOP_FOLDER) + u"\\.lnk";
    testsupport::WriteFileBytes(ToWide(nameless), {'k', 'e', 'e', 'p'});

    DesktopShortcut = StartMenuShortcut = false; // would remove ".lnk"
    SkrotyClick();
    DesktopShortcut = StartMenuShortcut = true; // would overwrite it
    SkrotyClick();

    EXPECT_EQ(testsupport::ReadFileBytes(ToWide(nameless)),
              (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
    // No nameless link is made in the Start-menu Programs folder either.
    EXPECT_FALSE(IsFile(GetSpecialFolder(CSIDL_STARTMENU_FOLDER) + u"\\Programs\\.lnk"));
    EXPECT_TRUE(ReadValue(key_, L"DisplayName").found);
    RemoveFile(nameless);
}

// With no association name, neither SkrotyClick nor dodaj_do_rejestru may put values directly into
// the Uninstall key, and no link is made. Then, with the name back but AppPath empty, no entry,
// link or group folder appears.
TEST_F(ShortcutsTest, WithoutAnInstallationNothingIsWritten) {
    const UString parentKey = u"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    const UString assoc = AppAssocName;
    AppAssocName.clear();
    SkrotyClick();
    dodaj_do_rejestru();
    EXPECT_FALSE(ReadValue(parentKey, L"DisplayName").found);
    EXPECT_FALSE(ReadValue(parentKey, L"NoModify").found);
    EXPECT_FALSE(IsFile(desktopLink_));

    AppAssocName = assoc;
    AppPath.clear();
    SkrotyClick();
    EXPECT_FALSE(ReadValue(key_, L"DisplayName").found);
    EXPECT_FALSE(IsFile(desktopLink_));
    EXPECT_FALSE(DirectoryExists(group_));
}

// A failed write raises ERegistryException with a message naming the value. A failed open returns
// false and leaves the system error readable through GetLastOSError.
TEST(Registry, FailuresCarryTheSystemCodeAndTheValueName) {
    TRegistry readOnly(KEY_READ | KEY_WOW64_64KEY);
    readOnly.SetRootKey(TRootKey::LocalMachine);
    ASSERT_TRUE(readOnly.OpenKey(u"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion", false));
    try {
        readOnly.WriteString(u"QvProbe", u"x");
        ADD_FAILURE() << "written through a read-only key";
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message(), u"Failed to set data for 'QvProbe'");
    }

    // The access mask the installer uses for its uninstall key, here only to open a key that does
    // not exist.
    TRegistry reg(UninstallKeyAccess);
    reg.SetRootKey(TRootKey::LocalMachine);
    EXPECT_FALSE(reg.OpenKey(u"\\SOFTWARE\\QvNoSuchKey\\Below", false));
    EXPECT_EQ(GetLastOSError(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
}

// CreateShortCut runs on a new thread that has not initialised COM. The link object cannot be
// made, and EOleSysError carries CO_E_NOTINITIALIZED. code stays 0 if nothing is thrown, which
// fails the check, and no file may appear.
TEST(ShellLinkObject, WithoutComTheLinkIsRefused) {
    int32_t code = 0;
    std::thread worker([&code] {
        try {
            CreateShortCut(u"C:\\x.lnk", u"C:\\x.exe", u"", u"C:\\", 0, u"C:\\x.exe", 0);
        } catch (const EOleSysError& e) {
            code = e.ErrorCode;
        }
    });
    worker.join();
    EXPECT_EQ(code, static_cast<int32_t>(CO_E_NOTINITIALIZED));
    EXPECT_FALSE(FileExists(u"C:\\x.lnk"));
}

// The link object would cut or drop a path past MAX_PATH without a word.
TEST(ShellLinkObject, PathsTooLongForALinkAreRefused) {
    // Each row makes one path too long: either a link inside a folder whose name has 250
    // characters, or a short link whose target sits in that folder. Both must throw.
    CoInitialize(nullptr);
    const testsupport::TempDir temp("longlink");
    const UString folder = FromWide(temp.Folder());
    const UString deep = folder + UString(250, u'd') + u"\\";
    const UString longLink = deep + u"App.lnk";
    const UString shortLink = folder + u"App.lnk";
    const UString target = u"C:\\App\\app.exe";
    const struct {
        const char* name;
        UString link, application;
    } rows[] = {{"link file", longLink, target}, {"target", shortLink, deep + u"app.exe"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            CreateShortCut(row.link, row.application, u"", ExtractFilePath(row.application), 0,
                           row.application, 0);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            // rfind at position 0 checks that the message starts with this prefix, whatever path
            // follows.
            EXPECT_EQ(e.Message().rfind(u"Ścieżka jest za długa dla skrótu: ", 0), 0u);
        }
        // Only the short link, used by the second row, is checked in both rows.
        EXPECT_FALSE(FileExists(shortLink));
    }
    CoUninitialize();
}

// Each folder must be an absolute drive path, with a colon as its second character, and have no
// trailing backslash. The tests above rely on this when they append a backslash and a name.
TEST(SpecialFolders, PathsWithoutTrailingBackslash) {
    for (int csidl : {CSIDL_DESKTOP_FOLDER, CSIDL_STARTMENU_FOLDER, CSIDL_APPDATA_FOLDER,
                      CSIDL_PROGRAMFILES_FOLDER}) {
        const UString path = GetSpecialFolder(csidl);
        SCOPED_TRACE(csidl);
        ASSERT_FALSE(path.empty());
        EXPECT_NE(path.back(), u'\\');
        EXPECT_EQ(path[1], u':');
    }
    // A 32-bit program on 64-bit Windows is given the folder for 32-bit
    // programs: that is where the shipped installer puts "Program Files".
    const UString pf = GetSpecialFolder(CSIDL_PROGRAMFILES_FOLDER);
    // The last component is compared in upper case, so the system's capitalisation of the folder
    // name does not matter.
    EXPECT_EQ(UpperAscii(ExtractFileName(pf)),
              testsupport::RunsUnderWow64() ? u"PROGRAM FILES (X86)" : u"PROGRAM FILES");
    EXPECT_TRUE(DirectoryExists(GetSpecialFolder(CSIDL_APPDATA_FOLDER)));
}

} // namespace
