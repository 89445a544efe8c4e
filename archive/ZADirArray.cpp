// The directory array, its hashed name list and the hash table behind it.
#include "archive/ZADirArray.h"

#include <algorithm>

#include "archive/ZAErrors.h"

namespace qv {

UString ZAFoldName(const UString& s) {
    return LowerAscii(s);
}

// ---- TZAStringHash ----

TZAStringHash::TZAStringHash(uint32_t aSize) : Buckets(aSize == 0 ? 1 : aSize, -1), FSize(aSize) {}

TZAStringHash::~TZAStringHash() {
    Clear();
}

uint32_t TZAStringHash::KeyHash(const UString& Key) const {
    // FNV-1a over the code units, then a final avalanche (MurmurHash3's
    // fmix32). A rotation and xor alone sends whole families of names to
    // one bucket (every 16-unit text written twice hashes to 0) and lets
    // numbered paths share a few thousand values, and loading then grows
    // with the square of the entry count.
    uint32_t h = 2166136261u;
    for (char16_t c : Key) {
        h ^= c;
        h *= 16777619u;
    }
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

void TZAStringHash::Add(UString Key, int32_t Value) {
    const uint32_t h = KeyHash(Key);
    PHashItem node;
    if (FFree >= 0) {
        node = FFree;
        FFree = FNodes[static_cast<size_t>(node)].Next;
    } else {
        node = static_cast<PHashItem>(FNodes.size());
        FNodes.emplace_back();
    }
    PHashItem& head = Buckets[h % Buckets.size()];
    THashItem& item = FNodes[static_cast<size_t>(node)];
    item.Key = std::move(Key);
    item.Value = Value;
    item.Hash = h;
    item.Next = head;
    head = node;
}

void TZAStringHash::Clear() {
    std::fill(Buckets.begin(), Buckets.end(), -1);
    FNodes.clear();
    FFree = -1;
}

TZAStringHash::PHashItem* TZAStringHash::FindSlot(const UString& Key) {
    const uint32_t h = KeyHash(Key);
    PHashItem* slot = &Buckets[h % Buckets.size()];
    while (*slot >= 0) {
        const THashItem& item = FNodes[static_cast<size_t>(*slot)];
        if (item.Hash == h && item.Key == Key)
            break;
        slot = &FNodes[static_cast<size_t>(*slot)].Next;
    }
    return slot;
}

void TZAStringHash::Remove(const UString& Key) {
    PHashItem* slot = FindSlot(Key);
    if (*slot < 0)
        return;
    const PHashItem node = *slot;
    THashItem& item = FNodes[static_cast<size_t>(node)];
    *slot = item.Next;
    item.Key = UString();
    item.Next = FFree;
    FFree = node;
}

bool TZAStringHash::Modify(const UString& Key, int32_t Value) {
    PHashItem* slot = FindSlot(Key);
    if (*slot < 0)
        return false;
    FNodes[static_cast<size_t>(*slot)].Value = Value;
    return true;
}

int32_t TZAStringHash::ValueOf(const UString& Key) const {
    const uint32_t h = KeyHash(Key);
    for (PHashItem p = Buckets[h % Buckets.size()]; p >= 0;) {
        const THashItem& item = FNodes[static_cast<size_t>(p)];
        if (item.Hash == h && item.Key == Key)
            return item.Value;
        p = item.Next;
    }
    return -1;
}

// ---- TZAHashedStringList ----

TZAHashedStringList::TZAHashedStringList() = default;
TZAHashedStringList::~TZAHashedStringList() = default;

UString TZAHashedStringList::KeyOf(const UString& S) const {
    return CaseSensitive ? S : ZAFoldName(S);
}

const UString& TZAHashedStringList::KeyRef(const UString& S, UString& Buf) const {
    if (CaseSensitive)
        return S;
    for (char16_t c : S)
        if (LowerAscii(c) != c) {
            Buf = ZAFoldName(S);
            return Buf;
        }
    return S;
}

int32_t TZAHashedStringList::Add(UString S) {
    const auto row = static_cast<int32_t>(FRows.size());
    FEmptyRows += S.empty() ? 1 : 0;
    FRows.push_back(std::move(S));
    if (FValueHash && FValueHashValid) {
        UString buf;
        FValueHash->Add(KeyRef(FRows.back(), buf), row);
        // Chains would grow long: the next lookup builds a larger table.
        if (FRows.size() > 5ull * FValueHash->Size()) {
            FValueHash.reset();
            FValueHashValid = false;
        }
    }
    FNameHashValid = false;
    return row;
}

void TZAHashedStringList::Update(int32_t Index, const UString& NewValue) {
    UString& row = FRows[static_cast<size_t>(Index)];
    if (FValueHash)
        FValueHash->Remove(row);
    FEmptyRows += (NewValue.empty() ? 1 : 0) - (row.empty() ? 1 : 0);
    row = NewValue;
    if (FValueHash)
        FValueHash->Add(KeyOf(NewValue), Index);
    FNameHashValid = false;
}

void TZAHashedStringList::Delete(int32_t Index) {
    FEmptyRows -= FRows[static_cast<size_t>(Index)].empty() ? 1 : 0;
    FRows.erase(FRows.begin() + Index);
    FValueHashValid = false;
    FNameHashValid = false;
}

void TZAHashedStringList::Clear() {
    FRows.clear();
    FEmptyRows = 0;
    if (FValueHash) {
        FValueHash->Clear();
        FValueHashValid = true;
    }
    // The name table would answer with rows that are gone: it is rebuilt
    // at its next use.
    FNameHashValid = false;
}

void TZAHashedStringList::EnsureValueHash() const {
    if (FValueHash && FValueHashValid)
        return;
    if (!FValueHash)
        FValueHash = std::make_unique<TZAStringHash>(
            static_cast<uint32_t>(std::max<size_t>(FRows.size(), 1000)));
    else
        FValueHash->Clear();
    UString buf;
    for (size_t i = 0; i < FRows.size(); ++i)
        FValueHash->Add(KeyRef(FRows[i], buf), static_cast<int32_t>(i));
    FValueHashValid = true;
}

void TZAHashedStringList::EnsureNameHash() const {
    if (FNameHash && FNameHashValid)
        return;
    if (!FNameHash)
        FNameHash = std::make_unique<TZAStringHash>(256);
    else
        FNameHash->Clear();
    for (size_t i = 0; i < FRows.size(); ++i) {
        const size_t eq = FRows[i].find(u'=');
        if (eq != UString::npos)
            FNameHash->Add(KeyOf(FRows[i].substr(0, eq)), static_cast<int32_t>(i));
    }
    FNameHashValid = true;
}

int32_t TZAHashedStringList::IndexOf(const UString& S) const {
    EnsureValueHash();
    UString buf;
    return FValueHash->ValueOf(KeyRef(S, buf));
}

int32_t TZAHashedStringList::IndexOfName(const UString& Name) const {
    EnsureNameHash();
    return FNameHash->ValueOf(KeyOf(Name));
}

// ---- TZADirArray ----

namespace {
void ReleaseBlocks(TDirItem& item) {
    item.ExtraFields.clear();
    item.ExtraFields.shrink_to_fit();
}
} // namespace

TZADirArray::TZADirArray() = default;

TZADirArray::~TZADirArray() {
    Clear();
}

void TZADirArray::SetCount(int32_t Value) {
    if (Value < 0)
        Value = 0;
    if (Value > FAllocItemCount) {
        FAllocBy = std::min(FAllocBy * 2, MaxAllocBy);
        const int64_t grown = static_cast<int64_t>(FAllocItemCount) + FAllocBy;
        const int32_t capacity = grown < Value ? Value : static_cast<int32_t>(grown);
        FItems.resize(static_cast<size_t>(capacity));
        FAllocItemCount = capacity;
    } else if (Value == 0) {
        std::vector<TDirItem>().swap(FItems);
        FAllocItemCount = 0;
    }
    // The index keeps one row per item: rows of items that leave the
    // directory go with them, or a reload would append its names behind
    // the old ones.
    if (Value == 0)
        FItemNamesList.Clear();
    else
        for (int32_t r = FItemNamesList.Count() - 1; r >= Value; --r)
            FItemNamesList.Delete(r);
    // Items that become part of the directory are blank, whatever earlier
    // use of the storage left in them; storage never used is blank already.
    for (int32_t i = ItemCount; i < std::min(Value, FUsedCount); ++i)
        FItems[static_cast<size_t>(i)] = TDirItem();
    ItemCount = Value;
    FUsedCount = Value == 0 ? 0 : std::max(FUsedCount, Value);
}

TDirItem TZADirArray::GetItem(int32_t Index) const {
    if (Index < 0 || Index >= ItemCount)
        throw EZAException(ZA_ER_DIR_GET_INDEX, nullptr);
    return FItems[static_cast<size_t>(Index)];
}

TDirItem* TZADirArray::GetItemPtr(int32_t Index) {
    if (Index < 0 || Index >= ItemCount)
        throw EZAException(ZA_ER_DIR_PTR_INDEX, nullptr);
    return &FItems[static_cast<size_t>(Index)];
}

const TDirItem* TZADirArray::GetItemPtr(int32_t Index) const {
    if (Index < 0 || Index >= ItemCount)
        throw EZAException(ZA_ER_DIR_PTR_INDEX, nullptr);
    return &FItems[static_cast<size_t>(Index)];
}

void TZADirArray::SetItem(int32_t Index, const TDirItem& Value) {
    if (Index < 0 || Index >= ItemCount)
        throw EZAException(ZA_ER_DIR_SET_INDEX, nullptr);
    if (FItemNamesList.Count() < Index)
        throw EZAException(ZA_ER_NAME_INDEX_GAP, nullptr);
    TDirItem copy = Value; // deep: the stored item owns its blocks
    const UString folded = ZAFoldName(Value.Name);
    if (FItemNamesList.Count() > Index)
        FItemNamesList.Update(Index, folded);
    else
        FItemNamesList.Add(folded);
    FItems[static_cast<size_t>(Index)] = std::move(copy);
}

int32_t TZADirArray::IndexOfCurrentName(int32_t Index) const {
    const TDirItem& item = FItems[static_cast<size_t>(Index)];
    // A blank item being named while no row of the index is empty: nothing
    // can be found, and the lookup is skipped (loading names every item
    // once, from blank).
    if (item.Name.empty() && FItemNamesList.EmptyRows() == 0)
        return -1;
    return FItemNamesList.IndexOf(ZAFoldName(item.Name));
}

void TZADirArray::SetItemName(int32_t Index, const UString& Name) {
    TDirItem* item = GetItemPtr(Index);
    const int32_t r = IndexOfCurrentName(Index);
    if (r < 0)
        FItemNamesList.Add(ZAFoldName(Name));
    else if (r == Index)
        FItemNamesList.Update(r, ZAFoldName(Name));
    else
        throw EZAException(ZA_ER_NAME_INDEX_CLASH, nullptr);
    item->Name = Name;
}

bool TZADirArray::FileExists(const UString& FileName, int32_t& ItemNo) const {
    ItemNo = FItemNamesList.IndexOf(ZAFoldName(FileName));
    return ItemNo >= 0;
}

void TZADirArray::DeleteItem(int32_t Index) {
    if (Index < 0 || Index >= ItemCount)
        throw EZAException(ZA_ER_DIR_DELETE_INDEX, nullptr);
    TDirItem& item = FItems[static_cast<size_t>(Index)];
    if (item.Stream && item.bDestroyStream)
        item.Stream.reset();
    ReleaseBlocks(item);
    // The index row of this item is removed, not the row a lookup of its
    // name finds: with several items of the same folded name the lookup
    // gives the highest of them, and deleting that row would shift the
    // index against the items. Row Index exists whenever the items were
    // named in order; otherwise the index is left to the next rename.
    if (Index < FItemNamesList.Count() && FItemNamesList.Strings(Index) == ZAFoldName(item.Name))
        FItemNamesList.Delete(Index);
    else if (const int32_t r = FItemNamesList.IndexOf(ZAFoldName(item.Name)); r >= 0)
        FItemNamesList.Delete(r);
    std::move(FItems.begin() + Index + 1, FItems.begin() + ItemCount, FItems.begin() + Index);
    FItems[static_cast<size_t>(ItemCount - 1)] = TDirItem();
    --ItemCount;
}

void TZADirArray::ClearTags() {
    for (int32_t i = 0; i < ItemCount; ++i)
        FItems[static_cast<size_t>(i)].Tagged = false;
}

void TZADirArray::Clear() {
    for (int32_t i = 0; i < ItemCount; ++i)
        ReleaseBlocks(FItems[static_cast<size_t>(i)]);
    ItemCount = 0;
    FItemNamesList.Clear();
}

void TZADirArray::Assign(const TZADirArray& da) {
    if (&da == this)
        return;
    Clear();
    SetCount(da.Count());
    for (int32_t i = 0; i < da.Count(); ++i)
        SetItem(i, da.FItems[static_cast<size_t>(i)]);
}

void TZADirArray::Append(const TZADirArray& da) {
    const int32_t n = Count();
    const int32_t m = da.Count();
    SetCount(n + m);
    for (int32_t i = 0; i < m; ++i)
        SetItem(n + i, da.FItems[static_cast<size_t>(i)]);
}

} // namespace qv
