/*
 * Sorts small lists under several locales and checks which locale name the environment selects.
 * Each list is sorted twice, once by direct comparison and once by sort keys, and both must give
 * the same order. The environment test works on three variables that ScopedEnv sets or clears for
 * each case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/TextCollation.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// The stable sort keeps texts that compare equal in their given order, so the result is
// predictable. The list is taken by value and the caller's copy stays as it was.
std::vector<std::string> collated(const TextCollation& collation, std::vector<std::string> texts) {
    std::stable_sort(texts.begin(), texts.end(), [&](const std::string& a, const std::string& b) { return collation.less(a, b); });
    return texts;
}

// Keys are compared as plain values, without the collation, so they must carry the whole order by
// themselves.
std::vector<std::string> by_keys(const TextCollation& collation, std::vector<std::string> texts) {
    std::stable_sort(texts.begin(), texts.end(),
                     [&](const std::string& a, const std::string& b) { return collation.sortKey(a) < collation.sortKey(b); });
    return texts;
}

} // namespace

// Each locale's order, through comparisons and through sort keys alike: digit runs by value, letters without case,
// accented letters where the locale puts them.
TEST(TextCollation, TextsSortAsTheLocaleOrdersThem) {
    struct Case {
        const char* locale;
        std::vector<std::string> texts;
        std::vector<std::string> expected;
    };
    // In the first list "Éclair" precedes "Eclair 9" although it has an accent, because the accent
    // counts only when the rest is equal. Then 9 comes before 10 by value, where a comparison by
    // characters would put "10" first.
    const std::vector<Case> cases = {
        {"", {"Zelda", "Éclair", "eclair 10", "Eclair 9", "apple"}, {"apple", "Éclair", "Eclair 9", "eclair 10", "Zelda"}},
        {"C.UTF-8", {"Game 10", "game 2", "Game 1"}, {"Game 1", "game 2", "Game 10"}},
        {"de_DE.UTF-8", {"Zebra", "Äpfel", "Apfel"}, {"Apfel", "Äpfel", "Zebra"}},
        // Swedish puts Ä after Z.
        {"sv_SE.UTF-8", {"Zebra", "Äpfel", "Apfel"}, {"Apfel", "Zebra", "Äpfel"}},
    };
    for (const Case& c : cases) {
        TextCollation collation(c.locale);
        EXPECT_EQ(collated(collation, c.texts), c.expected) << c.locale;
        EXPECT_EQ(by_keys(collation, c.texts), c.expected) << c.locale;
    }
    TextCollation root("");
    // A result of 0 therefore does not mean that two texts have the same bytes.
    EXPECT_EQ(root.compare("MEGA man", "mega MAN"), 0) << "case alone does not order";
    EXPECT_EQ(root.sortKey("MEGA man"), root.sortKey("mega MAN"));
    EXPECT_NE(root.compare("Eclair", "Éclair"), 0) << "an accent orders texts that are otherwise equal";
    EXPECT_LT(root.compare("", "a"), 0);
    EXPECT_EQ(root.compare(std::string("bad \xff"), std::string("bad \xff")), 0) << "malformed UTF-8 still compares";
}

TEST(TextCollation, TheUsersLocaleComesFromTheEnvironment) {
    struct Case {
        std::optional<std::string> all, collate, lang;
        std::string expected;
    };
    // LC_ALL wins over LC_COLLATE, which wins over LANG. The encoding and modifier are cut off, so
    // "de_DE.UTF-8@euro" gives "de_DE". A "C" in LC_ALL still counts as set and hides the Swedish
    // LANG.
    for (const Case& c : std::vector<Case>{{std::nullopt, std::nullopt, "sv_SE.UTF-8", "sv_SE"},
                                           {std::nullopt, "de_DE.UTF-8@euro", "sv_SE.UTF-8", "de_DE"},
                                           {"fr_FR", "de_DE", "sv_SE", "fr_FR"},
                                           {"C", std::nullopt, "sv_SE", ""},
                                           {std::nullopt, std::nullopt, "POSIX", ""},
                                           {std::nullopt, std::nullopt, std::nullopt, ""}}) {
        ScopedEnv all("LC_ALL", c.all), collate("LC_COLLATE", c.collate), lang("LANG", c.lang);
        EXPECT_EQ(TextCollation::userLocaleName(), c.expected) << c.lang.value_or("-");
    }
}
