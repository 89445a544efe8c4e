#pragma once
// Thin file-system services. Paths are UTF-16; on Windows the separator is
// "\", on POSIX hosts "/" (PathDelim).
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/text.h"

namespace qv {

#ifdef _WIN32
constexpr char16_t PathDelim = u'\\';
#else
constexpr char16_t PathDelim = u'/';
#endif

// Windows file attribute bits (POSIX hosts map what they can).
constexpr uint32_t faReadOnly = 0x01;
constexpr uint32_t faHidden = 0x02;
constexpr uint32_t faSysFile = 0x04;
constexpr uint32_t faVolumeID = 0x08;
constexpr uint32_t faDirectory = 0x10;
constexpr uint32_t faArchive = 0x20;
constexpr uint32_t faNormal = 0x80;
constexpr uint32_t faReparsePoint = 0x400;

bool FileExists(const UString& path);      // a file (not a folder)
bool DirectoryExists(const UString& path); // a folder
// Attributes, or -1 when the path cannot be queried.
int32_t FileGetAttr(const UString& path);
bool FileSetAttr(const UString& path, uint32_t attr);
bool RemoveFile(const UString& path);

// What a path names: the name itself, never what a link there points to.
// Link covers every symbolic link and, on Windows, every reparse point
// (junctions and folder links included), dangling or not.
enum class NameKind { None, File, Folder, Link };
NameKind GetNameKind(const UString& path);
// Removes the file or link of that name, never what a link points to: its
// read-only, hidden and system attributes are cleared on the name itself
// where the system needs that for the removal. False when it stays.
bool RemoveNameItself(const UString& path);

// A folder opened as itself (a link is not followed) and kept open so that
// nobody can rename, delete or replace it (with a link, say) while the hold
// lives: paths through it keep reaching the folder that was checked. POSIX
// hosts have no such sharing rule: there the open folder keeps nothing.
class TFolderHold {
  public:
    virtual ~TFolderHold() = default;
};
// Opens Path (no trailing separator but after a drive) as itself and gives
// the attributes of what was opened: faReparsePoint for a link, faDirectory
// for a folder. Null with the system's error when it cannot be opened.
std::unique_ptr<TFolderHold> HoldFolderItself(const UString& path, uint32_t& attributes,
                                              uint32_t& error);
bool RemoveDir(const UString& path);
bool CreateDir(const UString& path);
// Creates the folder and its missing parents; true when it exists afterwards.
// One trailing separator is ignored; an empty path raises EInOutError
// "Unable to create directory".
bool ForceDirectories(const UString& path);
UString GetCurrentDir();
// The form under which two paths name the same file, compared the way the
// file system compares names. Windows: the full path as the system makes it
// (".", trailing dots and blanks of a name dropped) in upper case, as NTFS
// and FAT fold the case of names. POSIX hosts: the path with "." segments
// and repeated separators taken out, its case kept, as the file systems of
// Linux keep two names that differ in case apart.
UString SameFileKey(const UString& path);
// The last-write time of a file as a local MS-DOS date-time (date in the
// high 16 bits, time in the low 16 bits), or -1 when there is no such file.
int32_t FileAge(const UString& path);

// Drive kinds as the system reports them.
enum class DriveKind { Unknown, NoRootDir, Removable, Fixed, Remote, CDRom, RamDisk };
// The kind of the drive holding Path (its root as given by the path).
DriveKind GetDriveKind(const UString& path);

// Folder listing: calls Visit for every entry but "." and "..".
struct FoundEntry {
    UString name;
    uint32_t attr;
};
// Returns false (with the OS error left for GetLastOSError) when the folder
// cannot be listed.
bool ListFolder(const UString& folder, const std::function<void(const FoundEntry&)>& visit);

// Path text helpers; both "\" and "/" count as separators on POSIX hosts for
// ExtractFileName so archive-style names split the same everywhere.
UString ExtractFileName(const UString& path);
UString ExtractFilePath(const UString& path); // with the trailing separator
// Where the file-name part of Path begins (after its last separator).
size_t FileNameStart(std::u16string_view path);
UString ExtractFileExt(const UString& path); // with the dot
UString IncludeTrailingPathDelimiter(const UString& path);
UString ExcludeTrailingPathDelimiter(const UString& path);

} // namespace qv
