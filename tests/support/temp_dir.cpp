#include "tests/support/temp_dir.h"

#include <atomic>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <process.h>
#else
#include <unistd.h>
#endif

namespace testsupport {

namespace fs = std::filesystem;

namespace {

long ProcessId() {
#ifdef _WIN32
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(getpid());
#endif
}

std::string Utf8(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

#ifndef _WIN32
// Lets the owner list, enter and change every folder and change every file,
// so a test that left something read-only cannot stop the removal. Links are
// not followed: their targets are not ours to change.
void MakeRemovable(const fs::path& root) {
    constexpr auto kFolder = fs::perms::owner_all;
    std::error_code ec;
    fs::permissions(root, kFolder, fs::perm_options::add, ec);
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignored; // an entry that stays is reported by the removal
        if (it->is_symlink(ignored))
            continue;
        // Before the iterator descends into a folder, so it can be listed.
        fs::permissions(it->path(), it->is_directory(ignored) ? kFolder : fs::perms::owner_write,
                        fs::perm_options::add, ignored);
    }
}
#endif

#ifdef _WIN32
// The long form, so that no path in the tree is too long for the calls.
std::wstring LongForm(const std::wstring& path) {
    if (path.rfind(L"\\\\", 0) == 0)
        return path.rfind(L"\\\\?\\", 0) == 0 ? path : L"\\\\?\\UNC\\" + path.substr(2);
    return L"\\\\?\\" + path;
}

// Empties and removes Folder (in the long form, no trailing backslash).
// A folder link is removed as itself: what it points to is not ours.
bool RemoveLongTree(const std::wstring& folder) {
    WIN32_FIND_DATAW fd;
    const HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring n = fd.cFileName;
            if (n == L"." || n == L"..")
                continue;
            const std::wstring p = folder + L"\\" + n;
            SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
            const DWORD a = fd.dwFileAttributes;
            if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT))
                RemoveLongTree(p);
            else if (a & FILE_ATTRIBUTE_DIRECTORY)
                RemoveDirectoryW(p.c_str());
            else
                DeleteFileW(p.c_str());
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
    return RemoveDirectoryW(folder.c_str()) != 0;
}
#endif

} // namespace

#ifdef _WIN32
void RemoveTree(const std::wstring& folder) {
    std::wstring path = LongForm(folder);
    while (path.size() > 4 && path.back() == L'\\')
        path.pop_back();
    RemoveLongTree(path);
}
#endif

TempDir::TempDir(std::string_view tag) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    const fs::path base = fs::temp_directory_path();
    const std::string prefix = "qv_" + std::string(tag) + "_" + std::to_string(ProcessId()) + "_";
    // A folder of that name left by an earlier run with the same process id
    // is not ours to delete: take another name.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            base / (prefix + std::to_string(counter++) + "_" + std::to_string(random()));
        if (fs::create_directory(candidate)) {
            root_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no new temporary folder could be made in " + Utf8(base));
}

TempDir::~TempDir() {
#ifdef _WIN32
    // The library's removal stops at paths past 260 characters, which some
    // tests make on purpose.
    RemoveTree(root_.wstring());
    if (GetFileAttributesW(LongForm(root_.wstring()).c_str()) != INVALID_FILE_ATTRIBUTES)
        std::fprintf(stderr, "warning: temporary folder %s not removed\n", Utf8(root_).c_str());
#else
    MakeRemovable(root_);
    std::error_code ec;
    fs::remove_all(root_, ec);
    if (ec)
        std::fprintf(stderr, "warning: temporary folder %s not removed: %s\n", Utf8(root_).c_str(),
                     ec.message().c_str());
#endif
}

fs::path TempDir::Path(std::string_view name) const {
    if (name.empty())
        return root_;
    return root_ / fs::path(std::u8string(name.begin(), name.end()));
}

qv::UString TempDir::File(std::string_view name) const {
    return qv::FromUtf8(Utf8(Path(name)));
}

fs::path::string_type TempDir::Folder() const {
    return (root_ / fs::path()).native();
}

} // namespace testsupport
