/*
 * Tests TZADirArray, a growable array of directory items kept in step with a folded-name index
 * (ItemNamesList) that FileExists searches, along with the TZAStringHash and TZAHashedStringList
 * classes beneath it. The tests drive the array through SetCount, SetItemName, SetItem,
 * DeleteItem, Assign and Append. They check capacity steps, that the index keeps one row per item
 * in item order, that only ASCII letters fold, that the later of two equal names wins a lookup,
 * and the native codes and messages thrown for bad rows. The helpers below catch those errors, add
 * named items, look names up and check the index row by row.
 */
#include <gtest/gtest.h>

#include <set>

#include "archive/ZADirArray.h"
#include "archive/ZAErrors.h"

using namespace qv;

namespace {

// Runs f and returns the native code and message of the EZAException it throws. A call that throws
// nothing gives 0 and a marker text, so a test expecting a code fails with a readable value; other
// exception types pass through.
template <typename F> std::pair<int32_t, UString> ErrorOf(F&& f) {
    try {
        f();
    } catch (const EZAException& e) {
        return {e.NativeError, e.Message()};
    }
    return {0, u"(no exception)"};
}

// Grows the count first and then names only the new rows from the old count on, so existing items
// stay. For example, a count of 2 plus {"x","y"} names rows 2 and 3.
void Name(TZADirArray& d, std::initializer_list<const char16_t*> names) {
    int32_t i = d.Count();
    d.SetCount(d.Count() + static_cast<int32_t>(names.size()));
    for (const char16_t* n : names)
        d.SetItemName(i++, n);
}

int32_t Find(const TZADirArray& d, const UString& name) {
    // Starts at -2 so that a FileExists call leaving the row unwritten shows up as a value that no
    // test expects; -1 is the answer for an absent name.
    int32_t row = -2;
    d.FileExists(name, row);
    return row;
}

// The index must hold one row per item, the item's folded name, in order.
void ExpectParallel(const TZADirArray& d) {
    // Stops before the loop reads index rows that may not exist when the counts differ.
    ASSERT_EQ(d.ItemNamesList().Count(), d.Count());
    for (int32_t i = 0; i < d.Count(); ++i)
        EXPECT_EQ(d.ItemNamesList().Strings(i), ZAFoldName(d.GetItemPtr(i)->Name)) << "row " << i;
}

} // namespace

TEST(DirArray, GrowthSteps) {
    TZADirArray d;
    std::vector<int32_t> capacities;
    // Records each capacity change while the count grows by one. The expected steps are +2000,
    // +4000 and +8000, then +10000 each time, so 35001 items land in 45000.
    for (int32_t n = 1; n <= 35001; ++n) {
        d.SetCount(n);
        if (capacities.empty() || capacities.back() != d.AllocItemCount())
            capacities.push_back(d.AllocItemCount());
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{1000, 3000, 7000, 15000, 25000, 35000, 45000}));
    // A count far beyond the next step is allocated at once.
    TZADirArray big;
    big.SetCount(200000);
    EXPECT_EQ(big.AllocItemCount(), 200000);
}

TEST(DirArray, ReleaseClearAndBlankItems) {
    TZADirArray d;
    Name(d, {u"a", u"b", u"c"});
    TDirItem* item = d.GetItemPtr(1);
    item->Tagged = true;
    item->CentralDir.crc32 = 7;
    item->ExtraFields.push_back({1, 2, {1, 2}});

    d.Clear();
    EXPECT_EQ(d.Count(), 0);
    EXPECT_EQ(d.AllocItemCount(), 1000) << "Clear keeps the storage";
    // Growing again after Clear must hand back blank items: the name, tag, crc and extra fields of
    // the cleared item do not return.
    d.SetCount(3);
    const TDirItem back = d.GetItem(1);
    EXPECT_TRUE(back.Name.empty());
    EXPECT_FALSE(back.Tagged);
    EXPECT_EQ(back.CentralDir.crc32, 0u);
    EXPECT_TRUE(back.ExtraFields.empty());

    d.SetCount(0);
    EXPECT_EQ(d.AllocItemCount(), 0) << "a count of 0 releases the storage";
    // Reloading after a release starts the index again at row 0.
    Name(d, {u"x", u"y"});
    ExpectParallel(d);
    EXPECT_EQ(Find(d, u"y"), 1);
}

