#pragma once
// The directory of an open archive: the items in directory order and a
// parallel index of their names (letters A to Z folded) that finds an entry
// without a linear search.
#include <cstdint>
#include <memory>
#include <vector>

#include "archive/ZARecords.h"
#include "platform/text.h"

namespace qv {

// A chained hash table from text keys to integers. New nodes go to the head
// of their chain, so of several equal keys the one added last is found.
// Nodes live in one pool and link by position: a table of 200 000 names is
// a few allocations, not 200 000.
class TZAStringHash {
  public:
    using PHashItem = int32_t; // position in the pool, -1 for none
    struct THashItem {
        PHashItem Next = -1;
        UString Key;
        int32_t Value = 0;
        uint32_t Hash = 0; // KeyHash(Key), compared before the key itself
    };

    explicit TZAStringHash(uint32_t aSize);
    virtual ~TZAStringHash();
    TZAStringHash(const TZAStringHash&) = delete;
    TZAStringHash& operator=(const TZAStringHash&) = delete;

    void Add(UString Key, int32_t Value);
    void Clear();
    void Remove(const UString& Key);
    bool Modify(const UString& Key, int32_t Value);
    int32_t ValueOf(const UString& Key) const; // -1 when absent
    // A well-mixing hash of the code units (FNV-1a with a final avalanche).
    virtual uint32_t KeyHash(const UString& Key) const;

    uint32_t Size() const { return FSize; }

  private:
    // The link that points at the first node of Key (the bucket head or a
    // node's Next); it holds -1 when there is none.
    PHashItem* FindSlot(const UString& Key);

    std::vector<PHashItem> Buckets;
    std::vector<THashItem> FNodes;
    PHashItem FFree = -1; // removed nodes, linked through Next
    uint32_t FSize;
};

// An ordered list of texts (duplicates allowed) with two lazily built hash
// tables: row text to row, and the text before "=" to row.
class TZAHashedStringList {
  public:
    TZAHashedStringList();
    ~TZAHashedStringList();

    int32_t Add(UString S);
    void Update(int32_t Index, const UString& NewValue);
    void Delete(int32_t Index);
    void Clear();
    int32_t IndexOf(const UString& S) const;
    int32_t IndexOfName(const UString& Name) const;

    int32_t Count() const { return static_cast<int32_t>(FRows.size()); }
    // Rows whose text is empty.
    int32_t EmptyRows() const { return FEmptyRows; }
    const UString& Strings(int32_t Index) const { return FRows[static_cast<size_t>(Index)]; }
    bool CaseSensitive = false;

    // Bucket count of the value table (0 when there is none), for tests and
    // benchmarks that watch the table being dropped and rebuilt.
    uint32_t ValueHashSize() const { return FValueHash ? FValueHash->Size() : 0; }
    bool ValueHashValid() const { return FValueHashValid; }

  private:
    UString KeyOf(const UString& S) const;
    // S itself when it is already its own key, else its folded copy in Buf.
    const UString& KeyRef(const UString& S, UString& Buf) const;
    void EnsureValueHash() const;
    void EnsureNameHash() const;

    std::vector<UString> FRows;
    mutable std::unique_ptr<TZAStringHash> FValueHash;
    mutable std::unique_ptr<TZAStringHash> FNameHash;
    mutable bool FValueHashValid = true;
    mutable bool FNameHashValid = false;
    int32_t FEmptyRows = 0;
};

// The letters A to Z lowered; every other code unit unchanged.
UString ZAFoldName(const UString& s);

class TZADirArray {
  public:
    TZADirArray();
    ~TZADirArray();
    TZADirArray(const TZADirArray&) = delete;
    TZADirArray& operator=(const TZADirArray&) = delete;

    int32_t Count() const { return ItemCount; }
    void SetCount(int32_t Value);

    TDirItem GetItem(int32_t Index) const; // a copy; native 2 out of range
    TDirItem* GetItemPtr(int32_t Index);   // in place; native 3 out of range
    const TDirItem* GetItemPtr(int32_t Index) const;
    void SetItem(int32_t Index, const TDirItem& Value);   // natives 1 and 58
    void SetItemName(int32_t Index, const UString& Name); // native 59
    bool FileExists(const UString& FileName, int32_t& ItemNo) const;
    void DeleteItem(int32_t Index); // native 4
    void ClearTags();
    void Clear();
    void Assign(const TZADirArray& da);
    void Append(const TZADirArray& da);

    // Items[Index] and ItemsPtr[Index].
    TDirItem Items(int32_t Index) const { return GetItem(Index); }
    TDirItem* ItemsPtr(int32_t Index) { return GetItemPtr(Index); }
    const TDirItem* ItemsPtr(int32_t Index) const { return GetItemPtr(Index); }

    int32_t AllocItemCount() const { return FAllocItemCount; }
    int32_t AllocBy() const { return FAllocBy; }
    const TZAHashedStringList& ItemNamesList() const { return FItemNamesList; }

  private:
    // The row the index finds for item Index's current name, or -1.
    int32_t IndexOfCurrentName(int32_t Index) const;

    std::vector<TDirItem> FItems;
    TZAHashedStringList FItemNamesList;
    int32_t FAllocBy = 500;
    int32_t MaxAllocBy = 10000;
    int32_t FAllocItemCount = 0;
    int32_t ItemCount = 0;
    int32_t FUsedCount = 0; // items below this may hold data from earlier use
};

} // namespace qv
