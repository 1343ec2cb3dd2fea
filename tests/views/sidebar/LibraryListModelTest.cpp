/*
 * Checks how a ROM library is split into sections, sorted, searched and shown as rows. The first
 * tests call the static rules of LibraryListModel on a twelve-item sample library and need no
 * stores. The fixture tests drive a live model over a real store, a shared view state and a
 * recording session, then read back its list state, row state and launches. The last two tests
 * compare model.content(), which works from kept data, with what the store holds after renames,
 * replacements and starring. Sample items are picked by index, so the order in twelveItemLibrary()
 * matters throughout.
 */
#include <gtest/gtest.h>

#include "app/LaunchTestSupport.h"
#include "library/store/ROMLibraryStore.h"
#include "saves/BatterySaveStore.h"
#include "saves/SaveStateStore.h"
#include "support/TestSupport.h"
#include "views/sidebar/LibraryBadgeModel.h"
#include "views/sidebar/LibraryListModel.h"
#include "views/sidebar/SidebarTestSupport.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// Keeps the order of the sections, so comparing the result checks their sequence as well as which
// ones exist.
std::vector<std::string> sectionIDs(const std::vector<ROMLibrarySection>& sections) {
    std::vector<std::string> ids;
    for (const auto& s : sections) ids.push_back(s.id);
    return ids;
}

TEST(LibraryListModelRules, SectionsFollowThePlatformThenFamilyOrderAndListModel3Games) {
    const auto library = twelveItemLibrary();
    const auto sections = LibraryListModel::sections(library, "");
    EXPECT_EQ(sectionIDs(sections),
              (std::vector<std::string>{"console-nes", "console-32x", "console-gba", "console-ngc", "console-model3",
                                        "arcade-cps2", "arcade-naomi2", "arcade-psikyo"}));
    std::size_t listed = 0;
    for (const auto& s : sections) listed += s.items.size();
    EXPECT_EQ(listed, library.size()); // every item in exactly one section

    // The indices used from here on rest on the id order checked above: 4 is console-model3 and 5
    // is arcade-cps2. A console section leaves arcadeSystem empty, while an arcade section sets
    // both console and arcadeSystem.
    const auto& model3 = sections[4];
    EXPECT_EQ(model3.title, "Model 3");
    EXPECT_EQ(model3.badge, "Model 3");
    EXPECT_EQ(model3.console, ConsoleKind::model3);
    EXPECT_FALSE(model3.arcadeSystem);
    const auto& cps2 = sections[5];
    EXPECT_EQ(cps2.title, "CPS2");
    EXPECT_EQ(cps2.console, ConsoleKind::cps);
    EXPECT_EQ(cps2.arcadeSystem, ArcadeSystemKind::cps2);
    EXPECT_EQ(sections[1].title, "SEGA 32X");
    EXPECT_EQ(sections[3].title, "Nintendo GameCube");
}

TEST(LibraryListModelRules, OrdersFavouritesFirstThenTitlesWithNumbersStably) {
    const auto nes = LibraryListModel::sections(twelveItemLibrary(), "")[0];
    // "alpha" and "Alpha" compare equal and keep their index order; Game 2 comes before Game 10.
    EXPECT_EQ(titles(nes.items), (std::vector<std::string>{"Zelda", "alpha", "Alpha", "Game 2", "Game 10"}));
    EXPECT_EQ(nes.items[1].fileName, "alpha-first.nes");
    // Digit runs compare as numbers and case is ignored: 9 is below 10 here, although the
    // character '9' sorts after '1'.
    EXPECT_LT(LibraryListModel::compareTitles("Disk 9", "disk 10"), 0);
    // The second literal is "e" followed by the UTF-8 bytes of the combining acute accent. It is
    // split in two because a hex escape takes as many hex digits as follow, and the "c" of "clair"
    // would otherwise be read as part of \x81.
    EXPECT_EQ(LibraryListModel::compareTitles("ÉCLAIR", "\x65\xCC\x81" "clair"), 0); // composed or not, any case
}

