#pragma once
// Entry selection: the wildcard matcher, the mask rules around it, the
// attribute filter and the search record of FindFirst / FindNext.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace qv {

// Longest mask a search record holds, without its terminator.
constexpr int ZAMaxFindMask = 259;

// Search state of one FindFirst / FindNext sequence, owned by the caller.
struct TInternalSearchRec {
    int32_t ItemNo = 0;
    // Zero-terminated, "/" as separator.
    char16_t CFindMask[ZAMaxFindMask + 1] = {};
    bool FWildCards = false;
    int32_t FFindAttr = 0;
    UString ExclusionMask;
    bool UseProperties = false;
};

// The public search record.
struct TZAArchiveItem {
    UString FileName;   // name part of the entry
    UString StoredPath; // folder part in "\" form with its trailing "\"
    int64_t CompressedSize = 0;
    int64_t UncompressedSize = 0;
    double CompressionRate = 0;
    bool Encrypted = false;
    uint16_t LastModFileDate = 0;
    uint16_t LastModFileTime = 0;
    int32_t CRC = 0;
    uint32_t ExternalFileAttributes = 0;
    std::string Comment;
    TInternalSearchRec Handle;
};

// "*" matches any run of characters ("/" and "\" included), "?" any one.
// With IgnoreCase only the ASCII letters fold.
bool MatchesWildcard(std::u16string_view name, std::u16string_view mask, bool ignoreCase);
// The mask rules of a search: "*.*", trailing dots and the no-extension
// rule of a mask that ends with ".".
bool MaskMatches(std::u16string_view name, std::u16string_view mask);
// An entry with the hidden, system, volume-label or directory bit is found
// only when the search attributes carry that bit too.
inline bool AttrMatches(uint32_t attr, int32_t searchAttr) {
    return (~static_cast<uint32_t>(searchAttr) & 0x1Eu & attr) == 0;
}

// Copies Mask into the record's fixed mask field; false (and an empty field)
// when it does not fit.
bool SetFindMask(TInternalSearchRec& rec, std::u16string_view mask);
std::u16string_view FindMaskOf(const TInternalSearchRec& rec);

} // namespace qv
