#pragma once
// Names and paths: how stored entry names become text, which folder entries
// go to, how the target path of one extracted entry is composed, and the thin
// file-system routines the extraction uses.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/filesys.h"
#include "platform/text.h"

namespace qv {

class TZABaseArchiver;

// The component's test for UTF-8 in names and passwords: IsWellFormedUtf8
// with encoded surrogates let through. A writer that encodes a name's UTF-16
// units one by one (a pair as two three-byte forms, or an unpaired unit a
// Windows file name may hold) gets those very units back from FromUtf8,
// where the ANSI code page would garble them.
inline bool ZAIsWellFormedUtf8(std::string_view bytes) {
    return IsWellFormedUtf8(bytes, Utf8Surrogates::Allowed);
}
// True when a byte is 0x80 or more (outside ASCII, where code pages differ).
bool ZAHasHighByte(std::string_view bytes);

// UTF-8 when the bytes are well-formed UTF-8 holding a byte of 0x80 or more,
// otherwise the system ANSI code page.
UString ZADecodeEntryName(std::string_view bytes);

// True for a name that a Unix or macOS writer stored as UTF-8 without
// saying so: host system 3 or 19 in VersionMadeBy, and well-formed UTF-8
// bytes holding a byte of 0x80 or more. Such a name skips the OEM step.
bool ZAIsUnixUtf8Name(std::string_view bytes, uint16_t versionMadeBy);

// ZAAppendBackslash(BaseDir) when BaseDir is set, else of the current folder.
UString ZABaseFolder(const UString& BaseDir, const UString& CurrentDir);
// The component's names for the platform's IncludeTrailingPathDelimiter and
// ExcludeTrailingPathDelimiter (platform/filesys.h).
UString ZAAppendBackslash(const UString& Path);
UString ZARemoveBackslash(const UString& Path);

// The drive part: "C:" or "\\server\share" (empty when there is none).
UString ZAExtractFileDrive(const UString& Path);
bool ZAIsFloppyDrive(const UString& Path);
bool ZAIsRemovableMedia(const UString& Path);

// The platform's attribute word; 4 (system file) when the platform answers
// -1 for a file that exists, -1 when it does not exist.
int32_t ZAGetFileAttr(const UString& Path);
// The rule itself, given the platform's answer and an existence test.
int32_t ZAApplyFileAttrRule(int32_t PlatformAttr, bool Exists);

// True when a path segment names a device rather than a file: CON, PRN,
// AUX, NUL, COM0-COM9, LPT0-LPT9 (also with a superscript 1 to 3), CONIN$
// and CONOUT$, in any case and with any extension.
bool ZAIsDeviceName(std::u16string_view Segment);

// An entry name is refused when its target could lie outside the
// destination folder: rooted, with a drive, a UNC or device prefix, two
// separators in a row, a ":" anywhere, a NUL, a ".." segment ("\" and "/"
// both count as separators; a segment of dots and blanks with two or more
// dots counts as ".."), or a segment that names a device (written there,
// the data would vanish or a port would block). Folder entries and one
// trailing "/" are ordinary.
bool ZAIsSafeEntryName(const UString& StoredName);
// Raises native 68 (with the entry name) when the name is refused.
void ZACheckEntryName(const UString& StoredName, const TZABaseArchiver* Component);

// The target of one extracted entry, composed after the extract-file event.
struct TZATargetPath {
    UString Target;           // base + name, separators of the platform
    UString Folder;           // the folder created for it (empty when CreateDirs is off)
    bool FolderEntry = false; // finished: the entry is a folder, no file is written
    // Where the entry's own folders begin in Target: after the base folder,
    // or npos for a path of the handler's own.
    size_t BaseLength = UString::npos;
};

// The target path of an entry from what the extract-file event returned
// (Name, "\" separators): an absolute name drops Base (the base folder with
// its separator); with CreateDirs off the name is cut to its file-name part.
// StoredAttr and StoredName, the entry's own attributes and stored name, tell
// a folder entry, which is finished once its folder exists. Nothing is
// created.
TZATargetPath ZATargetPathOf(const UString& Base, const UString& Name, uint32_t StoredAttr,
                             const UString& StoredName, bool CreateDirs);
// With CreateDirs on, creates the target's folder; failure raises native 20.
void ZAMakeTargetFolder(const TZATargetPath& Path, bool CreateDirs,
                        const TZABaseArchiver* Component);

// The destination's folders a batch found real, each held open as itself
// until the batch ends (TFolderHold): nobody can rename one and put a link
// or another folder in its place between the check and the writes below
// it, and a folder held is not asked about again.
class TZAHeldFolders {
  public:
    // What Path names; a real folder is held from now on. A folder this
    // process cannot open is asked about by name, as a link or file is.
    NameKind Hold(const UString& path);
    void Release();

  private:
    std::unordered_set<UString> FPaths;
    std::vector<std::unique_ptr<TFolderHold>> FHolds;
};

// Raises native 68 (with the entry name) when a folder of the target below
// the base folder is a link or junction: what is written below it would
// land wherever it points. The base folder itself was the caller's choice.
// Each real folder on the way is held in Held. Folders that do not exist
// yet are made by the extraction, which checks again once they are there.
// True when every folder down to the target's exists and none is a link.
bool ZACheckTargetFolders(const TZATargetPath& Path, const UString& StoredName,
                          TZAHeldFolders& Held, const TZABaseArchiver* Component);

// "\" and "/" to the platform's separator, in Path from From on.
void ZAToNativeSeparators(UString& Path, size_t From);

// Every "/" of a stored name turned into "\", the form events and masks see.
UString ZABackslashed(std::u16string_view Name);

// Whether a file mask holds "*" or "?" (otherwise it names one entry).
bool HasWildcards(std::u16string_view Mask);

} // namespace qv