TEST(LibraryListModelRules, SearchMatchesEveryWordInAnyFieldAndCountsVisibleOverTotal) {
    const auto library = twelveItemLibrary();
    // Expected titles are in library order, not section order: "game NES" gives Game 10 before
    // Game 2 here, while a section would put Game 2 first. The count reads "visible/total" once
    // the query holds a word, and only the total when it is empty or blank.
    struct Case {
        std::string query;
        std::vector<std::string> titles; // library order
        std::string count;
    };
    const std::vector<Case> cases = {
        {"ngc", {"Metroid Prime"}, "1/12"},
        {"32x", {"Knuckles Chaotix"}, "1/12"},
        {"   ", titles(library), "12"},
        {"", titles(library), "12"},
        {"game   NES", {"Game 10", "Game 2"}, "2/12"},
        {"nes game", {"Game 10", "Game 2"}, "2/12"},
        {"CPS2", {"Street Fighter Alpha 3"}, "1/12"},  // the inferred family's name
        {"initdv3j", {"Initial D Ver.3"}, "1/12"},     // the file name
        {"zelda arcade", {"Zelda"}, "1/12"},           // non-arcade platforms end in "Arcade"
        {"alpha arcade", {"alpha", "Alpha"}, "2/12"},  // the CPS2 game's title holds alpha, but not "arcade"
        {"élan", {}, "0/12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto visible = LibraryListModel::visibleItems(library, c.query);
        EXPECT_EQ(titles(visible), c.titles);
        EXPECT_EQ(LibraryListModel::countText(visible.size(), library.size(), c.query), c.count);
    }
    // Case folds but accents count: "élan" finds "Élan Vital" and does not find "Elan Vital".
    EXPECT_TRUE(LibraryListModel::visibleItems({libraryItem("Élan Vital", ConsoleKind::nes, "e.nes")}, "élan").size() == 1);
    EXPECT_TRUE(LibraryListModel::visibleItems({libraryItem("Elan Vital", ConsoleKind::nes, "e.nes")}, "élan").empty());
}

// Members are built in the order declared, and that order matters. The home directory must exist
// before batteries takes a path from it, the environment variable is set before store is
// constructed, and model comes last because it is handed the other members. Destruction runs in
// reverse, so model goes first.
class LibraryListModelTest : public ::testing::Test {
protected:
    ScopedHome home;
    TempDir root;
    ScopedEnv storage{"VESTARI_APP_SUPPORT_DIRECTORY", root.path().string()};
    ROMLibraryStore store;
    LibraryViewState state;
    RecordingSessionControls session;
    BatterySaveStore batteries = BatterySaveStore::at(home.path() / ".local/share/Vestari");
    SaveStateStore states;
    // Filled by the model's launch callback with each launched title and its authorised flag, so a
    // test can also show that a tap launched nothing.
    std::vector<std::pair<std::string, bool>> launches;
    LibraryListModel model{state, store, session,
                           [this](const ROMItem& item, bool authorised) { launches.emplace_back(item.title, authorised); },
                           &batteries, &states};
};

TEST_F(LibraryListModelTest, ListStatesAndCollapsedSectionsSurviveSearching) {
    EXPECT_EQ(model.listState(), LibraryListModel::ListState::emptyLibrary);
    EXPECT_EQ(model.localROMLibraryCountText(), "0");
    store.setItems(twelveItemLibrary());
    EXPECT_EQ(model.listState(), LibraryListModel::ListState::sections);

    // Collapsing is remembered by section id, apart from the search text. The section must still
    // be collapsed after a search with no matches, a blank search and a cleared one.
    model.setSectionExpanded("console-gba", false);
    EXPECT_FALSE(model.isSectionExpanded("console-gba"));
    model.setSearchText("zzz");
    EXPECT_EQ(model.listState(), LibraryListModel::ListState::noMatches);
    // Blanks count as text for the clear button but not as a search for the count, which reads
    // "12" and not "12/12".
    model.setSearchText("  ");
    EXPECT_TRUE(model.showsSearchClearButton());
    EXPECT_EQ(model.localROMLibraryCountText(), "12");
    model.setSearchText("");
    EXPECT_FALSE(model.showsSearchClearButton());
    EXPECT_FALSE(model.isSectionExpanded("console-gba"));
    EXPECT_TRUE(model.isSectionExpanded("console-nes"));
    model.setSectionExpanded("console-gba", true);
    EXPECT_TRUE(model.isSectionExpanded("console-gba"));
}

TEST_F(LibraryListModelTest, RowTapsLaunchOrMarkAndLoadingDisablesRowsOutsideManagement) {
    const auto library = twelveItemLibrary();
    store.setItems(library);
    state.isLibraryPanelPresented = true;
    // Outside management a tap launches the game, with authorised false, and closes the panel.
    model.handleLibraryRowTap(library[0]);
    EXPECT_EQ(launches, (std::vector<std::pair<std::string, bool>>{{"Game 10", false}}));
    EXPECT_FALSE(state.isLibraryPanelPresented);

    // Loading blocks rows only while a tap would launch something. In management a tap merely
    // marks, so the rows stay enabled.
    session.loading = true;
    EXPECT_FALSE(model.isRowEnabled());
    state.isManagingLibrary = true;
    EXPECT_TRUE(model.isRowEnabled());
    model.handleLibraryRowTap(library[1]);
    model.handleLibraryRowTap(library[2]);
    // The second tap on library[1] takes its mark away again, which leaves library[2] alone in the
    // set. The launch count stays at 1 from the tap made before management began.
    model.handleLibraryRowTap(library[1]);
    EXPECT_EQ(state.selectedLibraryItemIDs, std::set<UUID>{library[2].id});
    EXPECT_EQ(launches.size(), 1u);
}

TEST_F(LibraryListModelTest, RowStateShowsSelectionMarksAndSaveFiles) {
    const auto library = twelveItemLibrary();
    store.setItems(library);
    // The files go where the stores themselves say they belong, so the test does not depend on the
    // directory layout. The model was given these same two store objects.
    write_file(batteries.saveURL(library[0]), std::string("sram"));
    write_file(states.saveURL(library[1], 0), std::string("state"));
    write_file(states.saveURL(library[2], 1), std::string("slot one only"));
    // Selection and marking are separate: isSelected follows the session's current game,
    // isMarkedForBatchAction follows the marked ids in the view state.
    session.selected = library[1];
    state.selectedLibraryItemIDs = {library[2].id};
    model.setCoverAccessToken("tok");

    const auto first = model.rowState(library[0]);
    EXPECT_TRUE(first.hasBatterySave);
    EXPECT_FALSE(first.hasSaveState);
    EXPECT_FALSE(first.isSelected);
    EXPECT_EQ(first.coverAccessToken, "tok");
    const auto second = model.rowState(library[1]);
    EXPECT_TRUE(second.isSelected);
    EXPECT_TRUE(second.hasSaveState);
    EXPECT_FALSE(second.hasBatterySave);
    const auto third = model.rowState(library[2]);
    EXPECT_TRUE(third.isMarkedForBatchAction);
    EXPECT_FALSE(third.hasSaveState); // only slot 0 counts
}

} // namespace

