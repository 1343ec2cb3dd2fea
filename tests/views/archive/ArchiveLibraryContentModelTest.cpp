/*
 * Builds a description of the library view from an archive model, without any widget, and checks
 * the result area, empty state, error callout, loading text, strip and filter buttons it asks for.
 * A test fills the fixture's inputs, search and platform, builds the model through make(), then
 * calls Content::make for a fresh value to compare. Later changes to search and platform show
 * through the same model, while the tests rebuild it after changing inputs. Actions leave their
 * trace in calls, which keeps growing within a test.
 */
#include <gtest/gtest.h>

#include "views/archive/ArchiveLibraryTestSupport.h"
#include "views/archive/ArchiveTestSupport.h"
#include "views/archive/ArchiveLibraryContentModel.h"

using namespace vestari;
using namespace vestari::testing;
using Content = ArchiveLibraryContentModel;

namespace {

class ArchiveLibraryContentModelTest : public ::testing::Test, public ArchiveModelGround {
protected:
    // Builds the model from the current inputs; the returned object is also the one behind model,
    // so a test can use either.
    CuratedArchiveModel& make() { return makeModel(); }
};

} // namespace

// Loading wins only while no game has been merged, even with a search typed. Once a local item
// exists the filters decide: "Contra" under the search "nothing" gives the empty state although
// the catalog is still loading.
TEST_F(ArchiveLibraryContentModelTest, TheResultAreaIsTheFirstCaseThatApplies) {
    struct Case {
        const char* name;
        bool loading;
        bool withLocalItem;
        std::string search;
        std::optional<std::string> platform;
        ArchiveLayout layout;
        Content::Result result;
        std::string emptyTitle;
    };
    // The empty title depends on the search text: two blanks over an empty list count as a search
    // that matched nothing, while the snes platform, which hides the one NES game, keeps the title
    // for a list with nothing to show.
    const Case cases[] = {
        {"loading, nothing merged", true, false, "", std::nullopt, ArchiveLayout::grid, Content::Result::loading, ""},
        {"loading with a search still loads", true, false, "zelda", std::nullopt, ArchiveLayout::grid,
         Content::Result::loading, ""},
        {"loading with one local item shows it", true, true, "", std::nullopt, ArchiveLayout::grid,
         Content::Result::grid, ""},
        {"loading, the local item filtered away", true, true, "nothing", std::nullopt, ArchiveLayout::grid,
         Content::Result::empty, "没有匹配的游戏"},
        {"nothing at all", false, false, "", std::nullopt, ArchiveLayout::grid, Content::Result::empty, "没有可显示的游戏"},
        {"blanks are a search", false, true, "   ", std::nullopt, ArchiveLayout::grid, Content::Result::grid, ""},
        {"blanks over an empty list", false, false, "  ", std::nullopt, ArchiveLayout::grid, Content::Result::empty,
         "没有匹配的游戏"},
        {"a platform without games", false, true, "", std::string("snes"), ArchiveLayout::grid,
         Content::Result::empty, "没有可显示的游戏"},
        {"list layout", false, true, "", std::nullopt, ArchiveLayout::list, Content::Result::list, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from blank inputs keeps one case's local item out of the next.
        inputs = {};
        inputs.isLoadingCatalog = c.loading;
        if (c.withLocalItem) inputs.localItems = {library_item("Contra", ConsoleKind::nes)};
        search = c.search;
        platform = c.platform;
        make().setLayout(c.layout);
        const Content content = Content::make(*model);
        EXPECT_EQ(content.result, c.result);
        EXPECT_EQ(content.emptyState.title, c.emptyTitle);
        if (c.result == Content::Result::grid || c.result == Content::Result::list) {
            EXPECT_EQ(content.games.size(), 1u);
        }
    }
}

// One press clears both filters and asks for a single refresh, which is why calls holds one entry
// afterwards.
TEST_F(ArchiveLibraryContentModelTest, TheEmptyStatesButtonsFollowTheUntrimmedSearch) {
    search = " ";
    platform = "nes";
    make();
    Content content = Content::make(*model);
    ASSERT_EQ(content.result, Content::Result::empty);
    EXPECT_EQ(content.emptyState.systemImage, "magnifyingglass");
    EXPECT_EQ(content.emptyState.actionTitle, "清除筛选");
    content.emptyState.action();
    EXPECT_EQ(search, "");
    EXPECT_EQ(platform, std::nullopt);
    EXPECT_EQ(calls, (std::vector<std::string>{"refresh"}));

    // The cleared filters are visible through the same model, so the second description turns to
    // the connect button.
    content = Content::make(*model);
    EXPECT_EQ(content.emptyState.title, "没有可显示的游戏");
    EXPECT_EQ(content.emptyState.actionTitle, "连接 Bramblecast");
    content.emptyState.action();
    EXPECT_EQ(calls, (std::vector<std::string>{"refresh", "connection"}));
}

// The error alone decides the callout: recovery without an error shows none. Loading disables
// retry, syncing does not.
TEST_F(ArchiveLibraryContentModelTest, TheCalloutShowsWithAnErrorItsPrivacyButtonWithRecoveryAndRetryHeldOnlyByLoading) {
    struct Case {
        const char* name;
        std::optional<std::string> error;
        bool recovery, loading, syncing;
        bool callout, privacy, retry;
    };
    const Case cases[] = {
        {"no error", std::nullopt, true, false, false, false, true, true},
        {"error", std::string("连接超时"), false, false, false, true, false, true},
        {"error needing recovery", std::string("本地网络被拒绝"), true, false, false, true, true, true},
        {"error while loading", std::string("连接超时"), false, true, false, true, false, false},
        {"error while syncing", std::string("连接超时"), false, false, true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inputs = {};
        inputs.catalogError = c.error;
        inputs.needsLocalNetworkRecovery = c.recovery;
        inputs.isLoadingCatalog = c.loading;
        inputs.isSyncing = c.syncing;
        const Content content = Content::make(make());
        EXPECT_EQ(content.showsCallout, c.callout);
        EXPECT_EQ(content.calloutMessage, c.error.value_or(""));
        // Without a callout its buttons are not on screen, so their flags are compared only when
        // it shows.
        if (c.callout) {
            EXPECT_EQ(content.showsPrivacyButton, c.privacy);
            EXPECT_EQ(content.isRetryEnabled, c.retry);
        }
    }
}

TEST_F(ArchiveLibraryContentModelTest, TheLoadingTextCountsLoadedOfTotalWithZeroWithoutATotal) {
    struct Case {
        std::int64_t loaded;
        std::optional<std::int64_t> total;
        const char* text;
    };
    // The loaded count is kept when the total is unknown: 7 with no total reads 7/0.
    const Case cases[] = {{0, std::nullopt, "正在载入游戏库 0/0"}, {40, 120, "正在载入游戏库 40/120"}, {7, std::nullopt, "正在载入游戏库 7/0"}};
    for (const Case& c : cases) {
        inputs = {};
        inputs.isLoadingCatalog = true;
        inputs.catalogLoadedCount = c.loaded;
        inputs.catalogTotalCount = c.total;
        EXPECT_EQ(Content::make(make()).loadingText, c.text);
    }
}

TEST_F(ArchiveLibraryContentModelTest, TheStripShowsTheThreeNewestPlayedOnlyWithoutSearchOrPlatform) {
    // Play times run from 1,000 to 5,000, so the newest three are items 4, 3 and 2, the reverse of
    // the order they are added in. "Never" has no play time and must stay out.
    for (int i = 0; i < 5; ++i)
        inputs.localItems.push_back(library_item("Played " + std::to_string(i), ConsoleKind::nes, std::nullopt, i,
                                                 1'000.0 * (i + 1)));
    inputs.localItems.push_back(library_item("Never", ConsoleKind::nes));
    make();
    Content content = Content::make(*model);
    ASSERT_TRUE(content.showsStrip);
    std::vector<std::string> titles;
    for (const auto& item : content.stripItems) titles.push_back(item.game.title());
    EXPECT_EQ(titles, (std::vector<std::string>{"Played 4", "Played 3", "Played 2"}));
    // rfind with position 0 tests for a prefix, so only the platform title and separator are fixed
    // here, not what follows.
    EXPECT_EQ(content.stripItems[0].detail.rfind(content.stripItems[0].game.platformTitle() + " · ", 0), 0u)
        << content.stripItems[0].detail;

    search = " ";
    EXPECT_FALSE(Content::make(*model).showsStrip);
    search.clear();
    platform = "nes";
    EXPECT_FALSE(Content::make(*model).showsStrip);
    platform.reset();
    inputs.localItems = {library_item("Never", ConsoleKind::nes)};
    EXPECT_FALSE(Content::make(make()).showsStrip);
}

TEST_F(ArchiveLibraryContentModelTest, TheFilterBarOffersAllThenEachFacetWithTheCurrentOneMarked) {
    inputs.facets = BramblecastGameFacets{};
    inputs.facets->platforms = {platform_facet("nes", "FC / NES"), platform_facet("snes", std::nullopt)};
    make();
    using Button = Content::FilterButton;
    // The snes facet has no title of its own, so the expected text comes from displayTitle()
    // rather than a literal.
    const std::string snesTitle = inputs.facets->platforms[1].displayTitle();
    EXPECT_EQ(Content::make(*model).filters,
              (std::vector<Button>{{"全部", std::nullopt, true}, {"FC / NES", "nes", false}, {snesTitle, "snes", false}}));
    model->choosePlatform(std::string("snes"));
    EXPECT_EQ(Content::make(*model).filters,
              (std::vector<Button>{{"全部", std::nullopt, false}, {"FC / NES", "nes", false}, {snesTitle, "snes", true}}));
    // A key no facet carries leaves every button off.
    platform = "gba";
    // The 全部 button is off as well, since it stands for no platform and one is set.
    for (const Button& button : Content::make(*model).filters) EXPECT_FALSE(button.isCurrent) << button.title;

    inputs.facets.reset();
    platform.reset();
    EXPECT_EQ(Content::make(make()).filters, (std::vector<Button>{{"全部", std::nullopt, true}}));
}