TEST(DirArray, ValueTableIsRebuiltPastFiveTimesItsBuckets) {
    TZADirArray d;
    d.SetCount(5001);
    // Naming blank items looks nothing up; a lookup makes the table, which
    // the names then go into one by one.
    EXPECT_EQ(Find(d, u"absent"), -1);
    // 5000 names over the 1000 buckets made by the lookup is exactly five per bucket, so the table
    // stays.
    for (int32_t i = 0; i < 5000; ++i)
        d.SetItemName(i, u"f" + IntToStr(i));
    EXPECT_EQ(d.ItemNamesList().ValueHashSize(), 1000u);
    d.SetItemName(5000, u"f5000"); // the 5 001st row
    EXPECT_EQ(d.ItemNamesList().ValueHashSize(), 0u) << "table dropped";
    // The upper-case query also checks that the rebuilt table folds names.
    EXPECT_EQ(Find(d, u"F4321"), 4321);
    EXPECT_EQ(d.ItemNamesList().ValueHashSize(), 5001u) << "rebuilt as large as the rows";
    for (int32_t i = 0; i < 5001; i += 250)
        EXPECT_EQ(Find(d, u"f" + IntToStr(i)), i);
    EXPECT_EQ(Find(d, u"f5001"), -1);
}

TEST(DirArray, FoldingIsLimitedToAsciiLetters) {
    TZADirArray d;
    Name(d, {u"Dir/ABC.txt", u"\u00C9t\u00E9.txt", u"[X]"});
    EXPECT_EQ(Find(d, u"dir/abc.TXT"), 0);
    EXPECT_EQ(Find(d, u"\u00C9T\u00C9.TXT"), -1) << "é is not folded to É";
    EXPECT_EQ(Find(d, u"\u00C9T\u00E9.TXT"), 1);
    EXPECT_EQ(Find(d, u"[x]"), 2);
    EXPECT_EQ(Find(d, u"{x}"), -1) << "only A-Z move, not [ and {";
    EXPECT_EQ(d.GetItemPtr(0)->Name, u"Dir/ABC.txt") << "the item keeps its spelling";
}

TEST(DirArray, DuplicateNamesGiveTheLaterRow) {
    TZADirArray d;
    Name(d, {u"a.txt", u"b", u"A.TXT"});
    EXPECT_EQ(Find(d, u"a.txt"), 2);
    EXPECT_EQ(Find(d, u"A.txt"), 2);
    // Also after the table is built again from the rows.
    d.DeleteItem(1);
    EXPECT_EQ(Find(d, u"a.txt"), 1);
    ExpectParallel(d);
}

TEST(DirArray, DeletingOneOfTwoEqualNamesKeepsTheIndexParallel) {
    // Names a, A, b. Deleting 0 or 1 leaves one "a" at row 0 and b at row 1. Deleting 2 leaves a,
    // A, and the later duplicate gives row 1.
    for (int32_t victim : {0, 1, 2}) {
        TZADirArray d;
        Name(d, {u"a", u"A", u"b"});
        d.DeleteItem(victim);
        ExpectParallel(d);
        EXPECT_EQ(Find(d, u"b"), victim == 2 ? -1 : 1) << "victim " << victim;
        EXPECT_EQ(Find(d, u"a"), victim == 2 ? 1 : 0) << "victim " << victim;
    }
}

TEST(DirArray, RenameKeepsTheRow) {
    TZADirArray d;
    Name(d, {u"old", u"other"});
    d.SetItemName(0, u"New");
    EXPECT_EQ(Find(d, u"new"), 0);
    EXPECT_EQ(Find(d, u"old"), -1);
    ExpectParallel(d);
}

