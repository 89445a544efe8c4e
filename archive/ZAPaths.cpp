// Names and paths of entries on their way from the archive to the disk.
#include "archive/ZAPaths.h"

#include <algorithm>

#include "archive/ZAErrors.h"
#include "archive/ZipArchiver.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/filesys.h"

namespace qv {

namespace {

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// Windows drops trailing dots and blanks from a path segment, so "..." and
// ".. " would climb like "..".
bool ClimbsLikeDotDot(std::u16string_view seg) {
    int dots = 0;
    for (char16_t c : seg) {
        if (c == u'.')
            ++dots;
        else if (c != u' ')
            return false;
    }
    return dots >= 2;
}

} // namespace

bool ZAIsDeviceName(std::u16string_view Segment) {
    // The system takes the part before the first "." with trailing blanks
    // dropped: "nul.txt", "NUL .log" and "Con" all open the device.
    std::u16string_view stem = Segment.substr(0, Segment.find(u'.'));
    while (!stem.empty() && stem.back() == u' ')
        stem.remove_suffix(1);
    const UString upper = UpperAscii(stem);
    if (upper == u"CON" || upper == u"PRN" || upper == u"AUX" || upper == u"NUL" ||
        upper == u"CONIN$" || upper == u"CONOUT$")
        return true;
    // COM and LPT with one digit; 0 and the superscripts 1 to 3 name ports
    // on current systems too.
    if (upper.size() == 4 && (upper.starts_with(u"COM") || upper.starts_with(u"LPT"))) {
        const char16_t d = upper[3];
        return (d >= u'0' && d <= u'9') || d == u'\u00B9' || d == u'\u00B2' || d == u'\u00B3';
    }
    return false;
}

bool ZAHasHighByte(std::string_view bytes) {
    return std::any_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
}

UString ZADecodeEntryName(std::string_view bytes) {
    if (!ZAHasHighByte(bytes)) {
        UString out(bytes.size(), u'\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            out[i] = static_cast<char16_t>(bytes[i]);
        return out;
    }
    if (ZAIsWellFormedUtf8(bytes))
        return FromUtf8(bytes);
    return AnsiToUnicode(bytes);
}

bool ZAIsUnixUtf8Name(std::string_view bytes, uint16_t versionMadeBy) {
    // Info-ZIP on Linux and macOS, and the tools built on it, store the
    // bytes of the file system's UTF-8 names and leave flag bit 11 clear;
    // read as OEM text they would come out garbled. Names from DOS, Windows
    // and every other host keep the OEM step.
    constexpr uint8_t HostUnix = 3, HostMacOS = 19;
    const auto host = static_cast<uint8_t>(versionMadeBy >> 8);
    if (host != HostUnix && host != HostMacOS)
        return false;
    return ZAHasHighByte(bytes) && ZAIsWellFormedUtf8(bytes);
}

UString ZAAppendBackslash(const UString& Path) {
    return IncludeTrailingPathDelimiter(Path);
}

UString ZARemoveBackslash(const UString& Path) {
    return ExcludeTrailingPathDelimiter(Path);
}

UString ZABaseFolder(const UString& BaseDir, const UString& CurrentDir) {
    return ZAAppendBackslash(BaseDir.empty() ? CurrentDir : BaseDir);
}

UString ZAExtractFileDrive(const UString& Path) {
    if (Path.size() >= 2 && Path[1] == u':')
        return Path.substr(0, 2);
    if (Path.size() >= 2 && IsSeparator(Path[0]) && IsSeparator(Path[1])) {
        // "\\server\share": up to the separator after the share name.
        size_t i = 2;
        int seps = 0;
        while (i < Path.size()) {
            if (IsSeparator(Path[i]) && ++seps == 2)
                break;
            ++i;
        }
        return Path.substr(0, i);
    }
    return UString();
}

bool ZAIsFloppyDrive(const UString& Path) {
    const UString drive = UpperAscii(ZAExtractFileDrive(Path));
    return drive == u"A:" || drive == u"B:";
}

bool ZAIsRemovableMedia(const UString& Path) {
    if (ZAIsFloppyDrive(Path))
        return true;
    return GetDriveKind(ZAExtractFileDrive(Path)) == DriveKind::Removable;
}

int32_t ZAApplyFileAttrRule(int32_t PlatformAttr, bool Exists) {
    if (PlatformAttr == -1 && Exists)
        return faSysFile;
    return PlatformAttr;
}

int32_t ZAGetFileAttr(const UString& Path) {
    const int32_t attr = FileGetAttr(Path);
    return ZAApplyFileAttrRule(attr, attr == -1 && FileExists(Path));
}

bool ZAIsSafeEntryName(const UString& StoredName) {
    const UString& n = StoredName;
    if (n.empty())
        return true;
    // Rooted names, and with them "\\server\share", "\\?\" and "\\.\".
    if (IsSeparator(n[0]))
        return false;
    for (size_t i = 0; i < n.size(); ++i) {
        const char16_t c = n[i];
        // A drive ("C:x"), an alternate data stream, or a NUL that would end
        // the path early on its way to the system.
        if (c == u':' || c == u'\0')
            return false;
        if (IsSeparator(c) && i + 1 < n.size() && IsSeparator(n[i + 1]))
            return false;
    }
    size_t start = 0;
    while (start <= n.size()) {
        size_t end = start;
        while (end < n.size() && !IsSeparator(n[end]))
            ++end;
        const std::u16string_view seg = std::u16string_view(n).substr(start, end - start);
        if (ClimbsLikeDotDot(seg) || ZAIsDeviceName(seg))
            return false;
        start = end + 1;
    }
    return true;
}

void ZACheckEntryName(const UString& StoredName, const TZABaseArchiver* Component) {
    if (!ZAIsSafeEntryName(StoredName))
        throw EZAException(ZA_ER_OUTSIDE_DEST, {StoredName}, Component);
}

UString ZABackslashed(std::u16string_view Name) {
    UString r(Name);
    std::replace(r.begin(), r.end(), u'/', u'\\');
    return r;
}

bool HasWildcards(std::u16string_view Mask) {
    return Mask.find_first_of(u"*?") != std::u16string_view::npos;
}

void ZAToNativeSeparators(UString& Path, size_t From) {
    for (size_t i = From; i < Path.size(); ++i)
        if (IsSeparator(Path[i]))
            Path[i] = PathDelim;
}

TZATargetPath ZATargetPathOf(const UString& Base, const UString& Name, uint32_t StoredAttr,
                             const UString& StoredName, bool CreateDirs) {
    // A name with a drive or a double separator is a path of its own.
    const bool ownPath = Name.find(u':') != UString::npos || Name.find(u"\\\\") != UString::npos;
    const std::u16string_view base = ownPath ? std::u16string_view() : std::u16string_view(Base);
    TZATargetPath result;
    result.Target.reserve(base.size() + Name.size());
    result.Target.append(base);
    result.Target.append(Name);
    ZAToNativeSeparators(result.Target, base.size());
    result.FolderEntry =
        (StoredAttr & faDirectory) != 0 || (!StoredName.empty() && StoredName.back() == u'/');
    // A folder entry without its trailing separator ("docs", as MS-DOS and
    // some Windows tools store folders, saying so by the attribute alone) is
    // a folder all the same: its own name is the last folder to make.
    if (result.FolderEntry && CreateDirs && !result.Target.empty() &&
        result.Target.back() != PathDelim)
        result.Target += PathDelim;
    // The name's own folders, or none when they are not made.
    const size_t nameStart =
        base.size() + FileNameStart(std::u16string_view(result.Target).substr(base.size()));
    if (!CreateDirs)
        result.Target.erase(base.size(), nameStart - base.size());
    else
        result.Folder = result.Target.substr(0, nameStart);
    if (!ownPath)
        result.BaseLength = base.size();
    return result;
}

void ZAMakeTargetFolder(const TZATargetPath& Path, bool CreateDirs,
                        const TZABaseArchiver* Component) {
    if (!CreateDirs)
        return;
    bool made = false;
    try {
        made = ForceDirectories(Path.Folder);
    } catch (const Exception&) {
        made = false;
    }
    if (!made)
        throw EZAException(ZA_ER_CREATE_FOLDER, {Path.Folder}, Component);
}

NameKind TZAHeldFolders::Hold(const UString& path) {
    if (FPaths.contains(path))
        return NameKind::Folder;
    uint32_t attributes = 0;
    uint32_t error = 0;
    std::unique_ptr<TFolderHold> hold = HoldFolderItself(path, attributes, error);
    // The name is asked about once held, too: a link put back in between is
    // caught there, and some systems (Wine) open a folder link's target
    // and report the target's attributes for the handle.
    const NameKind kind = GetNameKind(path);
    if (!hold || kind != NameKind::Folder)
        return kind;
    if ((attributes & faReparsePoint) != 0)
        return NameKind::Link;
    if ((attributes & faDirectory) == 0)
        return NameKind::File;
    FPaths.insert(path);
    FHolds.push_back(std::move(hold));
    return NameKind::Folder;
}

void TZAHeldFolders::Release() {
    FHolds.clear();
    FPaths.clear();
}

bool ZACheckTargetFolders(const TZATargetPath& Path, const UString& StoredName,
                          TZAHeldFolders& Held, const TZABaseArchiver* Component) {
    if (Path.BaseLength == UString::npos)
        return false;
    // Each folder from the first below the base down to the target's own
    // (for a folder entry, the target itself).
    const UString& folder = Path.Folder;
    for (size_t i = Path.BaseLength; i < folder.size(); ++i) {
        if (folder[i] != PathDelim || i == Path.BaseLength)
            continue;
        switch (Held.Hold(folder.substr(0, i))) {
        case NameKind::None:
            return false; // the rest is made anew below it
        case NameKind::Link:
            throw EZAException(ZA_ER_OUTSIDE_DEST, {StoredName}, Component);
        case NameKind::File:
        case NameKind::Folder:
            break;
        }
    }
    return true;
}

UString TZABaseArchiver::BaseFolder() {
    // Captured once: a later change of the process's current folder does
    // not move the extraction.
    if (FCurrentDir.empty())
        FCurrentDir = GetCurrentDir();
    return ZABaseFolder(FBaseDir, FCurrentDir);
}

} // namespace qv
