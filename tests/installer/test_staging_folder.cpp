// The staging folder's path made of real folders only, and no clearing
// through a link, on a file system of the test's own: Wine cannot make
// junctions.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "installer/ClearFolder.h"
#include "installer/StagingFolder.h"
#include "platform/exceptions.h"

using namespace qv;

namespace {

// Attribute sets for the fake tree: a real folder, a folder that is a reparse point, and a file
// that is a reparse point.
constexpr uint32_t kFolder = FILE_ATTRIBUTE_DIRECTORY;
constexpr uint32_t kFolderLink = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
constexpr uint32_t kFileLink = FILE_ATTRIBUTE_REPARSE_POINT;

// Paths and their attributes, as the system would open them without
// following links; every change is logged.
class FakeTreeOps : public IFolderOps {
  public:
    std::map<UString, uint32_t> items;
    std::vector<std::string> log;
    // Runs after a folder has been made: someone racing the installer.
    std::function<void(const UString&)> afterCreate;

    std::unique_ptr<TFolderListing> FindFirst(const UString&, TFolderEntry&,
                                              uint32_t& error) override {
        error = ERROR_PATH_NOT_FOUND;
        return nullptr;
    }
    int32_t GetAttributes(const UString& path) override {
        const auto it = items.find(path);
        // -1 marks a path that is not in items.
        return it == items.end() ? -1 : static_cast<int32_t>(it->second);
    }
    bool SetAttributes(const UString& path, uint32_t attributes) override {
        items[path] = attributes;
        return true;
    }
    bool DeleteOneFile(const UString& path, uint32_t&) override {
        log.push_back("delete " + Name(path));
        items.erase(path);
        return true;
    }
    bool RemoveOneFolder(const UString& path, uint32_t&) override {
        log.push_back("remove " + Name(path));
        items.erase(path);
        return true;
    }
    // Fails with ERROR_ALREADY_EXISTS for any path present, link or not. The code under test must
    // therefore remove a link before it makes the folder, as the logs expect.
    bool CreateOneFolder(const UString& path, uint32_t& error) override {
        if (items.count(path) != 0) {
            error = ERROR_ALREADY_EXISTS;
            return false;
        }
        log.push_back("create " + Name(path));
        items[path] = kFolder;
        if (afterCreate)
            afterCreate(path);
        return true;
    }
    // Reports the attributes as stored, with no link followed, and returns a hold that does
    // nothing. A missing path gives ERROR_PATH_NOT_FOUND and no hold.
    std::unique_ptr<TFolderHold> HoldFolder(const UString& path, uint32_t& attributes,
                                            uint32_t& error) override {
        const auto it = items.find(path);
        if (it == items.end()) {
            error = ERROR_PATH_NOT_FOUND;
            return nullptr;
        }
        attributes = it->second;
        log.push_back("hold " + Name(path));
        return std::make_unique<TFolderHold>();
    }

  private:
    static std::string Name(const UString& path) {
        // The text after the last backslash, or the whole path when there is none, since npos + 1
        // wraps to 0.
        return ToUtf8(path.substr(path.find_last_of(u'\\') + 1));
    }
};

const UString kBase = u"C:\\Users\\u\\AppData\\Roaming";
// Keys in items compare exactly, so the checks expect the code under test to build the paths in
// exactly this form.
const UString kQ = ToLongPath(kBase + u"\\Quorvane");
const UString kS = kQ + u"\\Setup3 zip";

} // namespace

// Each case starts from a different tree and must end with two holds and both folders real. A
// folder link is removed and a file link deleted before the folder is made. Each folder is held
// right after it is known to be real, the parent before the child.
TEST(HoldRealFolders, LinksOnThePathAreReplacedByRealFolders) {
    struct Case {
        const char* name;
        std::map<UString, uint32_t> before;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"nothing there yet",
         {},
         {"create Quorvane", "hold Quorvane", "create Setup3 zip", "hold Setup3 zip"}},
        {"both real already", {{kQ, kFolder}, {kS, kFolder}}, {"hold Quorvane", "hold Setup3 zip"}},
        {"product folder is a folder link",
         {{kQ, kFolderLink}},
         {"remove Quorvane", "create Quorvane", "hold Quorvane", "create Setup3 zip",
          "hold Setup3 zip"}},
        {"staging folder is a file link",
         {{kQ, kFolder}, {kS, kFileLink}},
         {"hold Quorvane", "delete Setup3 zip", "create Setup3 zip", "hold Setup3 zip"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTreeOps ops;
        ops.items = c.before;
        // The base ends in a backslash and the relative part starts and ends with one. The paths
        // must still come out as kQ and kS, matching the keys exactly.
        const auto holds = HoldRealFolders(kBase + u"\\", u"\\Quorvane\\Setup3 zip\\", ops);
        EXPECT_EQ(holds.size(), 2u);
        EXPECT_EQ(ops.log, c.log);
        EXPECT_EQ(ops.items[kQ], kFolder);
        EXPECT_EQ(ops.items[kS], kFolder);
    }
}

// Failures that stop before the staging folder: no base folder, a link restored right after
// creation, or a plain file in the folder's place. Each must raise a plain Exception with the
// message in the table, and nothing may be made below the product folder.
TEST(HoldRealFolders, WhatStaysNoRealFolderStopsWithAnError) {
    struct Case {
        const char* name;
        UString base;
        std::map<UString, uint32_t> before;
        bool relink; // a link is put back right after the folder is made
        UString message;
    };
    const Case cases[] = {
        {"no application-data folder",
         u"",
         {},
         false,
         u"Nie można ustalić katalogu danych aplikacji użytkownika."},
        {"a link put back in between",
         kBase,
         {},
         true,
         u"Katalog \"" + kBase + u"\\Quorvane\" nie jest zwykłym katalogiem."},
        {"a file where the folder goes",
         kBase,
         {{kQ, FILE_ATTRIBUTE_ARCHIVE}},
         false,
         u"Katalog \"" + kBase + u"\\Quorvane\" nie jest zwykłym katalogiem."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTreeOps ops;
        ops.items = c.before;
        if (c.relink)
            ops.afterCreate = [&ops](const UString& path) { ops.items[path] = kFolderLink; };
        try {
            HoldRealFolders(c.base, u"Quorvane\\Setup3 zip", ops);
            ADD_FAILURE() << "no error";
        } catch (const EOSError& e) {
            ADD_FAILURE() << ToUtf8(e.Message());
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_EQ(ops.items.count(kS), 0u) << "nothing made below it";
    }
}

// ClearFolder holds the folder first. Seeing a folder link, it throws before any listing, delete
// or remove, so the log holds only the hold.
TEST(ClearFolderThroughALink, IsRefusedBeforeAnythingIsListed) {
    FakeTreeOps ops;
    ops.items[kS] = kFolderLink;
    try {
        ClearFolder(kS + u"\\", ops);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  u"Katalog \"" + kS + u"\\\" jest dowiązaniem; nie zostanie opróżniony.");
    }
    EXPECT_EQ(ops.log, std::vector<std::string>{"hold Setup3 zip"});
}
