#pragma once
// The byte ranges of an open archive that its entries have been read from.
// In a sound archive no two entries share a byte, and none lies in the
// central directory. A directory that points many entries at one
// compressed stream makes a few kilobytes extract to gigabytes (the
// overlapped "zip bomb"); refusing every entry whose bytes were already
// used by another one stops it without a size limit that could refuse a
// genuine archive.
#include <cstdint>
#include <iterator>
#include <map>

namespace qv {

class TZAUsedRanges {
  public:
    // Keeps [Start, End) from every entry (the central directory and what
    // follows it).
    void Reserve(int64_t Start, int64_t End) { Claim(this, Start, End); }

    // True when [Start, End) overlaps no range used by another owner; the
    // range is then recorded for Owner. An owner may use its own bytes
    // again (a retry, a second extraction). Costs one ordered-map search.
    bool Claim(const void* Owner, int64_t Start, int64_t End) {
        if (End <= Start)
            return true;
        auto it = FRanges.upper_bound(Start);
        if (it != FRanges.begin() && std::prev(it)->second.End > Start)
            --it;
        bool own = false;
        // Recorded ranges never overlap each other, so only a range of this
        // same owner can come before one of another owner here.
        for (; it != FRanges.end() && it->first < End; ++it) {
            if (it->second.Owner != Owner)
                return false;
            own = true;
        }
        if (!own) {
            FRanges.emplace(Start, TRange{End, Owner});
            FStartOf[Owner] = Start;
        }
        return true;
    }

    // Gives the bytes of Owner free again (its output was thrown away).
    void Release(const void* Owner) {
        const auto at = FStartOf.find(Owner);
        if (at == FStartOf.end())
            return;
        const auto range = FRanges.find(at->second);
        if (range != FRanges.end() && range->second.Owner == Owner)
            FRanges.erase(range);
        FStartOf.erase(at);
    }

    bool Empty() const { return FRanges.empty(); }
    void Clear() {
        FRanges.clear();
        FStartOf.clear();
    }

  private:
    struct TRange {
        int64_t End;
        const void* Owner;
    };
    std::map<int64_t, TRange> FRanges;       // by start
    std::map<const void*, int64_t> FStartOf; // the start of each owner's range
};

} // namespace qv
