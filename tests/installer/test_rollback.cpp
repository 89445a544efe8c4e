// The undo record of the install pass, driven by the real extraction through
// its journal on a real (Wine) file system, with the record kept in memory,
// and the registry store on its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archive/ZipArchiver.h"
#include "installer/Rollback.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "platform/text.h"
#include "platform/win32/paths.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_util.h"
#include "tests/support/win_process.h"
#include "tests/support/zip_builder.h"

using namespace qv;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

class MemoryStore : public IRollbackStore {
  public:
    bool Read(const UString& folder, TStoredRecord& record) override {
        const auto it = records.find(FileNameUpper(folder));
        if (it == records.end())
            return false;
        record = it->second;
        return true;
    }
    void Create(const UString& folder) override {
        records[FileNameUpper(folder)] = TStoredRecord{folder, false, {}};
    }
    void Append(const UString& folder, uint32_t index, const std::string& line) override {
        Step();
        auto& lines = records.at(FileNameUpper(folder)).Lines;
        ASSERT_EQ(lines.size(), index);
        lines.push_back(line);
    }
    void MarkCommitted(const UString& folder) override {
        Step();
        records.at(FileNameUpper(folder)).Committed = true;
    }
    bool Remove(const UString& folder) override { return records.erase(FileNameUpper(folder)) > 0; }

    // The process ends (as if killed) before the write numbered KillAt.
    int killAt = -1;
    int writes = 0;
    std::map<UString, TStoredRecord> records;

  private:
    void Step() {
        if (writes++ == killAt)
            throw Exception(u"killed");
    }
};

