// Emptying a folder on a real (Wine) file system, and the folder-link branch
// through a stand-in for the file system, since Wine cannot make junctions.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "installer/ClearFolder.h"
#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/win32/paths.h"
#include "tests/support/temp_dir.h"
#include "tests/support/win_process.h"

using namespace qv;
using testsupport::TempDir;

namespace {

// Passes every path through ToLongPath and back to wide, so the helpers below can reach the paths
// of more than 300 characters that DeletesBeyond260Characters builds.
std::wstring Long(const std::wstring& path) {
    return ToWide(ToLongPath(FromWide(path)));
}

void MakeDir(const std::wstring& path) {
    ASSERT_TRUE(CreateDirectoryW(Long(path).c_str(), nullptr)) << GetLastError();
}

// CREATE_NEW makes an existing file fail the assertion. The attributes are applied only after the
// data is written and the handle is closed. FILE_ATTRIBUTE_NORMAL, the default, means no
// attributes are set.
void MakeFile(const std::wstring& path, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    HANDLE h = CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD put = 0;
    WriteFile(h, "data", 4, &put, nullptr);
    CloseHandle(h);
    if (attributes != FILE_ATTRIBUTE_NORMAL) {
        ASSERT_TRUE(SetFileAttributesW(Long(path).c_str(), attributes));
    }
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(Long(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Lists the names in a folder, leaving out "." and "..". If the folder cannot be listed, the
// result is empty, so an empty result alone does not prove the folder exists; the tests check
// Exists separately.
std::vector<std::wstring> Entries(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((Long(folder) + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring n = fd.cFileName;
        if (n != L"." && n != L"..")
            names.push_back(n);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return names;
}

// Each test gets its own new temporary folder, so entries made by one test never reach another.
class ClearFolderTest : public ::testing::Test {
  protected:
    TempDir temp_{"clear"};
    // The caller's form: no trailing backslash.
    std::wstring root_ = temp_.Path().wstring();
};

TEST_F(ClearFolderTest, DeletesNestedAndProtectedEntriesButKeepsTheFolder) {
    MakeDir(root_ + L"\\a");
    MakeDir(root_ + L"\\a\\b");
    MakeDir(root_ + L"\\a\\b\\c");
    MakeFile(root_ + L"\\a\\b\\c\\deep.txt", FILE_ATTRIBUTE_READONLY);
    MakeFile(root_ + L"\\a\\mid.txt");
    MakeFile(root_ + L"\\readonly.txt", FILE_ATTRIBUTE_READONLY);
    // Hidden plus system is a protective attribute combination, so ClearFolder must clear it
    // before the file can go.
    MakeFile(root_ + L"\\hidden.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    MakeDir(root_ + L"\\.config"); // only begins with a dot: deleted like any other
    MakeFile(root_ + L"\\.config\\settings");
    MakeDir(root_ + L"\\locked");
    MakeFile(root_ + L"\\locked\\x.bin", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    // The folder becomes read-only and hidden only after its file is created inside it. The
    // clearing then has to strip a folder's own protective attributes before removing it, not just
    // those of files.
    ASSERT_TRUE(SetFileAttributesW((root_ + L"\\locked").c_str(), FILE_ATTRIBUTE_DIRECTORY |
                                                                      FILE_ATTRIBUTE_READONLY |
                                                                      FILE_ATTRIBUTE_HIDDEN));

    ClearFolder(FromWide(root_));

    // The root itself must survive; only its content is removed.
    EXPECT_TRUE(Exists(root_));
    EXPECT_TRUE(Entries(root_).empty());
    // An empty folder, named with its trailing backslash this time: no error.
    EXPECT_NO_THROW(ClearFolder(FromWide(root_ + L"\\")));
    EXPECT_TRUE(Exists(root_));
}

// Each level adds 101 characters (a backslash and 100 copies of 'k', 'l' or 'm'), and "\far.txt"
// adds 8. The file's path is therefore the root's length plus 311, past the 260-character limit.
TEST_F(ClearFolderTest, DeletesBeyond260Characters) {
    std::wstring dir = root_;
    for (int i = 0; i < 3; ++i) {
        dir += L"\\" + std::wstring(100, static_cast<wchar_t>(L'k' + i));
        MakeDir(dir);
    }
    const std::wstring file = dir + L"\\far.txt";
    ASSERT_GT(file.size(), 300u);
    MakeFile(file, FILE_ATTRIBUTE_READONLY);

    ClearFolder(FromWide(root_));

    EXPECT_TRUE(Entries(root_).empty());
}

TEST_F(ClearFolderTest, FileInUseStopsTheClearingWithItsOSError) {
    MakeFile(root_ + L"\\busy.txt");
    // Sharing only reading denies deletion, so deleting busy.txt fails with
    // ERROR_SHARING_VIOLATION (32). The message must begin with that code.
    HANDLE h = CreateFileW((root_ + L"\\busy.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    try {
        ClearFolder(FromWide(root_));
        ADD_FAILURE() << "no error";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode, static_cast<uint32_t>(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(e.Message().rfind(u"System Error.  Code: 32.\r\n", 0), 0u);
    }
    CloseHandle(h);
    // After the error the file is still there, so the clearing stopped at the failure instead of
    // retrying or skipping it.
    EXPECT_TRUE(Exists(root_ + L"\\busy.txt"));
}

TEST_F(ClearFolderTest, MissingFolderAndEmptyName) {
    try {
        // A missing folder reports OS error 3, ERROR_PATH_NOT_FOUND, both in ErrorCode and at the
        // start of the message.
        ClearFolder(FromWide(root_ + L"\\missing"));
        ADD_FAILURE() << "no error";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode, 3u);
        EXPECT_EQ(e.Message().rfind(u"System Error.  Code: 3.\r\n", 0), 0u);
    }
    try {
        // An empty name must be rejected with its own message before any file-system call, so it
        // must not arrive as an EOSError.
        ClearFolder(UString());
        ADD_FAILURE() << "no error";
    } catch (const EOSError&) {
        ADD_FAILURE() << "an OS error for an empty name";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Nie podano katalogu.");
    }
}

// The real file system, except that the entries named "link" and "filelink"
// are reported as links (reparse points) and removing a folder link only
// records the call: a junction's removal leaves what it points to alone, so
// the folder behind "link" stands for the target seen through it. The folder
// "swapped" is listed as a plain folder but is a link by the time it is
// opened, as when someone replaces it between the listing and the entering.
class LinkReportingOps : public IFolderOps {
  public:
    // Each log records, in call order, the paths passed to one kind of operation. The tests search
    // these logs for anything beneath a link.
    std::vector<UString> listed, removedFolders, deletedFiles, attributesSet;

    // Logs the pattern and delegates to the real file system. On failure it returns null with the
    // real error left in place. Otherwise it marks the first entry and wraps the listing so later
    // entries are marked too.
    std::unique_ptr<TFolderListing> FindFirst(const UString& pattern, TFolderEntry& first,
                                              uint32_t& error) override {
        listed.push_back(pattern);
        auto inner = real_.FindFirst(pattern, first, error);
        if (!inner)
            return nullptr;
        Mark(first);
        return std::make_unique<Listing>(std::move(inner));
    }
    int32_t GetAttributes(const UString& path) override { return real_.GetAttributes(path); }
    bool SetAttributes(const UString& path, uint32_t attributes) override {
        attributesSet.push_back(path);
        return real_.SetAttributes(path, attributes);
    }
    bool DeleteOneFile(const UString& path, uint32_t& error) override {
        deletedFiles.push_back(path);
        return real_.DeleteOneFile(path, error);
    }
    // Removing "link" or "swapped" is only recorded and reported as success. What lies behind them
    // stays on disk, which lets the test prove nothing was entered.
    bool RemoveOneFolder(const UString& path, uint32_t& error) override {
        removedFolders.push_back(path);
        if (ExtractFileName(path) == u"link" || ExtractFileName(path) == u"swapped")
            return true;
        return real_.RemoveOneFolder(path, error);
    }
    bool CreateOneFolder(const UString& path, uint32_t& error) override {
        return real_.CreateOneFolder(path, error);
    }
    // "swapped" is listed as a plain folder, but once held it reports the reparse bit. This models
    // a folder replaced by a link between listing and entering.
    std::unique_ptr<TFolderHold> HoldFolder(const UString& path, uint32_t& attributes,
                                            uint32_t& error) override {
        auto hold = real_.HoldFolder(path, attributes, error);
        if (hold && ExtractFileName(path) == u"swapped")
            attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        return hold;
    }

  private:
    // Only the name decides; the entry's other attributes stay as the real file system gave them.
    static void Mark(TFolderEntry& e) {
        if (e.Name == u"link" || e.Name == u"filelink")
            e.Attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
    struct Listing : TFolderListing {
        explicit Listing(std::unique_ptr<TFolderListing> i) : inner(std::move(i)) {}
        // Forwards the end or error of the inner listing unchanged, and marks each entry it
        // returns.
        bool Next(TFolderEntry& e, uint32_t& error) override {
            if (!inner->Next(e, error))
                return false;
            Mark(e);
            return true;
        }
        std::unique_ptr<TFolderListing> inner;
    };
    IFolderOps& real_ = SystemFolderOps();
};

TEST_F(ClearFolderTest, FolderLinkIsRemovedWithoutEnteringIt) {
    MakeDir(root_ + L"\\link");
    MakeFile(root_ + L"\\link\\target-file.txt");
    MakeDir(root_ + L"\\link\\target-sub");
    MakeFile(root_ + L"\\filelink", FILE_ATTRIBUTE_READONLY);
    MakeDir(root_ + L"\\plain");
    MakeFile(root_ + L"\\plain\\x.txt");
    // The hidden attribute on the link lets the test check that protective attributes are cleared
    // exactly once on the link before it is removed. The call's result is not checked.
    SetFileAttributesW((root_ + L"\\link").c_str(),
                       FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);

    LinkReportingOps ops;
    ClearFolder(FromWide(root_), ops);

    // The comparison uses the ToLongPath form, because that is the form the recorded calls carry.
    const UString link = ToLongPath(FromWide(root_ + L"\\link"));
    // The link itself: protective attributes cleared, then removed as a folder entry.
    EXPECT_EQ(std::count(ops.removedFolders.begin(), ops.removedFolders.end(), link), 1);
    EXPECT_EQ(std::count(ops.attributesSet.begin(), ops.attributesSet.end(), link), 1);
    // Nothing below it was listed, changed or deleted.
    auto below = [&link](const std::vector<UString>& calls) {
        for (const UString& c : calls)
            if (c.rfind(link + u"\\", 0) == 0)
                return true;
        return false;
    };
    EXPECT_FALSE(below(ops.listed));
    EXPECT_FALSE(below(ops.attributesSet));
    EXPECT_FALSE(below(ops.deletedFiles));
    EXPECT_FALSE(below(ops.removedFolders));
    EXPECT_TRUE(Exists(root_ + L"\\link\\target-file.txt"));
    EXPECT_TRUE(Exists(root_ + L"\\link\\target-sub"));
    // A link to a file goes like a file; the plain folder with its content.
    EXPECT_FALSE(Exists(root_ + L"\\filelink"));
    EXPECT_FALSE(Exists(root_ + L"\\plain"));
}

TEST_F(ClearFolderTest, FolderSwappedForALinkAfterTheListingIsNotEntered) {
    MakeDir(root_ + L"\\swapped");
    MakeFile(root_ + L"\\swapped\\target-file.txt");
    MakeFile(root_ + L"\\other.txt");

    LinkReportingOps ops;
    ClearFolder(FromWide(root_), ops);

    const UString swapped = ToLongPath(FromWide(root_ + L"\\swapped"));
    EXPECT_EQ(std::count(ops.removedFolders.begin(), ops.removedFolders.end(), swapped), 1);
    for (const UString& c : ops.listed)
        EXPECT_NE(c.rfind(swapped + u"\\", 0), 0u) << ToUtf8(c);
    // Only other.txt may be deleted; target-file.txt behind "swapped" must never reach
    // DeleteOneFile.
    EXPECT_TRUE(ops.deletedFiles.size() == 1 &&
                ExtractFileName(ops.deletedFiles[0]) == u"other.txt");
    EXPECT_TRUE(Exists(root_ + L"\\swapped\\target-file.txt"));
}

// A chain of folders "d\d\d..." far deeper than any thread stack could
// follow by recursion, each holding one file, kept only as a depth count.
class DeepChainOps : public IFolderOps {
  public:
    DeepChainOps(const UString& root, size_t depth) : root_(root), depth_(depth) {}

    size_t filesDeleted = 0, foldersRemoved = 0, openListings = 0, maxOpenListings = 0;
    size_t firstRemovedLength = 0, lastRemovedLength = 0;

    std::unique_ptr<TFolderListing> FindFirst(const UString& pattern, TFolderEntry& first,
                                              uint32_t& error) override {
        // Each level adds "d\" to the pattern, two characters, beyond root_ and one more
        // character. For example, a pattern 3 characters longer than root_ gives (3 - 1) / 2 =
        // level 1.
        const size_t level = (pattern.size() - root_.size() - 1) / 2; // "d\" per level
        // The first entry is always ".", so the real content comes only from Next.
        first = TFolderEntry{u".", FILE_ATTRIBUTE_DIRECTORY};
        error = 0;
        // Counts the listings currently open and records the peak. A peak of depth + 1 shows every
        // level's listing is alive at once while the stack stays flat.
        maxOpenListings = std::max(maxOpenListings, ++openListings);
        // Levels 0 to depth - 1 contain a child "d". The deepest level, depth, holds only its
        // file.
        return std::make_unique<Listing>(*this, level < depth_);
    }
    int32_t GetAttributes(const UString&) override { return FILE_ATTRIBUTE_DIRECTORY; }
    bool SetAttributes(const UString&, uint32_t) override { return true; }
    bool DeleteOneFile(const UString&, uint32_t&) override {
        ++filesDeleted;
        return true;
    }
    bool RemoveOneFolder(const UString& path, uint32_t&) override {
        if (foldersRemoved++ == 0)
            firstRemovedLength = path.size();
        lastRemovedLength = path.size();
        return true;
    }
    bool CreateOneFolder(const UString&, uint32_t&) override { return false; }
    // Every held folder is reported as a plain directory, so the chain is always entered.
    std::unique_ptr<TFolderHold> HoldFolder(const UString&, uint32_t& attributes,
                                            uint32_t&) override {
        attributes = FILE_ATTRIBUTE_DIRECTORY;
        return std::make_unique<TFolderHold>();
    }

  private:
    struct Listing : TFolderListing {
        Listing(DeepChainOps& o, bool hasChild) : ops(o) {
            names = {u"..", u"f.txt"};
            if (hasChild)
                names.push_back(u"d");
        }
        // Closing a listing lowers the count, so a final count of 0 proves every listing was
        // released.
        ~Listing() override { --ops.openListings; }
        // Yields "..", "f.txt" and, when there is a child, "d". After the last name it fails with
        // ERROR_NO_MORE_FILES.
        bool Next(TFolderEntry& e, uint32_t& error) override {
            if (next == names.size()) {
                error = ERROR_NO_MORE_FILES;
                return false;
            }
            const UString& n = names[next++];
            e.Name = n;
            e.Attributes = n == u"f.txt" ? FILE_ATTRIBUTE_ARCHIVE : FILE_ATTRIBUTE_DIRECTORY;
            return true;
        }
        DeepChainOps& ops;
        std::vector<UString> names;
        size_t next = 0;
    };
    UString root_;
    size_t depth_;
};

TEST(ClearFolderDepth, NestingDeeperThanAStackCanRecurse) {
    // At 30000 levels, recursion of one frame per level would need a very deep call stack. Passing
    // requires the traversal to keep its state elsewhere.
    constexpr size_t depth = 30000;
    const UString root = u"C:\\deep";
    DeepChainOps ops(ToLongPath(root + u"\\"), depth);

    ClearFolder(root, ops);

    // There are depth + 1 folders, levels 0 to depth, each with one f.txt. Every folder except the
    // root itself is removed, giving depth removals.
    EXPECT_EQ(ops.filesDeleted, depth + 1);
    EXPECT_EQ(ops.foldersRemoved, depth);
    EXPECT_EQ(ops.openListings, 0u);
    EXPECT_EQ(ops.maxOpenListings, depth + 1);
    // Bottom-up: the deepest folder first, the one just inside the root last.
    EXPECT_EQ(ops.firstRemovedLength, ToLongPath(root).size() + 2 * depth);
    EXPECT_EQ(ops.lastRemovedLength, ToLongPath(root).size() + 2);
}

} // namespace
