#pragma once
// A scratch folder for one test. ctest runs several test programs side by
// side, and a test may run its own threads, so every folder is new: no test
// ever shares, reuses or deletes a folder that another one made. The folder
// goes with the object, so a test that stops at a failed assertion leaves
// nothing behind: declare it before anything that works inside it (a
// program started there, an open file).
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace testsupport {

class TempDir {
  public:
    // Makes "qv_<tag>_<process id>_<counter>_<random>" in the system's
    // temporary folder; the tag says which tests a leftover belongs to.
    explicit TempDir(std::string_view tag = "test");
    // Removes the folder with everything in it, read-only entries included.
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // name is UTF-8 and may name a sub-folder ("out/a.txt"); an empty name
    // gives the folder itself.
    std::filesystem::path Path(std::string_view name = {}) const;
    // The same path as the component's text.
    qv::UString File(std::string_view name = {}) const;
    // The folder with a trailing separator in the system's own form (on
    // Windows the wide text the Win32 calls take), for tests that build
    // their paths by appending names.
    std::filesystem::path::string_type Folder() const;

  private:
    std::filesystem::path root_;
};

#ifdef _WIN32
// Removes a folder tree, read-only entries and paths past 260 characters
// included, without entering folder links: what a TempDir does with its
// own folder, for folders a test changes outside it (Program Files, the
// Start menu).
void RemoveTree(const std::wstring& folder);
#endif

} // namespace testsupport
