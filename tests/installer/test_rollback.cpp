// The undo record of the install pass on a real (Wine) file system, with
// the record kept in memory, and the registry store on its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "installer/Rollback.h"
#include "platform/text.h"
#include "tests/support/test_util.h"
#include "tests/support/win_process.h"

using namespace qv;
using testsupport::MakeTempFolder;
using testsupport::ReadFileBytes;
using testsupport::RemoveTree;
using testsupport::WriteFileBytes;

namespace {

class MemoryStore : public IRollbackStore {
  public:
    bool Read(const UString& folder, std::vector<uint8_t>& record, bool& committed) override {
        const auto it = records.find(folder);
        if (it == records.end())
            return false;
        record = it->second;
        committed = this->committed[folder];
        return true;
    }
    void Write(const UString& folder, const std::vector<uint8_t>& record) override {
        records[folder] = record;
        committed[folder] = false;
    }
    void MarkCommitted(const UString& folder) override { committed[folder] = true; }
    bool Remove(const UString& folder) override { return records.erase(folder) > 0; }

    std::map<UString, std::vector<uint8_t>> records;
    std::map<UString, bool> committed;
};

std::vector<unsigned char> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

bool Exists(const std::wstring& p) {
    return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Every file and folder below Root with its bytes, attributes and write time.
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
        std::string state = std::to_string(fd.dwFileAttributes) + "/" +
                            std::to_string(fd.ftLastWriteTime.dwLowDateTime) + "/" +
                            std::to_string(fd.ftLastWriteTime.dwHighDateTime) + "/";
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out[path + L"\\"] = "folder";
            for (auto& kv : Snapshot(root, path + L"\\"))
                out.insert(kv);
        } else {
            const auto b = ReadFileBytes(root + path);
            out[path] = state + std::string(b.begin(), b.end());
        }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return out;
}

// An installation: a read-only file with an old time, a hidden one, a file
// in a folder, and a file of the user's that no entry names.
struct Installation {
    std::wstring root = MakeTempFolder(L"rollback");
    std::wstring app = root + L"App\\";
    Installation() {
        CreateDirectoryW(app.c_str(), nullptr);
        CreateDirectoryW((app + L"lib").c_str(), nullptr);
        WriteFileBytes(app + L"app.exe", Bytes("old program"));
        WriteFileBytes(app + L"lib\\data.bin", Bytes("old data"));
        WriteFileBytes(app + L"hidden.cfg", Bytes("old config"));
        WriteFileBytes(app + L"notes.txt", Bytes("the user's own"));
        HANDLE h = CreateFileW((app + L"app.exe").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        FILETIME old{0x12345678u, 0x01D00000u};
        SetFileTime(h, nullptr, nullptr, &old);
        CloseHandle(h);
        SetFileAttributesW((app + L"app.exe").c_str(), FILE_ATTRIBUTE_READONLY);
        SetFileAttributesW((app + L"hidden.cfg").c_str(), FILE_ATTRIBUTE_HIDDEN);
    }
    ~Installation() { RemoveTree(root); }
    UString App() const { return FromWide(app); }
};

TInstallTargets Targets() {
    return {{u"app.exe", u"lib\\data.bin", u"hidden.cfg", u"new\\deep\\file.txt", u"extra.txt"},
            {u"empty\\folder"}};
}

// What the extraction does after Prepare: every target written anew.
void Extract(const std::wstring& app) {
    CreateDirectoryW((app + L"new").c_str(), nullptr);
    CreateDirectoryW((app + L"new\\deep").c_str(), nullptr);
    CreateDirectoryW((app + L"empty").c_str(), nullptr);
    CreateDirectoryW((app + L"empty\\folder").c_str(), nullptr);
    for (const wchar_t* f :
         {L"app.exe", L"lib\\data.bin", L"hidden.cfg", L"new\\deep\\file.txt", L"extra.txt"})
        ASSERT_TRUE(WriteFileBytes(app + f, Bytes("new version")));
}

} // namespace

// The pass undone, in the same run or by the next one after a kill: the
// folder is as it was to the byte, time and attribute; the user's file stays.
TEST(Rollback, UndoRestoresTheFolderExactly) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed, undone by the next run" : "undone by the pass");
        Installation inst;
        MemoryStore store;
        const auto before = Snapshot(inst.app);
        {
            TRollback rb(inst.App(), store);
            EXPECT_EQ(rb.RecoverEarlierRun(), TRollback::TLeftover::None);
            rb.Begin();
            rb.Prepare(Targets());
            EXPECT_FALSE(Exists(inst.app + L"app.exe")) << "moved aside";
            Extract(inst.app);
            if (!killed) {
                EXPECT_TRUE(rb.Undo());
            }
        }
        if (killed) {
            TRollback next(inst.App(), store);
            EXPECT_EQ(next.RecoverEarlierRun(), TRollback::TLeftover::Restored);
        }
        EXPECT_EQ(Snapshot(inst.app), before);
        EXPECT_TRUE(store.records.empty());
    }
}