bool Exists(const std::wstring& p) {
    return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Narrow(const std::wstring& w) {
    return ToUtf8(FromWide(w));
}

std::string Text(const std::vector<unsigned char>& b) {
    return std::string(b.begin(), b.end());
}

// Every file and folder below Root with its name as listed (letter case
// included), bytes, attributes and write time.
std::map<std::wstring, std::string> Snapshot(const std::wstring& root,
                                             const std::wstring& rel = L"") {
    std::map<std::wstring, std::string> out;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((root + rel + L"*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return out;
    do {
        const std::wstring n = fd.cFileName;
        if (n == L"." || n == L"..")
            continue;
        const std::wstring path = rel + n;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out[path + L"\\"] = "folder";
            for (auto& kv : Snapshot(root, path + L"\\"))
                out.insert(kv);
        } else {
            out[path] = std::to_string(fd.dwFileAttributes) + "/" +
                        std::to_string(fd.ftLastWriteTime.dwLowDateTime) + "/" +
                        std::to_string(fd.ftLastWriteTime.dwHighDateTime) + "/" +
                        Text(ReadFileBytes(root + path));
        }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return out;
}

// Version 1: a read-only file with an old time, a hidden one, a file in a
// folder, a file where version 2 has a folder, and a file of the user's.
struct Installation {
    TempDir temp{"rollback"};
    std::wstring root = temp.Folder();
    std::wstring app = root + L"App\\";
    Installation() {
        CreateDirectoryW(app.c_str(), nullptr);
        CreateDirectoryW((app + L"lib").c_str(), nullptr);
        Write(L"app.exe", "old program");
        Write(L"readme.txt", "old readme");
        Write(L"lib\\data.bin", "old data");
        Write(L"hidden.cfg", "old config");
        Write(L"foo", "a file named foo");
        Write(L"notes.txt", "the user's own");
        HANDLE h = CreateFileW((app + L"app.exe").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        FILETIME old{0x12345678u, 0x01D00000u};
        SetFileTime(h, nullptr, nullptr, &old);
        CloseHandle(h);
        SetFileAttributesW((app + L"app.exe").c_str(), FILE_ATTRIBUTE_READONLY);
        SetFileAttributesW((app + L"hidden.cfg").c_str(), FILE_ATTRIBUTE_HIDDEN);
    }
    void Write(const wchar_t* rel, const std::string& s) const {
        WriteFileBytes(app + rel, std::vector<unsigned char>(s.begin(), s.end()));
    }
    UString Folder() const { return InstallFolderIdentity(FromWide(app)); }
};

struct Entry {
    std::string name;
    std::string data;
    bool damaged = false;
};

// Version 2 over the installation, extracted by the component with the
// rollback as its journal. Failures are answered by Answer; Abort is the
// default. Returns how the batch ended.
TZABatchEnd Extract(TRollback& rb, const std::wstring& app, const std::vector<Entry>& entries,
                    TZAAction answer = fxaAbort) {
    test::ZipBuilder zb;
    for (const Entry& e : entries) {
        test::ZipEntry& z = zb.Add(e.name, e.data, 8);
        if (!e.name.empty() && e.name.back() == '/')
            z.externalAttr = 0x10;
        if (e.damaged)
            z.patchCentral = [](test::CentralHeader& c) { c.crc32 ^= 0x55; };
    }
    TMemoryStream ms;
    test::Fill(ms, zb.Build());
    TZipArchiver arc(nullptr);
    arc.SetDecodeAhead(false);
    arc.OnProcessFileFailure = [answer](TZABaseArchiver*, const UString&, TZAProcessOperation,
                                        int32_t, int32_t, const UString&,
                                        TZAAction& action) { action = answer; };
    arc.OpenArchive(ms, false);
    arc.SetBaseDir(FromWide(app));
    arc.SetJournal(&rb);
    arc.ExtractFiles(u"*.*", ZADefaultSearchAttr, UString());
    return arc.LastBatch().End;
}

const std::vector<Entry> kVersion2 = {
    {"app.exe", "new program"},        {"lib/data.bin", "new data"}, {"hidden.cfg", "new config"},
    {"new/deep/file.txt", "new file"}, {"empty/folder/", ""},        {"readme.txt", "new readme"},
};

} // namespace

// The pass undone, in the same run or by the next one after a kill, for
// every way an entry can meet what is there: the folder is as it was to
// the name, byte, time and attribute; the user's file stays.
TEST(Rollback, UndoRestoresTheFolderExactly) {
    const struct {
        const char* name;
        std::vector<Entry> entries;
    } rows[] = {
        {"plain over-install", kVersion2},
        {"names in another case",
         {{"APP.EXE", "new"}, {"README.TXT", "new"}, {"LIB/DATA.BIN", "n"}}},
        {"a trailing dot or blank read otherwise",
         {{"app.exe", "new"},
          {"readme.txt.", "new"},
          {"lib./data.bin", "n"},
          {"hidden.cfg ", "n"}}},
        {"an entry inside the backup folder",
         {{"app.exe", "new"}, {"~unfurler-rollback/0", "forged"}, {"~UNFURLER-ROLLBACK/", ""}}},
        {"a folder where a file was", {{"app.exe", "new"}, {"foo/bar.txt", "new"}}},
        {"a file where a folder was", {{"app.exe", "new"}, {"lib", "new"}}},
        {"a folder and a file of one name", {{"Data/", ""}, {"DATA", "new"}, {"readme.txt", "n"}}},
        {"one name twice", {{"a.txt", "first"}, {"A.TXT", "second"}, {"readme.txt", "new"}}},
        {"the last entry damaged", {{"app.exe", "new"}, {"readme.txt", "new", true}}},
        {"a first file damaged", {{"brand-new.txt", "new", true}, {"readme.txt", "new"}}},
    };
    for (const auto& row : rows) {
        for (const bool killed : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (killed ? ", killed" : ", aborted"));
            Installation inst;
            MemoryStore store;
            const auto before = Snapshot(inst.app);
            {
                TRollback rb(inst.Folder(), store);
                ASSERT_EQ(rb.RecoverEarlierRun(), TRollback::TLeftover::None);
                rb.Begin();
                Extract(rb, inst.app, row.entries);
                if (!killed) {
                    EXPECT_TRUE(rb.Undo()) << ToUtf8(rb.Detail());
                }
            }
            if (killed) {
                TRollback next(inst.Folder(), store);
                EXPECT_EQ(next.RecoverEarlierRun(), TRollback::TLeftover::Restored)
                    << ToUtf8(next.Detail());
            }
            EXPECT_EQ(Snapshot(inst.app), before);
            EXPECT_TRUE(store.records.empty());
        }
    }
}

// More replaced files than one folder of copies holds: the undo brings every
// one back, and the commit leaves no copy and no folder of copies behind.
TEST(Rollback, CopiesBeyondOneBackupFolder) {
    const uint32_t count = TRollback::kBackupsPerShard * 2 + 1;
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "undone");
        Installation inst;
        CreateDirectoryW((inst.app + L"many").c_str(), nullptr);
        std::vector<Entry> entries;
        for (uint32_t i = 0; i < count; ++i) {
            inst.Write((L"many\\f" + std::to_wstring(i)).c_str(), "old " + std::to_string(i));
            entries.push_back({"many/f" + std::to_string(i), "new"});
        }
        const auto before = Snapshot(inst.app);
        MemoryStore store;
        TRollback rb(inst.Folder(), store);
        rb.Begin();
        ASSERT_EQ(Extract(rb, inst.app, entries), TZABatchEnd::Completed);
        if (commit) {
            rb.Commit();
            EXPECT_EQ(Text(ReadFileBytes(inst.app + L"many\\f200")), "new");
            EXPECT_FALSE(Exists(inst.app + L"~unfurler-rollback"));
        } else {
            EXPECT_TRUE(rb.Undo()) << ToUtf8(rb.Detail());
            EXPECT_EQ(Snapshot(inst.app), before);
        }
        EXPECT_TRUE(store.records.empty());
    }
}

