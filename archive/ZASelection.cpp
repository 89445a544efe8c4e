// Entry selection: the matcher and the mask rules (free functions), and the
// component's searches and tagging over the loaded directory.
#include "archive/ZASelection.h"

#include <algorithm>

#include "archive/ZADirManager.h"
#include "archive/ZAPaths.h"
#include "archive/ZipArchiver.h"
#include "platform/filesys.h"

namespace qv {

namespace {

// Names and masks are zero-terminated in the search record and in the
// directory; a stray zero ends them here as it would there.
std::u16string_view UpToZero(std::u16string_view s) {
    const size_t z = s.find(u'\0');
    return z == std::u16string_view::npos ? s : s.substr(0, z);
}

// The extension of a name: from its last "." when no "\" or ":" follows.
std::u16string_view ExtensionOf(std::u16string_view name) {
    const size_t p = name.find_last_of(u".\\:");
    if (p == std::u16string_view::npos || name[p] != u'.')
        return {};
    return name.substr(p);
}

} // namespace

// The matcher tries every split of a "*" from the shortest up, but never
// lets a "*" take the whole rest of the name: the part after it must match
// at least one character. Only a mask rest of exactly "*" matches an empty
// rest of the name, so "ab**" does not match "ab" while "ab*" does. The
// search below keeps the last "*" as the only backtracking point, which
// finds the same answers as trying every split, in time bounded by the
// product of the two lengths rather than exponential in the stars.
bool MatchesWildcard(std::u16string_view name, std::u16string_view mask, bool ignoreCase) {
    name = UpToZero(name);
    mask = UpToZero(mask);
    if (mask == u"*.*")
        return true;
    constexpr size_t none = std::u16string_view::npos;
    size_t i = 0, j = 0;
    size_t star = none, mark = 0;
    while (i < name.size()) {
        if (j < mask.size() && mask[j] == u'*') {
            // A rest of "*" takes anything; so does a rest of "*.*", which
            // the matcher accepts whole wherever it starts a mask.
            const std::u16string_view after = mask.substr(j + 1);
            if (after.empty() || after == u"*.*")
                return true;
            star = j++;
            mark = i;
            continue;
        }
        if (j < mask.size()) {
            const char16_t m = mask[j];
            const char16_t c = name[i];
            if (m == u'?' || m == c || (ignoreCase && LowerAscii(m) == LowerAscii(c))) {
                ++i;
                ++j;
                continue;
            }
        }
        if (star == none)
            return false;
        j = star + 1;
        i = ++mark;
    }
    const std::u16string_view rest = mask.substr(j);
    return rest.empty() || rest == u"*";
}

bool MaskMatches(std::u16string_view name, std::u16string_view mask) {
    name = UpToZero(name);
    mask = UpToZero(mask);
    if (mask.empty())
        return false;
    UString m(mask);
    if (const size_t p = m.find(u"*.*"); p != UString::npos)
        m.replace(p, 3, u"*");
    const bool noExtension = mask.back() == u'.';
    if (noExtension)
        m.pop_back();
    std::u16string_view n = name;
    if (!n.empty() && n.back() == u'.')
        n.remove_suffix(1);
    if (!MatchesWildcard(n, m, true))
        return false;
    if (!noExtension)
        return true;
    const std::u16string_view ext = ExtensionOf(name);
    return ext.empty() || ext == u".";
}

namespace {

// The folder an entry lies in for a search without Recurse: its stored name
// without one trailing "/", in "\" form, up to its last separator, folded.
UString FoldedFolderOf(std::u16string_view name) {
    if (!name.empty() && name.back() == u'/')
        name.remove_suffix(1);
    return LowerAscii(ExtractFilePath(ZABackslashed(name)));
}

} // namespace

bool TZABaseArchiver::FindFirst(TZAArchiveItem& F) {
    F.Handle.UseProperties = true;
    F.Handle.FFindAttr = FOptions.SearchAttr;
    F.Handle.ItemNo = 0;
    return InternalFind(F);
}

bool TZABaseArchiver::FindFirst(const UString& fileMask, TZAArchiveItem& F, int32_t searchAttr,
                                const UString& exclusionMask) {
    UString mask = fileMask;
    const UString drive = ZAExtractFileDrive(mask);
    if (!drive.empty() && FOptions.StorePath != spFullPathWithDrive)
        mask.erase(0, drive.size());
    std::replace(mask.begin(), mask.end(), u'\\', u'/');
    // A mask too long for the record is not cut short (a shorter mask would
    // select other entries): it is left empty, and an empty mask matches
    // nothing.
    SetFindMask(F.Handle, mask);
    F.Handle.ExclusionMask = exclusionMask;
    F.Handle.UseProperties = false;
    F.Handle.FWildCards = HasWildcards(FindMaskOf(F.Handle));
    F.Handle.FFindAttr = searchAttr;
    F.Handle.ItemNo = 0;
    return InternalFind(F);
}

bool TZABaseArchiver::FindNext(TZAArchiveItem& F) {
    ++F.Handle.ItemNo;
    return InternalFind(F);
}

bool TZABaseArchiver::ItemMatchesMasks(int32_t index, const TZAArchiveItem& F) {
    const TDirItem& item = *DMHandle->CDir.ItemsPtr(index);
    if (F.Handle.UseProperties) {
        const UString n = ZABackslashed(item.Name);
        for (const UString& mask : FFileMasks) {
            if (!MaskMatches(n, mask))
                continue;
            for (const UString& excl : FExclusionMasks)
                if (MaskMatches(n, excl))
                    return false;
            return true;
        }
        return false;
    }
    std::u16string_view n = item.Name;
    if (!n.empty() && (n.back() == u'\\' || n.back() == u'/'))
        n.remove_suffix(1);
    const std::u16string_view m = FindMaskOf(F.Handle);
    bool result = MaskMatches(n, m) || MaskMatches(ExtractFileName(ZABackslashed(n)), m);
    // The exclusion mask is taken as given and only against the full
    // stored name, so one written with "\" excludes nothing.
    if (result && MaskMatches(n, F.Handle.ExclusionMask))
        result = false;
    return result;
}

bool TZABaseArchiver::InternalFind(TZAArchiveItem& F) {
    // Searching a closed component finds nothing, also when a failed open
    // left a directory behind: it may read through a stream that is gone.
    if (!FActive || !DMHandle)
        return false;
    const TZADirArray& dir = DMHandle->CDir;
    TInternalSearchRec& h = F.Handle;
    const std::u16string_view mask = FindMaskOf(h);
    int32_t found = -1;
    if (!h.UseProperties && mask.empty())
        return false;
    if (!h.UseProperties && !h.FWildCards && !FOptions.Recurse) {
        // Exact lookup through the name index: no attribute or exclusion test.
        int32_t i = -1;
        if (dir.FileExists(UString(mask), i) && i >= 0 && h.ItemNo <= i)
            found = i;
    } else {
        // The property-based search has no mask of its own to take a folder
        // from: its masks decide by themselves, with or without Recurse.
        const bool folderFilter = !FOptions.Recurse && !h.UseProperties;
        const UString maskFolder = folderFilter ? FoldedFolderOf(mask) : UString();
        for (int32_t i = std::max(h.ItemNo, 0); i < dir.Count(); ++i) {
            const TDirItem& item = *dir.ItemsPtr(i);
            if (folderFilter && FoldedFolderOf(item.Name) != maskFolder)
                continue;
            if (ItemMatchesMasks(i, F) && AttrMatches(item.CentralDir.externalAttr, h.FFindAttr)) {
                found = i;
                break;
            }
        }
    }
    if (found < 0)
        return false;

    const TDirItem& item = *dir.ItemsPtr(found);
    h.ItemNo = found;
    UString n = ZABackslashed(item.Name);
    if (!n.empty() && n.back() == u'\\')
        n.pop_back();
    F.FileName = ExtractFileName(n);
    F.StoredPath = ExtractFilePath(n);
    F.CompressedSize = item.CompressedSize();
    F.UncompressedSize = item.UncompressedSize();
    if (F.UncompressedSize > 0) {
        F.CompressionRate = (1.0 - static_cast<double>(F.CompressedSize) /
                                       static_cast<double>(F.UncompressedSize)) *
                            100.0;
        if (F.CompressionRate < 0)
            F.CompressionRate = 0;
    } else {
        F.CompressionRate = 100.0;
    }
    F.Encrypted = (item.CentralDir.genPurposeFlag & ZAFlagEncrypted) != 0;
    F.LastModFileDate = item.CentralDir.lastModDate;
    F.LastModFileTime = item.CentralDir.lastModTime;
    F.CRC = static_cast<int32_t>(item.CentralDir.crc32);
    F.ExternalFileAttributes = item.CentralDir.externalAttr;
    F.Comment = item.Comment;
    return true;
}

void TZABaseArchiver::TagFilesByMask(const UString& fileMask, int32_t searchAttr,
                                     const UString& exclusionMask) {
    TZADirArray& dir = DMHandle->CDir;
    dir.ClearTags();
    TZAArchiveItem F;
    for (bool found = FindFirst(fileMask, F, searchAttr, exclusionMask); found; found = FindNext(F))
        dir.ItemsPtr(F.Handle.ItemNo)->Tagged = true;
}

void TZABaseArchiver::TagFilesByProperties() {
    TZADirArray& dir = DMHandle->CDir;
    dir.ClearTags();
    TZAArchiveItem F;
    for (bool found = FindFirst(F); found; found = FindNext(F))
        dir.ItemsPtr(F.Handle.ItemNo)->Tagged = true;
}

bool TZABaseArchiver::FindItemIndex(const UString& fileName, int32_t& itemNo) {
    if (!FActive || !DMHandle)
        return false;
    if (DMHandle->CDir.FileExists(fileName, itemNo))
        return true;
    TZAArchiveItem F;
    if (!FindFirst(fileName, F, ZADefaultSearchAttr, UString()))
        return false;
    itemNo = F.Handle.ItemNo;
    return true;
}

bool SetFindMask(TInternalSearchRec& rec, std::u16string_view mask) {
    if (mask.size() > static_cast<size_t>(ZAMaxFindMask)) {
        rec.CFindMask[0] = u'\0';
        return false;
    }
    std::copy(mask.begin(), mask.end(), rec.CFindMask);
    rec.CFindMask[mask.size()] = u'\0';
    return true;
}

std::u16string_view FindMaskOf(const TInternalSearchRec& rec) {
    const char16_t* end = std::find(rec.CFindMask, rec.CFindMask + ZAMaxFindMask + 1, u'\0');
    return std::u16string_view(rec.CFindMask, static_cast<size_t>(end - rec.CFindMask));
}

} // namespace qv