namespace {
// The content keeps folded texts between keystrokes: a renamed, removed or added game must still be found by
// what it is called now, and ordered by it.
TEST_F(LibraryListModelTest, ContentFollowsGamesRenamedOrReplacedBetweenSearches) {
    // Section items are pointers to ROMItem, so the titles are copied out before the next search
    // or setItems call can change what lies behind them.
    const auto titlesIn = [&](const std::string& search) {
        model.setSearchText(search);
        std::vector<std::string> shown;
        for (const auto& section : model.content().sections)
            for (const ROMItem* item : section.items) shown.push_back(item->title);
        return shown;
    };
    auto library = twelveItemLibrary();
    store.setItems(library);
    EXPECT_EQ(titlesIn("zelda"), std::vector<std::string>{"Zelda"});
    EXPECT_EQ(titlesIn("game"), (std::vector<std::string>{"Game 2", "Game 10"}));

    // Index 7 is Zelda and index 3 is Game 2. Both keep their id, so the model sees known games
    // under new names, and text kept for the old names must no longer match.
    library[7].title = "Link";
    library[7].fileName = "link.nes";
    library[3].title = "Achtung";
    library[3].fileName = "achtung.nes";
    store.setItems(library);
    EXPECT_TRUE(titlesIn("zelda").empty());
    EXPECT_EQ(titlesIn("link"), std::vector<std::string>{"Link"});
    EXPECT_EQ(titlesIn("game"), std::vector<std::string>{"Game 10"});
    // Achtung now sorts before the two alphas in the NES section.
    EXPECT_EQ(titlesIn("nes").at(1), "Achtung");

    // Index 9 is "Alpha". Everything else leaves the library, and a new game takes over the word
    // "zelda".
    store.setItems({library[9], libraryItem("Zelda II", ConsoleKind::nes, "zelda2.nes")});
    EXPECT_EQ(titlesIn("zelda"), std::vector<std::string>{"Zelda II"});
    EXPECT_EQ(titlesIn(""), (std::vector<std::string>{"Alpha", "Zelda II"}));
}
} // namespace