TEST(DirArray, SetItemCopiesBlocksAndAssignAppendCopyEverything) {
    TZADirArray src;
    Name(src, {u"one", u"two"});
    src.GetItemPtr(1)->ExtraFields.push_back({0x1234, 3, {1, 2, 3}});
    src.GetItemPtr(1)->CentralDir.crc32 = 42;

    TZADirArray copy;
    copy.Assign(src);
    copy.Append(src);
    ASSERT_EQ(copy.Count(), 4);
    ExpectParallel(copy);
    EXPECT_EQ(copy.GetItemPtr(3)->CentralDir.crc32, 42u);
    // Writes into the copy's extra-field data so that any sharing with the source would show.
    copy.GetItemPtr(3)->ExtraFields[0].pData[0] = 9;
    EXPECT_EQ(src.GetItemPtr(1)->ExtraFields[0].pData[0], 1) << "blocks are the copy's own";

    TDirItem v = src.GetItem(0);
    v.Name = u"Renamed";
    copy.SetItem(0, v);
    EXPECT_EQ(Find(copy, u"renamed"), 0);
    ExpectParallel(copy);
}

TEST(DirArray, NativesAndMessages) {
    TZADirArray d;
    Name(d, {u"a", u"b"});
    const UString bounds = u"Index out of bounds - Native error: 000";
    const UString hashed = u"Hashed list of file names is invalid - Native error: 000";
    struct Case {
        const char* label;
        std::function<void()> op;
        int32_t native;
        UString message;
    } cases[] = {
        {"SetItem at Count", [&] { d.SetItem(2, TDirItem()); }, ZA_ER_DIR_SET_INDEX,
         bounds + u"01"},
        {"SetItem below 0", [&] { d.SetItem(-1, TDirItem()); }, ZA_ER_DIR_SET_INDEX,
         bounds + u"01"},
        {"GetItem at Count", [&] { d.GetItem(2); }, ZA_ER_DIR_GET_INDEX, bounds + u"02"},
        {"GetItemPtr below 0", [&] { d.GetItemPtr(-1); }, ZA_ER_DIR_PTR_INDEX, bounds + u"03"},
        {"DeleteItem at Count", [&] { d.DeleteItem(2); }, ZA_ER_DIR_DELETE_INDEX, bounds + u"04"},
        {"SetItemName out of range", [&] { d.SetItemName(5, u"x"); }, ZA_ER_DIR_PTR_INDEX,
         bounds + u"03"},
    };
    for (auto& c : cases) {
        const auto [native, message] = ErrorOf(c.op);
        EXPECT_EQ(native, c.native) << c.label;
        EXPECT_EQ(message, c.message) << c.label;
    }

    // 58: storing an item two rows past the end of the index.
    TZADirArray gap;
    gap.SetCount(3);
    auto [n58, m58] = ErrorOf([&] { gap.SetItem(2, TDirItem()); });
    EXPECT_EQ(n58, ZA_ER_NAME_INDEX_GAP);
    EXPECT_EQ(m58, hashed + u"58");

    // 59: an earlier item has the empty name, the next one is still unnamed.
    TZADirArray empty;
    empty.SetCount(2);
    empty.SetItemName(0, u"");
    auto [n59, m59] = ErrorOf([&] { empty.SetItemName(1, u"second"); });
    EXPECT_EQ(n59, ZA_ER_NAME_INDEX_CLASH);
    EXPECT_EQ(m59, hashed + u"59");
    EXPECT_TRUE(empty.GetItemPtr(1)->Name.empty()) << "a failed rename changes nothing";
}

TEST(DirArray, ClearTags) {
    TZADirArray d;
    Name(d, {u"a", u"b"});
    d.GetItemPtr(0)->Tagged = true;
    d.GetItemPtr(1)->Tagged = true;
    d.ClearTags();
    EXPECT_FALSE(d.GetItemPtr(0)->Tagged);
    EXPECT_FALSE(d.GetItemPtr(1)->Tagged);
}