// Names that Windows would read as another name, and names inside the
// backup folder, are refused before anything is done for them: the entry
// fails and the backup keeps the earlier file.
TEST(Rollback, RefusedNamesFailTheirEntry) {
    Installation inst;
    MemoryStore store;
    TRollback rb(inst.Folder(), store);
    rb.Begin();
    EXPECT_EQ(Extract(rb, inst.app, {{"app.exe", "new"}, {"readme.txt.", "forged"}}),
              TZABatchEnd::Aborted);
    EXPECT_EQ(Text(ReadFileBytes(inst.app + L"readme.txt")), "old readme");
    EXPECT_EQ(Extract(rb, inst.app, {{"~unfurler-rollback/0", "forged"}}, fxaIgnore),
              TZABatchEnd::Completed);
    rb.Commit();
    EXPECT_EQ(Text(ReadFileBytes(inst.app + L"app.exe")), "new");
    EXPECT_FALSE(Exists(inst.app + L"~unfurler-rollback"));
}

// Completed with an entry left out (Ignore): that entry's name keeps the
// file it would have replaced, a new entry that failed leaves nothing, the
// rest is version 2; backups and record are gone.
TEST(Rollback, CommitKeepsEarlierVersionOfEntriesNotWritten) {
    Installation inst;
    MemoryStore store;
    TRollback rb(inst.Folder(), store);
    rb.Begin();
    auto entries = kVersion2;
    entries[1].damaged = true;                   // lib/data.bin
    entries.push_back({"fresh.txt", "x", true}); // new, damaged
    ASSERT_EQ(Extract(rb, inst.app, entries, fxaIgnore), TZABatchEnd::Completed);
    rb.Commit();
    EXPECT_EQ(Text(ReadFileBytes(inst.app + L"lib\\data.bin")), "old data");
    EXPECT_EQ(Text(ReadFileBytes(inst.app + L"app.exe")), "new program");
    EXPECT_FALSE(Exists(inst.app + L"fresh.txt"));
    EXPECT_FALSE(Exists(inst.app + L"~unfurler-rollback"));
    EXPECT_TRUE(store.records.empty());
}

// The installer killed before each write of its record in turn, through the
// extraction, an Ignore and the commit: the next run puts the folder back as
// it was, or, once the commit is recorded, finishes it with the ignored
// entry's earlier file in place.
TEST(Rollback, KilledAtEachStepIsRecoveredByTheNextRun) {
    auto entries = kVersion2;
    entries[5].damaged = true; // readme.txt, answered Ignore
    for (int killAt = 0;; ++killAt) {
        SCOPED_TRACE("killed before write " + std::to_string(killAt));
        Installation inst;
        MemoryStore store;
        const auto before = Snapshot(inst.app);
        bool killed = false;
        {
            TRollback rb(inst.Folder(), store);
            store.killAt = killAt;
            try {
                rb.Begin();
                if (Extract(rb, inst.app, entries, fxaIgnore) == TZABatchEnd::Completed)
                    rb.Commit();
            } catch (const Exception&) {
                killed = true;
            }
        }
        store.killAt = -1;
        if (!killed)
            break; // every step has been tried
        TRollback next(inst.Folder(), store);
        const auto left = next.RecoverEarlierRun();
        if (left == TRollback::TLeftover::Finished) {
            EXPECT_EQ(Text(ReadFileBytes(inst.app + L"readme.txt")), "old readme");
            EXPECT_EQ(Text(ReadFileBytes(inst.app + L"app.exe")), "new program");
            EXPECT_FALSE(Exists(inst.app + L"~unfurler-rollback"));
        } else {
            EXPECT_EQ(left, TRollback::TLeftover::Restored) << ToUtf8(next.Detail());
            EXPECT_EQ(Snapshot(inst.app), before);
        }
        EXPECT_TRUE(store.records.empty());
    }
}

