// Entry selection: the matcher, the mask rules and the attribute filter.
#include <gtest/gtest.h>

#include <random>

#include "archive/ZASelection.h"

namespace qv {
namespace {

// The matcher as a plain recursion over every split of each "*": slow, but
// obviously what the rules say. The fast matcher must agree with it.
bool ReferenceMatch(std::u16string_view n, std::u16string_view m, bool ic) {
    if (m == u"*.*")
        return true;
    auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    for (;;) {
        if (m == u"*")
            return true;
        if (n.empty())
            return m.empty();
        if (m.empty())
            return false;
        if (m[0] == u'*') {
            for (size_t k = 0; k < n.size(); ++k)
                if (ReferenceMatch(n.substr(k), m.substr(1), ic))
                    return true;
            return false;
        }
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

TEST(MatchesWildcard, AgreesWithEverySplit) {
    std::mt19937 rng(12345);
    const char16_t nameAlphabet[] = u"abA./";
    const char16_t maskAlphabet[] = u"ab*?.A/";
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
        ASSERT_EQ(MatchesWildcard(name, mask, ic), ReferenceMatch(name, mask, ic))
            << ToUtf8(name) << " / " << ToUtf8(mask) << " ic=" << ic;
    }
}

struct MaskCase {
    const char* label;
    std::u16string_view name, mask;
    bool expected;
};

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

TEST(AttrMatches, OnlyHiddenSystemVolumeAndFolderBitsTakePart) {
    struct {
        uint32_t attr;
        int32_t search;
        bool expected;
    } const cases[] = {
        {0x02, 32, false},                           // hidden entry, search without hidden
        {0x02, 10431, true},                         // the default search attributes carry it
        {0x10, 16, true},                            // folder with the folder bit
        {0x12, 16, false},                           // hidden folder with only the folder bit
        {0x01, 0, true},                             // read-only never excludes
        {0x20, 0, true},                             // archive never excludes
        {0x80000000u, 0, true},                      // high bits never exclude
        {0x04, 0x1E, true},     {0x08, 0x16, false}, // volume label not searched
    };
    for (const auto& c : cases)
        EXPECT_EQ(AttrMatches(c.attr, c.search), c.expected) << c.attr << " / " << c.search;
}

TEST(SearchRecord, MaskFitsOrIsRefusedWithoutOverrun) {
    TInternalSearchRec rec;
    EXPECT_TRUE(SetFindMask(rec, UString(259, u'x')));
    EXPECT_EQ(FindMaskOf(rec).size(), 259u);
    EXPECT_FALSE(SetFindMask(rec, UString(260, u'y')));
    EXPECT_EQ(FindMaskOf(rec), u"");
}

} // namespace
} // namespace qv
