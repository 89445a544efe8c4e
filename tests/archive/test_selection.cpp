// Entry selection: the matcher, the mask rules and the attribute filter, and
// the searches over a loaded directory.
#include <gtest/gtest.h>

#include <random>

#include "archive/ZASelection.h"
#include "tests/archive/recorded_extraction.h"

namespace qv {
namespace {

using namespace extraction;

// The matcher as a plain recursion over every split of each "*": slow, but
// obviously what the rules say. The fast matcher must agree with it.
bool ReferenceMatch(std::u16string_view n, std::u16string_view m, bool ic) {
    // *.* is answered first as match-all, so it takes names without a dot and the empty name too.
    if (m == u"*.*")
        return true;
    // fold lowers only ASCII A-Z, by adding 32, so non-ASCII letters are compared unchanged.
    auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    for (;;) {
        // A lone remaining star takes any rest, including nothing. "**" is not equal to "*", so it
        // goes on to the split loop.
        if (m == u"*")
            return true;
        // Once the name is used up, only an empty mask matches, so "**" against the empty name
        // gives false.
        if (n.empty())
            return m.empty();
        if (m.empty())
            return false;
        if (m[0] == u'*') {
            // k stops before n.size(), so the rest of the mask always gets at least one character.
            // For example, "ab**" against "abc" tries "*" on "c" and succeeds, but against "ab"
            // the name is already empty.
            for (size_t k = 0; k < n.size(); ++k)
                if (ReferenceMatch(n.substr(k), m.substr(1), ic))
                    return true;
            return false;
        }
        // '?' accepts any single character, a '/' separator included.
        if (m[0] != u'?' && (ic ? fold(m[0]) != fold(n[0]) : m[0] != n[0]))
            return false;
        n.remove_prefix(1);
        m.remove_prefix(1);
    }
}

struct WildcardCase {
    const char* label;
    std::u16string_view name, mask;
    bool ignoreCase, expected;
};

// The last case passes a 5-unit view with a zero in the middle, and it still matches "ab". So the
// matcher treats the zero as the end of the name.
TEST(MatchesWildcard, Rules) {
    const WildcardCase cases[] = {
        {"star-dot-star takes names without a dot", u"README", u"*.*", false, true},
        {"star-dot-star takes the empty name", u"", u"*.*", false, true},
        {"single star takes the empty name", u"", u"*", false, true},
        {"double star does not take the empty name", u"", u"**", false, false},
        {"trailing star after the name", u"ab", u"ab*", false, true},
        {"trailing double star needs a character", u"ab", u"ab**", false, false},
        {"trailing double star with a character", u"abc", u"ab**", false, true},
        {"star crosses folders", u"docs/sub/b.txt", u"docs/*.txt", false, true},
        {"question mark matches a separator", u"a/b", u"a?b", false, true},
        {"question mark needs a character", u"ab", u"ab?", false, false},
        {"case kept without folding", u"ReadMe", u"readme", false, false},
        {"ASCII letters fold", u"ReadMe.TXT", u"readme.txt", true, true},
        {"non-ASCII letters do not fold", u"\u00e4.txt", u"\u00c4*", true, false},
        {"mask longer than name", u"ab", u"abc", false, false},
        {"name longer than mask", u"abc", u"ab", false, false},
        {"star in the middle", u"abXYZcd", u"ab*cd", false, true},
        {"star must leave the rest a character", u"abcd", u"ab*cd*e", false, false},
        {"star-dot-star after a star", u"xab", u"x**.*", false, true},
        {"many stars, no match", u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
         u"a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", false, false},
        {"zero ends the name", std::u16string_view(u"ab\0cd", 5), u"ab", false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesWildcard(c.name, c.mask, c.ignoreCase), c.expected) << c.label;
}

// The fixed seed makes the 200000 pairs the same on every run. The small alphabets make matches
// and near misses common, and ic alternates with i.
TEST(MatchesWildcard, AgreesWithEverySplit) {
    std::mt19937 rng(12345);
    const char16_t nameAlphabet[] = u"abA./";
    const char16_t maskAlphabet[] = u"ab*?.A/";
    // The length is drawn from 0..maxLen, so empty names and masks occur. size is the alphabet
    // length without the terminating zero.
    auto pick = [&](const char16_t* alphabet, size_t size, size_t maxLen) {
        UString s(std::uniform_int_distribution<size_t>(0, maxLen)(rng), u' ');
        for (auto& c : s)
            c = alphabet[std::uniform_int_distribution<size_t>(0, size - 1)(rng)];
        return s;
    };
    for (int i = 0; i < 200000; ++i) {
        const UString name = pick(nameAlphabet, 5, 7);
        const UString mask = pick(maskAlphabet, 7, 6);
        const bool ic = (i & 1) != 0;
        // ASSERT stops at the first disagreement and prints that pair.
        ASSERT_EQ(MatchesWildcard(name, mask, ic), ReferenceMatch(name, mask, ic))
            << ToUtf8(name) << " / " << ToUtf8(mask) << " ic=" << ic;
    }
}

struct MaskCase {
    const char* label;
    std::u16string_view name, mask;
    bool expected;
};

// MaskMatches layers rules on top of the matcher. An empty mask matches nothing, not even an empty
// name. A mask ending in a dot takes names without an extension, and a trailing dot on the name is
// dropped. A dot that sits before a backslash does not start an extension.
TEST(MaskMatches, Rules) {
    const MaskCase cases[] = {
        {"empty mask matches nothing", u"a", u"", false},
        {"empty mask, empty name", u"", u"", false},
        {"star-dot-star in a folder mask", u"docs/readme", u"docs/*.*", true},
        {"only the first star-dot-star is replaced", u"a.b", u"*.*.*", true},
        {"dot mask takes the name without extension", u"abc", u"abc.", true},
        {"dot mask takes the name with a trailing dot", u"abc.", u"abc.", true},
        {"dot mask refuses an extension", u"abc.txt", u"abc.", false},
        {"star-dot takes names without extension", u"Makefile", u"*.", true},
        {"star-dot refuses names with extension", u"a.txt", u"*.", false},
        {"a dot before a backslash is no extension", u"v1.0\\readme", u"*.", true},
        {"trailing dot of the name is ignored", u"abc.", u"abc", true},
        {"case folds", u"README.TXT", u"*.txt", true},
        {"extension mask", u"docs/b.txt", u"*.txt", true},
        {"empty name with star-dot", u"", u"*.", true},
        {"empty name with a plain mask", u"", u"a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskMatches(c.name, c.mask), c.expected) << c.label;
}

// In these cases, an entry bit among 0x02, 0x04, 0x08 and 0x10 excludes the entry unless search
// also has it. For example, 0x12 with 16 fails on the missing 0x02, while 0x04 with 0x1E passes
// because 0x1E holds 0x04.
TEST(AttrMatches, OnlyHiddenSystemVolumeAndFolderBitsTakePart) {
    struct {
        uint32_t attr;
        int32_t search;
        bool expected;
    } const cases[] = {
        {0x02, 32, false},                 // hidden entry, search without hidden
        {0x02, ZADefaultSearchAttr, true}, // the default search attributes carry it
        {0x10, 16, true},                  // folder with the folder bit
        {0x12, 16, false},                 // hidden folder with only the folder bit
        {0x01, 0, true},                   // read-only never excludes
        {0x20, 0, true},                   // archive never excludes
        {0x80000000u, 0, true},            // high bits never exclude
        {0x04, 0x1E, true},
        {0x08, 0x16, false}, // volume label not searched
    };
    for (const auto& c : cases)
        EXPECT_EQ(AttrMatches(c.attr, c.search), c.expected) << c.attr << " / " << c.search;
}

TEST(SearchRecord, MaskFitsOrIsRefusedWithoutOverrun) {
    TInternalSearchRec rec;
    // A mask of 259 units fits the record. A mask of 260 is refused, and the stored mask is left
    // empty rather than cut short.
    EXPECT_TRUE(SetFindMask(rec, UString(259, u'x')));
    EXPECT_EQ(FindMaskOf(rec).size(), 259u);
    EXPECT_FALSE(SetFindMask(rec, UString(260, u'y')));
    EXPECT_EQ(FindMaskOf(rec), u"");
}

// ------------------------------------------------ over a loaded directory

ZipBuilder SelectionArchive() {
    // The entries are added in this order, and every expected list below follows it. docs/ gets
    // the folder bit 0x10, h.txt gets 0x22, which includes hidden 0x02, and the three abc names
    // exercise the dot rules.
    ZipBuilder zb;
    zb.Add("a.txt", "a");
    zb.Add("docs/", "").externalAttr = 0x10;
    zb.Add("docs/b.txt", "b");
    zb.Add("docs/readme.txt", "r1");
    zb.Add("readme.txt", "r2");
    zb.Add("abc", "x");
    zb.Add("abc.", "y");
    zb.Add("abc.txt", "z");
    // This is the one entry compressed with method 8, over 5000 compressible bytes, so its sizes
    // and rate can be checked.
    zb.Add("docs/sub/c.txt", Compressible(5000), 8);
    zb.Add("h.txt", "hidden").externalAttr = 0x22;
    zb.Add("Makefile", "all:");
    zb.Add("x/a.txt", "x");
    return zb;
}

// Joins the name of each hit with single spaces, in search order. Names are read from the
// directory through F.Handle.ItemNo, so they keep the stored "/" form.
std::string Found(TestArchiver& arc, const UString& mask, int32_t attr, const UString& excl) {
    std::string r;
    TZAArchiveItem F;
    for (bool ok = arc.FindFirst(mask, F, attr, excl); ok; ok = arc.FindNext(F))
        r += (r.empty() ? "" : " ") + ToUtf8(arc.Dir().ItemsPtr(F.Handle.ItemNo)->Name);
    return r;
}

TEST(Selection, MasksOverADirectory) {
    RecordedExtraction b;
    ZipBuilder zb = SelectionArchive();
    b.OpenStream(zb);
    struct Case {
        const char* label;
        const char16_t* mask;
        bool recurse;
        TZAStorePathMode storePath;
        int32_t attr;
        const char16_t* excl;
        const char* expected;
    } const cases[] = {
        {"all entries", u"*.*", true, spRelativePath, ZADefaultSearchAttr, u"",
         "a.txt docs/ docs/b.txt docs/readme.txt readme.txt abc abc. abc.txt docs/sub/c.txt h.txt "
         "Makefile x/a.txt"},
        {"extension, every folder", u"*.txt", true, spRelativePath, ZADefaultSearchAttr, u"",
         "a.txt docs/b.txt docs/readme.txt readme.txt abc.txt docs/sub/c.txt h.txt x/a.txt"},
        {"extension, root only", u"*.txt", false, spRelativePath, ZADefaultSearchAttr, u"",
         "a.txt readme.txt abc.txt h.txt"},
        {"exact lookup ignores case", u"README.TXT", false, spRelativePath, ZADefaultSearchAttr,
         u"", "readme.txt"},
        {"a bare name in every folder", u"README.TXT", true, spRelativePath, ZADefaultSearchAttr,
         u"", "docs/readme.txt readme.txt"},
        {"backslash mask crosses folders", u"docs\\*.txt", true, spRelativePath,
         ZADefaultSearchAttr, u"", "docs/b.txt docs/readme.txt docs/sub/c.txt"},
        {"folder mask without Recurse", u"docs\\*.txt", false, spRelativePath, ZADefaultSearchAttr,
         u"", "docs/b.txt docs/readme.txt"},
        {"drive dropped, rooted rest", u"C:\\x\\*.txt", true, spRelativePath, ZADefaultSearchAttr,
         u"", ""},
        {"drive kept", u"C:\\x\\*.txt", true, spFullPathWithDrive, ZADefaultSearchAttr, u"", ""},
        {"UNC prefix dropped", u"\\\\srv\\share\\x\\*.txt", true, spRelativePath,
         ZADefaultSearchAttr, u"", ""},
        {"no-extension mask", u"abc.", true, spRelativePath, ZADefaultSearchAttr, u"", "abc abc."},
        {"names without extension", u"*.", true, spRelativePath, ZADefaultSearchAttr, u"",
         "docs/ abc abc. Makefile"},
        {"hidden entry needs the hidden bit", u"*.txt", false, spRelativePath, 32, u"",
         "a.txt readme.txt abc.txt"},
        {"folders only with the folder bit", u"*.*", true, spRelativePath, 16, u"",
         "a.txt docs/ docs/b.txt docs/readme.txt readme.txt abc abc. abc.txt docs/sub/c.txt "
         "Makefile x/a.txt"},
        {"exclusion in stored form", u"*.txt", true, spRelativePath, ZADefaultSearchAttr, u"docs/*",
         "a.txt readme.txt abc.txt h.txt x/a.txt"},
        {"exclusion with backslash excludes nothing", u"*.txt", true, spRelativePath,
         ZADefaultSearchAttr, u"docs\\*",
         "a.txt docs/b.txt docs/readme.txt readme.txt abc.txt docs/sub/c.txt h.txt x/a.txt"},
        {"exact lookup skips attributes and exclusion", u"h.txt", false, spRelativePath, 32, u"h*",
         "h.txt"},
        {"empty mask", u"", true, spRelativePath, ZADefaultSearchAttr, u"", ""},
    };
    for (const Case& c : cases) {
        b.arc.Options().Recurse = c.recurse;
        b.arc.Options().StorePath = c.storePath;
        // With search 16, every entry except the hidden h.txt is listed, so the folder bit alone
        // does not limit the results to folders.
        EXPECT_EQ(Found(b.arc, c.mask, c.attr, c.excl), c.expected) << c.label;
    }
    // A mask longer than the record holds selects nothing.
    b.arc.Options().Recurse = true;
    // 300 units is above the 259 that SetFindMask accepts.
    EXPECT_EQ(Found(b.arc, UString(300, u'*'), ZADefaultSearchAttr, u""), "");
}

TEST(Selection, SearchRecordAndPropertyBasedSearch) {
    RecordedExtraction b;
    ZipBuilder zb = SelectionArchive();
    b.OpenStream(zb);
    TZAArchiveItem F;
    // A bare name with Recurse still on from the previous test reaches docs/sub/c.txt.
    ASSERT_TRUE(b.arc.FindFirst(u"c.txt", F, ZADefaultSearchAttr, u""));
    EXPECT_EQ(F.FileName, u"c.txt");
    // StoredPath uses backslashes and ends with a separator, while FileName has no path.
    EXPECT_EQ(F.StoredPath, u"docs\\sub\\");
    EXPECT_EQ(F.UncompressedSize, 5000);
    EXPECT_GT(F.CompressedSize, 0);
    EXPECT_LT(F.CompressedSize, 5000);
    // The rate is the share saved, in percent: (1 - compressed/5000) * 100.
    EXPECT_NEAR(F.CompressionRate, (1.0 - F.CompressedSize / 5000.0) * 100, 1e-9);
    EXPECT_EQ(static_cast<uint32_t>(F.CRC), test::Crc32(Compressible(5000)));
    EXPECT_EQ(F.LastModFileDate, 0x5821);
    EXPECT_EQ(F.LastModFileTime, 0x6000);
    EXPECT_FALSE(b.arc.FindNext(F));

    ASSERT_TRUE(b.arc.FindFirst(u"docs", F, ZADefaultSearchAttr, u""));
    EXPECT_EQ(F.FileName, u"docs"); // the folder entry, without its separator
    EXPECT_EQ(F.StoredPath, u"");
    // The folder entry has no data, and the rate for it is 100.
    EXPECT_EQ(F.CompressionRate, 100.0);

    // After an exact-lookup hit the search is over.
    b.arc.Options().Recurse = false;
    ASSERT_TRUE(b.arc.FindFirst(u"abc.txt", F, ZADefaultSearchAttr, u""));
    EXPECT_FALSE(b.arc.FindNext(F));

    // Property-based: the lines are used in "\" form, as given.
    b.arc.SetFileMasks({u"*.txt", u"Makefile"});
    b.arc.SetExclusionMasks({u"docs\\*", u"h*"});
    for (bool recurse : {true, false}) {
        b.arc.Options().Recurse = recurse;
        std::string r;
        for (bool ok = b.arc.FindFirst(F); ok; ok = b.arc.FindNext(F))
            r += ToUtf8(F.StoredPath + F.FileName) + " ";
        EXPECT_EQ(r, "a.txt readme.txt abc.txt Makefile x\\a.txt ") << recurse;
    }
    b.arc.SetFileMasks({});
    // An empty mask list finds nothing.
    EXPECT_FALSE(b.arc.FindFirst(F));

    // A closed component has nothing to find.
    TestArchiver closed;
    // i is only passed in; the lookup on a closed component reports failure.
    int32_t i = 0;
    EXPECT_FALSE(closed.FindFirst(u"*.*", F, ZADefaultSearchAttr, u""));
    EXPECT_FALSE(closed.FindItemIndex(u"a.txt", i));
}

TEST(Selection, FileCountAndItemIndex) {
    RecordedExtraction b;
    ZipBuilder zb;
    zb.Add("a", "1");
    zb.Add("d1/", "").externalAttr = 0x10;
    zb.Add("d1/b", "2");
    zb.Add("d2/", "").externalAttr = 0x10;
    zb.Add("c", "3");
    zb.Add("hid/", "").externalAttr = 0x12; // a hidden folder counts as a file
    b.OpenStream(zb);
    b.arc.Options().Recurse = false;
    // The count is 4: a, d1/b, c and the hidden folder. So d1/b is counted with Recurse off, and
    // the two plain folders are left out.
    EXPECT_EQ(b.arc.FileCount(), 4);
    // Counting leaves Recurse as it was set.
    EXPECT_FALSE(b.arc.Options().Recurse);

    int32_t i = -1;
    // The lookup ignores case and returns the directory index, and d1/b is the third entry.
    EXPECT_TRUE(b.arc.FindItemIndex(u"D1/B", i));
    EXPECT_EQ(i, 2);
    EXPECT_TRUE(b.arc.FindItemIndex(u"d1\\b", i)); // the mask lookup turns "\" into "/"
    EXPECT_EQ(i, 2);
    // "?" matches any one-character root name, and "a" at index 0 comes before "c".
    EXPECT_TRUE(b.arc.FindItemIndex(u"?", i)); // first root match in directory order
    EXPECT_EQ(i, 0);
    EXPECT_FALSE(b.arc.FindItemIndex(u"b", i)); // not in the root
}

} // namespace
} // namespace qv