// A backup held open at commit (an earlier DLL loaded by another program):
// the record stays committed, the next run refuses until it can finish the
// clean-up, then finishes it; no backup is ever restored anywhere.
TEST(Rollback, UnfinishedCleanUpIsFinishedBeforeAnythingElse) {
    Installation inst;
    MemoryStore store;
    HANDLE held = INVALID_HANDLE_VALUE;
    {
        TRollback rb(inst.Folder(), store);
        rb.Begin();
        ASSERT_EQ(Extract(rb, inst.app, kVersion2), TZABatchEnd::Completed);
        held = CreateFileW((inst.app + L"~unfurler-rollback\\0\\0").c_str(), GENERIC_READ,
                           FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        rb.Commit();
    }
    const auto after = Snapshot(inst.app);
    ASSERT_EQ(store.records.size(), 1u);
    {
        TRollback next(inst.Folder(), store);
        EXPECT_EQ(next.RecoverEarlierRun(), TRollback::TLeftover::NotCleaned);
        EXPECT_NE(next.Detail().find(u"~unfurler-rollback"), UString::npos);
    }
    EXPECT_EQ(Snapshot(inst.app), after);
    CloseHandle(held);
    TRollback last(inst.Folder(), store);
    EXPECT_EQ(last.RecoverEarlierRun(), TRollback::TLeftover::Finished);
    EXPECT_FALSE(Exists(inst.app + L"~unfurler-rollback"));
    EXPECT_EQ(Text(ReadFileBytes(inst.app + L"app.exe")), "new program");
    EXPECT_TRUE(store.records.empty());
}

namespace {

// The Unix path of a Windows one, as Wine maps it.
std::string UnixPath(const std::wstring& path) {
    using Fn = char*(__cdecl*)(const wchar_t*);
    const auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!fn)
        return std::string();
    char* unix = fn(path.c_str());
    const std::string out = unix ? unix : "";
    HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

// Starts a Unix program (Wine starts one given by its Z: path).
void RunUnix(const std::wstring& exe, const std::string& args) {
    std::wstring cmd = exe + L" " + std::wstring(args.begin(), args.end());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

// Name, a folder of the installation, turned into a link (a Unix link,
// which Wine shows as a folder link) to Outside; the real folder kept
// as Kept.
void MakeFolderLink(const std::wstring& name, const std::wstring& outside,
                    const std::wstring& kept) {
    ASSERT_TRUE(MoveFileW(name.c_str(), kept.c_str()));
    const size_t cut = name.rfind(L'\\');
    RunUnix(L"Z:\\bin\\ln", "-s " + UnixPath(outside) + " " + UnixPath(name.substr(0, cut)) + "/" +
                                Narrow(name.substr(cut + 1)));
    for (int i = 0; i < 100 && GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(50);
    ASSERT_EQ(GetFileAttributesW(name.c_str()),
              DWORD{FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT});
}

} // namespace

// Undo and clean-up never act through a link: folders of the installation
// replaced by links to elsewhere after the pass wrote into them (a created
// file, a replaced one) leave what lies behind the links untouched; the
// undo says which names it left, and keeps the record. Once the folders
// are back, the next run finishes the undo.
TEST(Rollback, UndoNeverActsThroughALink) {
    if (UnixPath(L"C:\\").empty())
        GTEST_SKIP() << "links are planted as Unix links under Wine";
    Installation inst;
    MemoryStore store;
    const auto before = Snapshot(inst.app);
    {
        TRollback rb(inst.Folder(), store);
        rb.Begin();
        Extract(rb, inst.app, kVersion2);
    }
    // Behind the links, files of the names the undo would remove.
    const std::wstring outside = inst.root + L"outside\\";
    CreateDirectoryW(outside.c_str(), nullptr);
    CreateDirectoryW((outside + L"deep").c_str(), nullptr);
    WriteFileBytes(outside + L"deep\\file.txt", {'o', 'u', 't'});
    WriteFileBytes(outside + L"data.bin", {'o', 'u', 't'});
    MakeFolderLink(inst.app + L"new", outside, inst.root + L"new-kept");
    MakeFolderLink(inst.app + L"lib", outside, inst.root + L"lib-kept");
    {
        TRollback next(inst.Folder(), store);
        EXPECT_EQ(next.RecoverEarlierRun(), TRollback::TLeftover::Stuck);
        const std::string detail = ToUtf8(next.Detail());
        EXPECT_NE(detail.find(Narrow(inst.app) + "new\\deep\\file.txt: "), std::string::npos)
            << detail;
        EXPECT_NE(detail.find(Narrow(inst.app) + "lib\\data.bin: "), std::string::npos) << detail;
    }
    EXPECT_EQ(Text(ReadFileBytes(outside + L"deep\\file.txt")), "out");
    EXPECT_EQ(Text(ReadFileBytes(outside + L"data.bin")), "out");
    EXPECT_EQ(store.records.size(), 1u);

    RunUnix(L"Z:\\bin\\rm", UnixPath(inst.app + L"new") + " " + UnixPath(inst.app + L"lib"));
    // Wine hands back no handle that waits for a Unix program's end.
    for (int i = 0; i < 100 && Exists(inst.app + L"lib"); ++i)
        Sleep(50);
    ASSERT_TRUE(MoveFileW((inst.root + L"new-kept").c_str(), (inst.app + L"new").c_str()));
    ASSERT_TRUE(MoveFileW((inst.root + L"lib-kept").c_str(), (inst.app + L"lib").c_str()));
    TRollback last(inst.Folder(), store);
    EXPECT_EQ(last.RecoverEarlierRun(), TRollback::TLeftover::Restored) << ToUtf8(last.Detail());
    EXPECT_EQ(Snapshot(inst.app), before);
    EXPECT_TRUE(store.records.empty());
}

// The clean-up of a completed pass (here one killed after its commit)
// deletes each copy of a replaced file by its name within its backup
// folder, never what a link there points to: a copy or a backup folder
// replaced by a link is left alone and named, and the record stays.
TEST(Rollback, CleanUpNeverDeletesThroughALink) {
    if (UnixPath(L"C:\\").empty())
        GTEST_SKIP() << "links are planted as Unix links under Wine";
    for (const bool wholeFolder : {false, true}) {
        SCOPED_TRACE(wholeFolder ? "a backup folder made a link" : "a copy made a link");
        Installation inst;
        MemoryStore store;
        {
            TRollback rb(inst.Folder(), store);
            rb.Begin();
            ASSERT_EQ(Extract(rb, inst.app, kVersion2), TZABatchEnd::Completed);
        }
        ASSERT_EQ(store.records.size(), 1u);
        store.records.begin()->second.Committed = true;
        const std::wstring outside = inst.root + L"outside\\";
        CreateDirectoryW(outside.c_str(), nullptr);
        WriteFileBytes(outside + L"0", {'o', 'u', 't'});
        const std::wstring shard = inst.app + L"~unfurler-rollback\\0";
        if (wholeFolder) {
            MakeFolderLink(shard, outside, inst.root + L"shard-kept");
        } else {
            SetFileAttributesW((shard + L"\\0").c_str(), FILE_ATTRIBUTE_NORMAL);
            ASSERT_TRUE(DeleteFileW((shard + L"\\0").c_str()));
            RunUnix(L"Z:\\bin\\ln",
                    "-s " + UnixPath(outside + L"0") + " " + UnixPath(shard) + "/0");
            for (int i = 0; i < 100 && !Exists(shard + L"\\0"); ++i)
                Sleep(50);
        }
        TRollback next(inst.Folder(), store);
        EXPECT_EQ(next.RecoverEarlierRun(), TRollback::TLeftover::NotCleaned);
        const std::string detail = ToUtf8(next.Detail());
        EXPECT_NE(detail.find(Narrow(shard) + "\\0: "), std::string::npos) << detail;
        EXPECT_EQ(store.records.size(), 1u);
        EXPECT_EQ(Text(ReadFileBytes(outside + L"0")), "out");
        EXPECT_EQ(Text(ReadFileBytes(inst.app + L"app.exe")), "new program");
        // The links go before the installation's folder is removed, and
        // nothing behind them with them.
        const std::wstring backups = inst.app + L"~unfurler-rollback";
        RunUnix(L"Z:\\bin\\rm", "-rf " + UnixPath(backups));
        for (int i = 0; i < 100 && Exists(backups); ++i)
            Sleep(50);
        EXPECT_EQ(Text(ReadFileBytes(outside + L"0")), "out");
    }
}

// Records that cannot be trusted, and files moved aside without a record:
// nothing is touched, and the caller is told.
TEST(Rollback, UntrustedRecordTouchesNothing) {
    const struct {
        const char* name;
        std::function<void(TStoredRecord&)> spoil;
    } cases[] = {
        {"missing", nullptr},
        {"a changed byte", [](TStoredRecord& r) { r.Lines[1][2] ^= 1; }},
        {"a step taken out", [](TStoredRecord& r) { r.Lines.erase(r.Lines.begin() + 1); }},
        {"another folder's", [](TStoredRecord& r) { r.Folder += u"x\\"; }},
        {"a name outside the folder",
         [](TStoredRecord& r) {
             const std::string body = "F\t..\\outside.txt";
             char crc[9];
             snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(test::Crc32(body)));
             r.Lines = {body + "\t" + crc};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installation inst;
        MemoryStore store;
        {
            TRollback rb(inst.Folder(), store);
            rb.Begin();
            Extract(rb, inst.app, kVersion2);
        }
        if (c.spoil)
            c.spoil(store.records.begin()->second);
        else
            store.records.clear();
        const auto before = Snapshot(inst.app);
        TRollback next(inst.Folder(), store);
        EXPECT_EQ(next.RecoverEarlierRun(), TRollback::TLeftover::Unusable);
        EXPECT_FALSE(next.Detail().empty());
        EXPECT_EQ(Snapshot(inst.app), before);
    }
}

// One folder, one identity, however the settings spell it: "/" or "."
// steps, a relative path, letters in another case beyond ASCII. The
// registry store then finds one record for all of them.
TEST(Rollback, OneRecordPerFolderHoweverSpelled) {
    const TempDir temp("rollback_identity");
    const std::wstring root = temp.Folder();
    CreateDirectoryW((root + L"\u017B\u00F3\u0142w").c_str(), nullptr); // Żółw
    const UString canonical = InstallFolderIdentity(FromWide(root + L"\u017B\u00F3\u0142w\\"));
    ASSERT_FALSE(canonical.empty());
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    SetCurrentDirectoryW(root.c_str());
    std::wstring slashed = root + L".\\\u017B\u00D3\u0141W/";
    std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
    const std::wstring spellings[] = {slashed, L"\u017B\u00D3\u0141W\\", L".\\\u017C\u00F3\u0142w"};
    for (const auto& s : spellings) {
        const UString id = InstallFolderIdentity(FromWide(s));
        EXPECT_TRUE(SameFileName(id, canonical)) << ToUtf8(id);
        EXPECT_EQ(id.find(u'/'), UString::npos);
    }
    SetCurrentDirectoryW(cwd);

    const auto store =
        RegistryRollbackStore(u"SOFTWARE\\Quorvane\\rollback test", u"rollback test");
    store->Create(u"C:\\Program Files\\\u017B\u00F3\u0142w\\");
    store->Append(u"C:\\Program Files\\\u017B\u00F3\u0142w\\", 0, "line 0");
    store->Append(u"C:\\Program Files\\\u017B\u00F3\u0142w\\", 1, std::string("a\0b", 3));
    TStoredRecord read;
    ASSERT_TRUE(store->Read(u"c:\\program files\\\u017C\u00F3\u0142W\\", read));
    EXPECT_EQ(read.Folder, u"C:\\Program Files\\\u017B\u00F3\u0142w\\");
    EXPECT_EQ(read.Lines, (std::vector<std::string>{"line 0", std::string("a\0b", 3)}));
    EXPECT_FALSE(read.Committed);
    store->MarkCommitted(u"C:\\PROGRAM FILES\\\u017B\u00D3\u0141W\\");
    ASSERT_TRUE(store->Read(u"C:\\Program Files\\\u017B\u00F3\u0142w\\", read));
    EXPECT_TRUE(read.Committed);
    EXPECT_FALSE(store->Read(u"C:\\Program Files\\Other\\", read));
    EXPECT_TRUE(store->Remove(u"C:\\Program Files\\\u017B\u00F3\u0142w\\"));
    EXPECT_FALSE(store->Read(u"C:\\Program Files\\\u017B\u00F3\u0142w\\", read));
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvane\\rollback test", KEY_WOW64_64KEY, 0);
}

// The store's journal file against the check its record keeps: a journal
// cut short, changed or missing is refused as a whole. The check is brought
// up to date only every few dozen lines, so the lines written after it (the
// installer ended before the next check) are part of the record, up to that
// many; a line cut short at the very end was still being written, its step
// not taken, and is not.
TEST(Rollback, StoredJournalMustMatchItsCheck) {
    const wchar_t key[] = L"SOFTWARE\\Quorvane\\rollback store test";
    const UString folder = u"C:\\Program Files\\Store test\\";
    const auto store = RegistryRollbackStore(FromWide(key), u"rollback store test");
    auto journalPath = [&] {
        HKEY h;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | KEY_WOW64_64KEY, &h), 0);
        wchar_t sub[64], path[MAX_PATH] = {};
        DWORD n = 64, size = sizeof path;
        EXPECT_EQ(RegEnumKeyExW(h, 0, sub, &n, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(RegGetValueW(h, sub, L"Journal", RRF_RT_REG_SZ, nullptr, path, &size), 0);
        RegCloseKey(h);
        return std::wstring(path);
    };
    const std::vector<std::string> lines = {"D\tlib\t1", "F\tlib\\a.dll\t2", "F\tb.txt\t3"};
    std::string unchecked; // as many lines as the store ever leaves unchecked, and one more
    for (uint32_t i = 0; i < kJournalCheckEvery; ++i)
        unchecked += "F\tc" + std::to_string(i) + ".txt\t4\n";
    enum Spoil { None, TwoMore, Fragment, TooMany, CutLast, ChangeByte, DropFirst };
    const struct {
        const char* name;
        Spoil spoil;
        bool intact;
        std::vector<std::string> after; // the lines read after the checked ones
    } cases[] = {
        {"as written", None, true, {}},
        {"two lines after the check", TwoMore, true, {"F\tc.txt\t4", "F\td.txt\t5"}},
        {"a line cut short after the check", Fragment, true, {"F\tc.txt\t4"}},
        {"more lines after the check than are left unchecked", TooMany, false, {}},
        {"its last checked line cut", CutLast, false, {}},
        {"a changed byte", ChangeByte, false, {}},
        {"a line taken out", DropFirst, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->Create(folder);
        for (uint32_t i = 0; i < lines.size(); ++i)
            store->Append(folder, i, lines[i]);
        TStoredRecord read;
        ASSERT_TRUE(store->Read(folder, read)); // closes the journal, its check up to date
        const std::wstring path = journalPath();
        std::vector<unsigned char> j = ReadFileBytes(path);
        const std::string more = "F\tc.txt\t4\nF\td.txt\t5\n";
        switch (c.spoil) {
        case None:
            break;
        case TwoMore:
            j.insert(j.end(), more.begin(), more.end());
            break;
        case Fragment:
            j.insert(j.end(), more.begin(), more.end() - 4);
            break;
        case TooMany:
            j.insert(j.end(), unchecked.begin(), unchecked.end());
            break;
        case CutLast:
            j.resize(j.size() - 4);
            break;
        case ChangeByte:
            j[3] ^= 1;
            break;
        case DropFirst:
            j.erase(j.begin(), std::find(j.begin(), j.end(), '\n') + 1);
            break;
        }
        WriteFileBytes(path, j);
        const auto fresh = RegistryRollbackStore(FromWide(key), u"rollback store test");
        ASSERT_TRUE(fresh->Read(folder, read));
        EXPECT_EQ(read.Intact, c.intact);
        if (c.intact) {
            std::vector<std::string> want = lines;
            want.insert(want.end(), c.after.begin(), c.after.end());
            EXPECT_EQ(read.Lines, want);
        }
    }
    // A pass ended between two checks (the store dropped unclosed, as a
    // killed installer leaves it): every line written is read back.
    {
        auto killed = RegistryRollbackStore(FromWide(key), u"rollback store test");
        killed->Create(folder);
        std::vector<std::string> written;
        for (uint32_t i = 0; i < kJournalCheckEvery + 5; ++i) {
            written.push_back("F\tf" + std::to_string(i) + ".txt\t1");
            killed->Append(folder, i, written.back());
        }
        killed.reset();
        TStoredRecord read;
        ASSERT_TRUE(store->Read(folder, read));
        EXPECT_TRUE(read.Intact);
        EXPECT_EQ(read.Lines, written);
    }
    // The journal gone while its record stays.
    DeleteFileW(journalPath().c_str());
    TStoredRecord read;
    ASSERT_TRUE(store->Read(folder, read));
    EXPECT_FALSE(read.Intact);
    // Removed: the record and its journal.
    store->Create(folder);
    store->Append(folder, 0, lines[0]);
    const std::wstring path = journalPath();
    EXPECT_TRUE(Exists(path));
    EXPECT_TRUE(store->Remove(folder));
    EXPECT_FALSE(store->Read(folder, read));
    EXPECT_FALSE(Exists(path));
    RemoveDirectoryW(path.substr(0, path.rfind(L'\\')).c_str());
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key, KEY_WOW64_64KEY, 0);
}

namespace {

const wchar_t kTestEntry[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QvRbTest";

std::wstring ShellFolder(int csidl) {
    wchar_t buf[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, csidl, nullptr, 0, buf);
    return buf;
}

// The entry's DisplayName and DisplayVersion ("-" for a missing value), or
// "no key".
std::string EntryState() {
    HKEY h;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTestEntry, 0, KEY_READ | KEY_WOW64_64KEY, &h) != 0)
        return "no key";
    std::string out;
    for (const wchar_t* name : {L"DisplayName", L"DisplayVersion"}) {
        wchar_t buf[64] = {};
        DWORD size = sizeof buf;
        out += RegQueryValueExW(h, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size) == 0
                   ? Narrow(buf)
                   : "-";
        out += "/";
    }
    RegCloseKey(h);
    return out;
}

void SetEntry(const wchar_t* name, const wchar_t* value) {
    HKEY h;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTestEntry, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                    nullptr, &h, nullptr);
    RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
}

} // namespace

// The links and the uninstall entry written after the extraction come back
// as they were when the pass is undone, in the same run or after a kill: an
// earlier link's bytes, an earlier entry's values (one it did not have
// stays absent), and on a first installation no entry and no group folder.
TEST(Rollback, LinksAndUninstallEntryComeBack) {
    const std::wstring desktopLink = ShellFolder(CSIDL_DESKTOPDIRECTORY) + L"\\QvRbTest.lnk";
    const std::wstring group = ShellFolder(CSIDL_STARTMENU) + L"\\Programs\\QvRbTest\\";
    for (const bool first : {true, false}) {
        for (const bool killed : {false, true}) {
            SCOPED_TRACE(std::string(first ? "first installation" : "over an earlier one") +
                         (killed ? ", killed" : ", undone"));
            Installation inst;
            MemoryStore store;
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kTestEntry, KEY_WOW64_64KEY, 0);
            DeleteFileW(desktopLink.c_str());
            if (!first) {
                WriteFileBytes(desktopLink, {'o', 'l', 'd'});
                SetEntry(L"DisplayName", L"old");
            }
            const std::string entryBefore = EntryState();
            {
                TRollback rb(inst.Folder(), store);
                rb.Begin();
                rb.SaveShellState({FromWide(desktopLink), FromWide(group + L"QvRbTest.lnk")},
                                  FromWide(group),
                                  u"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                                  u"QvRbTest");
                // What the links and the registration then do.
                WriteFileBytes(desktopLink, {'n', 'e', 'w'});
                CreateDirectoryW(group.c_str(), nullptr);
                WriteFileBytes(group + L"QvRbTest.lnk", {'n', 'e', 'w'});
                SetEntry(L"DisplayName", L"new");
                SetEntry(L"DisplayVersion", L"2");
                if (!killed) {
                    EXPECT_TRUE(rb.Undo()) << ToUtf8(rb.Detail());
                }
            }
            if (killed) {
                TRollback next(inst.Folder(), store);
                EXPECT_EQ(next.RecoverEarlierRun(), TRollback::TLeftover::Restored)
                    << ToUtf8(next.Detail());
            }
            EXPECT_EQ(EntryState(), entryBefore);
            EXPECT_EQ(EntryState(), first ? "no key" : "old/-/");
            EXPECT_EQ(Exists(desktopLink), !first);
            if (!first) {
                EXPECT_EQ(Text(ReadFileBytes(desktopLink)), "old");
            }
            EXPECT_FALSE(Exists(group));
            EXPECT_TRUE(store.records.empty());
        }
    }
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kTestEntry, KEY_WOW64_64KEY, 0);
    DeleteFileW(desktopLink.c_str());
}