// Name families that a rotate-and-xor hash sends to one bucket or to a few
// thousand values spread over the whole table.
TEST(StringHash, NameFamiliesSpreadAndEqualKeysKeepHeadInsertion) {
    TZAStringHash h(7);
    std::set<uint32_t> doubled, levels;
    // Each loop adds one doubled string (s+s) and one path of a shared shape. The sets keep
    // distinct hash values, so more than 65000 of 65534 means few collisions.
    for (int i = 0; i < 65534; ++i) {
        char16_t half[17] = {};
        for (int k = 0, v = i; k < 16; ++k, v /= 7)
            half[k] = static_cast<char16_t>(u'a' + (v + k) % 26);
        doubled.insert(h.KeyHash(UString(half) + half));
        levels.insert(
            h.KeyHash(u"app/data/level" + IntToStr(i % 1000) + u"/file_" + IntToStr(i) + u".dat"));
    }
    EXPECT_GT(doubled.size(), 65000u);
    EXPECT_GT(levels.size(), 65000u);
    EXPECT_NE(h.KeyHash(u""), h.KeyHash(u"a"));

    // For equal keys the newest add is found first; removing it brings back the earlier value.
    h.Add(u"k", 1);
    h.Add(u"k", 2);
    EXPECT_EQ(h.ValueOf(u"k"), 2);
    h.Remove(u"k");
    EXPECT_EQ(h.ValueOf(u"k"), 1);
    EXPECT_TRUE(h.Modify(u"k", 5));
    EXPECT_EQ(h.ValueOf(u"k"), 5);
    EXPECT_FALSE(h.Modify(u"absent", 1));
    h.Clear();
    EXPECT_EQ(h.ValueOf(u"k"), -1);
}

TEST(DirArray, EmptyRowsAreCountedThroughEveryChange) {
    TZADirArray d;
    d.SetCount(3);
    d.SetItemName(0, u"a");
    d.SetItemName(1, u"");
    EXPECT_EQ(d.ItemNamesList().EmptyRows(), 1);
    // Naming the blank item 2 meets the empty row of item 1.
    EXPECT_EQ(ErrorOf([&] { d.SetItemName(2, u"c"); }).first, ZA_ER_NAME_INDEX_CLASH);
    d.SetItemName(1, u"b");
    EXPECT_EQ(d.ItemNamesList().EmptyRows(), 0);
    d.SetItemName(2, u"c");
    // Renaming a named row to empty adds to the empty-row count, and deleting that row removes it
    // again.
    d.SetItemName(2, u"");
    EXPECT_EQ(d.ItemNamesList().EmptyRows(), 1);
    d.DeleteItem(2);
    EXPECT_EQ(d.ItemNamesList().EmptyRows(), 0);
    d.Clear();
    EXPECT_EQ(d.ItemNamesList().EmptyRows(), 0);
}

TEST(HashedStringList, NameTableAndClear) {
    TZAHashedStringList l;
    l.Add(u"Key=value");
    l.Add(u"plain");
    l.Add(u"key=second");
    // IndexOfName matches the part before '=' without regard to case, and the later row wins.
    // "plain" has no '=' and so is not found by name.
    EXPECT_EQ(l.IndexOfName(u"KEY"), 2);
    EXPECT_EQ(l.IndexOfName(u"plain"), -1);
    l.Clear();
    EXPECT_EQ(l.IndexOfName(u"key"), -1) << "no stale rows after Clear";
    EXPECT_EQ(l.IndexOf(u"plain"), -1);
    // Once the list is case sensitive, IndexOf matches the exact spelling only.
    l.CaseSensitive = true;
    l.Add(u"Abc");
    EXPECT_EQ(l.IndexOf(u"abc"), -1);
    EXPECT_EQ(l.IndexOf(u"Abc"), 0);
}