namespace {
// A redraw reads an index of the library made once per change of the store: it must list what the rules list,
// in their order, and follow a game starred or unstarred in place.
TEST_F(LibraryListModelTest, ContentListsWhatTheRulesListAndFollowsAStarredGame) {
    // A plain form that both routes can be turned into; the defaulted comparison covers ids,
    // titles and subtitles, including their order.
    struct Shown {
        std::vector<std::string> ids;
        std::vector<std::vector<std::string>> titles;
        std::vector<std::string> subtitles;
        bool operator==(const Shown&) const = default;
    };
    const auto fromContent = [&] {
        Shown shown;
        for (const auto& section : model.content().sections) {
            shown.ids.push_back(section.section.id);
            std::vector<std::string> titles;
            for (const ROMItem* item : section.items) titles.push_back(item->title);
            shown.titles.push_back(titles);
            shown.subtitles.push_back(section.subtitle);
        }
        return shown;
    };
    // Works the sections out afresh from the store's items on each call, so it serves as the
    // reference for whatever content() has kept.
    const auto fromRules = [&](const std::string& search) {
        Shown shown;
        for (const auto& section : LibraryListModel::sections(store.items(), search)) {
            shown.ids.push_back(section.id);
            shown.titles.push_back(titles(section.items));
            shown.subtitles.push_back(library_badges::sectionSubtitle(section));
        }
        return shown;
    };
    store.setItems(twelveItemLibrary());
    const auto expectSame = [&] {
        // Covers no search, blanks, a single letter, two words, the "Arcade" ending, a family
        // name, upper case and a query without matches.
        for (const std::string search : {"", "   ", "a", "game nes", "arcade", "cps2", "ALPHA", "zzz"}) {
            model.setSearchText(search);
            EXPECT_EQ(fromContent(), fromRules(search)) << "search \"" << search << "\"";
        }
    };
    expectSame();

    // "Game 10" starred in place comes first in its section; unstarred it goes back after "Game 2".
    const ROMItem game10 = store.items()[0];
    ASSERT_EQ(game10.title, "Game 10");
    store.setFavorite(true, game10);
    model.setSearchText("game");
    EXPECT_EQ(fromContent().titles, (std::vector<std::vector<std::string>>{{"Game 10", "Game 2"}}));
    expectSame();
    store.setFavorite(false, game10);
    // The search has to be set again because expectSame leaves its last query, "zzz", in the
    // model.
    model.setSearchText("game");
    EXPECT_EQ(fromContent().titles, (std::vector<std::vector<std::string>>{{"Game 2", "Game 10"}}));
    expectSame();
}
} // namespace
