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
#include <limits>
#include <map>

#include "platform/assert.h"

namespace qv {

class TZAUsedRanges {
  public:
    // Keeps every byte from Start on from every entry (the central
    // directory and what follows it).
    void ReserveFrom(int64_t Start) { FReservedFrom = Start; }

    // True when [Start, End) overlaps no range used by another owner; the
    // range is then recorded for Owner. An owner may use its own bytes
    // again (a retry, a second extraction). Entries are mostly read in the
    // order of their data: a range after every recorded one costs no search.
    bool Claim(const void* Owner, int64_t Start, int64_t End) {
        if (End <= Start)
            return true;
        if (End > FReservedFrom)
            return false;
        if (FRanges.empty() || std::prev(FRanges.end())->second.End <= Start) {
            [[maybe_unused]] const auto at =
                FRanges.emplace_hint(FRanges.end(), Start, TRange{End, Owner});
            QV_ASSERT(ApartFromNeighbours(at));
            return true;
        }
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
            [[maybe_unused]] const auto [at, added] = FRanges.emplace(Start, TRange{End, Owner});
            QV_ASSERT(added && ApartFromNeighbours(at));
        }
        return true;
    }

    // Gives the bytes Owner claimed from Start free again (its output was
    // thrown away).
    void Release(const void* Owner, int64_t Start) {
        const auto range = FRanges.find(Start);
        if (range != FRanges.end() && range->second.Owner == Owner)
            FRanges.erase(range);
    }

    bool Reserved() const { return FReservedFrom != kNone; }
    void Clear() {
        FRanges.clear();
        FReservedFrom = kNone;
    }

  private:
    static constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
    struct TRange {
        int64_t End;
        const void* Owner;
    };
    using TRanges = std::map<int64_t, TRange>; // by start
    // A range just recorded shares no byte with the ranges beside it.
    bool ApartFromNeighbours(TRanges::const_iterator at) const {
        if (at != FRanges.begin() && std::prev(at)->second.End > at->first)
            return false;
        const auto next = std::next(at);
        return next == FRanges.end() || at->second.End <= next->first;
    }
    TRanges FRanges;
    int64_t FReservedFrom = kNone;
};

} // namespace qv
