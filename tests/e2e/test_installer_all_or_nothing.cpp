// All or nothing: an installation that cannot finish leaves the folder, its
// links and its uninstall entry as they were, and a run that was ended
// half-way is undone by the next one. Damaged and cut payloads, Abort and
// Ignore, a killed installer, an untrusted record, two installers at once,
// and every way version 2 can meet the files of version 1.
#include <gtest/gtest.h>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "tests/e2e/installer_e2e.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_util.h"
#include "tests/support/win_dialogs.h"
#include "tests/support/win_process.h"
#include "tests/support/zip_builder.h"

using namespace testsupport;
using namespace e2e;

namespace {

std::string Narrow(const std::wstring& w) {
    return qv::ToUtf8(qv::FromWide(w));
}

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

// The boxes of a run that first restored the folder an earlier run had left
// half-written when it was ended, then failed at the damaged entry and was
// answered Abort: the notice of the restore, the entry's failure, and the
// undone installation.
void ExpectRestoredThenUndone(const std::vector<std::wstring>& texts) {
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].rfind(L"Poprzednia instalacja w folderze " + ProgramFolder() +
                                 L" została przerwana. Przywrócono",
                             0),
              0u)
        << Narrow(texts[0]);
    EXPECT_EQ(texts[2], kNotCompleted);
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
    const TempDir temp("e2e_truncated");
    const std::wstring dir = temp.Folder();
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
        MakeStagingFolder();
        WriteFileBytes(StagingFolder() + L"untouched.txt", {'x'});
        const std::vector<unsigned char> cut(zip.begin(), zip.begin() + static_cast<long>(c.cut));
        const auto texts = RunAnswering(MakeInstaller(dir, cut, L"setup-cut.exe"), dir,
                                        [](const FoundDialog&) { return L"OK"; });
        EXPECT_EQ(texts, std::vector<std::wstring>{kDamagedSetup});
        EXPECT_TRUE(NothingInstalled());
        EXPECT_TRUE(Exists(StagingFolder() + L"untouched.txt")) << "staging not even cleared";
    }
}

// A second version over the first whose last entry is damaged. Abort: the
// folder is the first version's again, byte for byte with times and
// attributes, no new file left, links and uninstall entry untouched.
// Ignore: the installation completes without that entry, which keeps the
// file of the first version.
TEST(InstallerAllOrNothing, OverInstallAbortedOrIgnored) {
    const TempDir temp("e2e_abort");
    const std::wstring dir = temp.Folder();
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
}

// A first installation aborted: no folder, no link, no uninstall entry.
TEST(InstallerAllOrNothing, FirstInstallationAbortedLeavesNothing) {
    const TempDir temp("e2e_first_abort");
    const std::wstring dir = temp.Folder();
    std::wstring damaged;
    const std::wstring setup2 = DamagedSetup2(dir, damaged);
    StartClean();
    const auto texts =
        RunAnswering(setup2, dir, [](const FoundDialog& b) { return OkOr(L"Abort", b); });
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], kNotCompleted);
    EXPECT_TRUE(NothingInstalled());
}

// The installer ended mid-extraction (here while its failure box waits, when
// every other entry has been written): the next run that targets the same
// folder restores it before anything else. That run is the damaged one
// again, answered Abort, so what is left is what the restore made.
TEST(InstallerAllOrNothing, KilledMidExtractionIsRestoredByTheNextRun) {
    const TempDir temp("e2e_killed");
    const std::wstring dir = temp.Folder();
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

    ASSERT_NO_FATAL_FAILURE(ExpectRestoredThenUndone(
        RunAnswering(setup2, dir, [](const FoundDialog& b) { return OkOr(L"Abort", b); })));
    ExpectFirstInstallationIntact();
}

// A record that cannot be trusted (damaged, or gone while files are moved
// aside): a clear box, no crash, nothing deleted or moved.
TEST(InstallerAllOrNothing, DamagedOrMissingRecordTouchesNothing) {
    const TempDir temp("e2e_record");
    const std::wstring dir = temp.Folder();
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
}

// Two installers at once: the second touches nothing, not even the staging
// folder, and says another installation is in progress.
TEST(InstallerAllOrNothing, SecondInstallerWaitsItsTurn) {
    const TempDir temp("e2e_two");
    const std::wstring dir = temp.Folder();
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
    const TempDir temp("e2e_signed");
    const std::wstring dir = temp.Folder();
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
}

// ---- The rollback learns from the extraction itself ----

namespace {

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
    const TempDir temp("e2e_cases");
    const std::wstring dir = temp.Folder();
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
}

// Undo that truly cannot finish: a file of version 2 held open (without
// delete sharing) by another program when Abort is answered. The box says
// the folder was not wholly restored and names the file; the record and
// the backup folder stay, so nothing of version 1 is lost. The next run,
// once the file is released, finishes the undo before anything else.
TEST(InstallerAllOrNothing, UndoBlockedByAnOpenFileIsFinishedByTheNextRun) {
    const TempDir temp("e2e_held");
    const std::wstring dir = temp.Folder();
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

    ASSERT_NO_FATAL_FAILURE(ExpectRestoredThenUndone(
        RunAnswering(setup2, dir, [](const FoundDialog& b) { return OkOr(L"Abort", b); })));
    ExpectFirstInstallationIntact();
    EXPECT_TRUE(NoRollbackRecord());
    StartClean();
}

// An entry named with the short (8.3) name the system gave a long-named
// file of the first version, before the entry of its long name: answered
// Abort, the long name is back with its bytes, time and attributes.
TEST(InstallerAllOrNothing, ShortNameOfAnEarlierFileIsUndone) {
    const TempDir temp("e2e_short");
    const std::wstring dir = temp.Folder();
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
}

// A failure after the extraction (here a link whose target is too long for
// a shell link, after the other links were rewritten) takes the road of
// Abort: one box, the program ends, and the folder, the earlier links and
// the uninstall entry are as they were; the new folder is gone.
TEST(InstallerAllOrNothing, FailedLinkUndoesTheWholeInstallation) {
    const TempDir temp("e2e_links");
    const std::wstring dir = temp.Folder();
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
    CoUninitialize();
}