// A first installation undone: the folder made for it goes too; a folder
// that holds something the installer did not write stays.
TEST(Rollback, FirstInstallationUndoneRemovesItsFolders) {
    const std::wstring root = MakeTempFolder(L"rollback_first");
    MemoryStore store;
    {
        TRollback rb(FromWide(root + L"A\\B\\"), store);
        rb.Begin();
        CreateDirectoryW((root + L"A").c_str(), nullptr);
        CreateDirectoryW((root + L"A\\B").c_str(), nullptr);
        rb.Prepare({{u"x.txt"}, {}});
        WriteFileBytes(root + L"A\\B\\x.txt", Bytes("x"));
        WriteFileBytes(root + L"A\\other.txt", Bytes("not ours"));
        EXPECT_TRUE(rb.Undo());
    }
    EXPECT_FALSE(Exists(root + L"A\\B"));
    EXPECT_TRUE(Exists(root + L"A\\other.txt"));
    RemoveTree(root);
}

// Completed: the backups and the record go; an entry left out (Ignore)
// keeps the file it would have replaced. A commit cut short is finished by
// the next run.
TEST(Rollback, CommitKeepsEarlierVersionOfEntriesNotWritten) {
    Installation inst;
    MemoryStore store;
    TRollback rb(inst.App(), store);
    rb.Begin();
    rb.Prepare(Targets());
    Extract(inst.app);
    DeleteFileW((inst.app + L"lib\\data.bin").c_str()); // the entry that failed
    rb.Commit({u"lib\\data.bin"});
    EXPECT_EQ(ReadFileBytes(inst.app + L"lib\\data.bin"), Bytes("old data"));
    EXPECT_EQ(ReadFileBytes(inst.app + L"app.exe"), Bytes("new version"));
    EXPECT_FALSE(Exists(inst.app + L"~unfurler-rollback"));
    EXPECT_TRUE(store.records.empty());
}

// The plan names an entry as the file system names what it writes: a "."
// step left in would make "./app.exe" a file the plan neither moves aside
// nor removes, so an undo would leave the new version over the old.
TEST(Rollback, InstallRelativeNamesAreTheNamesWritten) {
    const struct {
        const char16_t* stored;
        const char16_t* written;
    } cases[] = {
        {u"app.exe", u"app.exe"},     {u"lib/deep/data.bin", u"lib\\deep\\data.bin"},
        {u"./app.exe", u"app.exe"},   {u"lib/./deep/./data.bin", u"lib\\deep\\data.bin"},
        {u"lib/deep/", u"lib\\deep"}, {u"./", u""},
        {u"a.b/.c", u"a.b\\.c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InstallRelativeName(c.stored), UString(c.written)) << ToUtf8(c.stored);
}

// Records that cannot be trusted, and files moved aside without a record:
// nothing is touched, and the caller is told.
TEST(Rollback, UntrustedRecordTouchesNothing) {
    const struct {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> spoil;
    } cases[] = {
        {"missing", nullptr},
        {"a changed byte", [](std::vector<uint8_t>& r) { r[r.size() / 2] ^= 1; }},
        {"cut short", [](std::vector<uint8_t>& r) { r.resize(r.size() - 5); }},
        {"empty", [](std::vector<uint8_t>& r) { r.clear(); }},
        {"a name outside the folder",
         [](std::vector<uint8_t>& r) {
             const std::string t = "unfurler rollback 1\nF\t..\\outside.txt\n";
             r.assign(t.begin(), t.end());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installation inst;
        MemoryStore store;
        {
            TRollback rb(inst.App(), store);
            rb.Begin();
            rb.Prepare(Targets());
            Extract(inst.app);
        }
        if (c.spoil)
            c.spoil(store.records.begin()->second);
        else
            store.records.clear();
        const auto before = Snapshot(inst.app);
        TRollback next(inst.App(), store);
        EXPECT_EQ(next.RecoverEarlierRun(), TRollback::TLeftover::Unusable);
        EXPECT_FALSE(next.Detail().empty());
        EXPECT_EQ(Snapshot(inst.app), before);
    }
}

// The installer's store: one record per folder under HKLM, whatever the
// letter case of the folder, gone when removed.
TEST(Rollback, RegistryStoreKeepsOneRecordPerFolder) {
    const auto store = RegistryRollbackStore(u"SOFTWARE\\Quorvane\\rollback test");
    const std::vector<uint8_t> record{'a', 'b', 0, 'c'};
    store->Write(u"C:\\Program Files\\App\\", record);
    std::vector<uint8_t> read;
    bool committed = true;
    ASSERT_TRUE(store->Read(u"c:\\program files\\app\\", read, committed));
    EXPECT_EQ(read, record);
    EXPECT_FALSE(committed);
    store->MarkCommitted(u"C:\\Program Files\\App\\");
    ASSERT_TRUE(store->Read(u"C:\\Program Files\\App\\", read, committed));
    EXPECT_TRUE(committed);
    EXPECT_FALSE(store->Read(u"C:\\Program Files\\Other\\", read, committed));
    EXPECT_TRUE(store->Remove(u"C:\\Program Files\\App\\"));
    EXPECT_FALSE(store->Read(u"C:\\Program Files\\App\\", read, committed));
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvane\\rollback test", KEY_WOW64_64KEY, 0);
}
