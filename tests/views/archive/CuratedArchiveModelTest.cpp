/*
 * Drives the archive browser's model without a window. A typical test fills the inputs, makes a
 * model, acts through its methods, the two bound filter values or posted notifications, and then
 * checks the view state, the derived lists and the calls the recorder took down. Appearing queues
 * a start-up task and lets commands reach the model; the hand-run main loop decides when that task
 * runs, so a test can look at the model before and after it. New inputs go in through setInputs,
 * which also repairs the selection when the list of ids has changed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>
#include <map>

#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "views/archive/ArchiveTestSupport.h"
#include "views/archive/CuratedArchiveModel.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

using Recorder = ArchiveCallRecorder;

// The base supplies the main loop, notification centre and defaults that the model is built on;
// being a base, it is constructed before the members here and destroyed after them.
class ArchiveModel : public ::testing::Test, protected ArchiveModelWorld {
protected:
    Recorder recorder;
    // The model gets the addresses of this and of search. Writing to either changes the filter
    // with no setInputs call, and the model writes back through them when it chooses a platform or
    // clears the filters. Both are declared before the model and so outlive it.
    std::optional<std::string> platform;
    std::string search;
    CuratedArchiveInputs inputs;
    std::unique_ptr<CuratedArchiveModel> model;

    CuratedArchiveModel& make() {
        // Replaces the previous model, so a reference from an earlier call must not be used again.
        // The last argument hands the model a constant time, which keeps results independent of
        // the day the tests run.
        model = std::make_unique<CuratedArchiveModel>(inputs, CuratedArchiveBindings{&platform, &search},
                                                         recorder.callbacks(), defaults, loop, center,
                                                         [] { return Date::fromUnix(1'700'000'000); });
        return *model;
    }
    // Comes on screen and lets the start-up task run.
    CuratedArchiveModel& shown() {
        make().appear();
        loop.runPending();
        return *model;
    }
    void post(std::string_view name) {
        // Runs the loop as well, so a reaction that was queued rather than immediate has taken
        // effect when this returns.
        center.post(name);
        loop.runPending();
    }
};

} // namespace

// ---- Start-up task and selection upkeep -------------------------------------------------------------------

TEST_F(ArchiveModel, StartUpRefreshesOnlyAnEmptyIdleCatalogueWithAnAddress) {
    struct Case {
        const char* name;
        std::string serverURL;
        bool loading;
        bool hasGame;
        std::size_t refreshes;
    };
    const std::vector<Case> cases = {
        {"address, empty, idle", "http://server.test", false, false, 1},
        {"no address", "", false, false, 0},
        {"loading", "http://server.test", true, false, 0},
        {"catalogue present", "http://server.test", false, true, 0},
    };
    for (const auto& c : cases) {
        recorder.calls.clear();
        inputs = {};
        inputs.serverURL = c.serverURL;
        inputs.isLoadingCatalog = c.loading;
        if (c.hasGame) inputs.catalogGames = {catalog_game("1", "One")};
        make().appear();
        EXPECT_EQ(recorder.count("refresh"), 0u) << c.name << ": the task runs on the main loop, not at once";
        loop.runPending();
        loop.runPending();
        EXPECT_EQ(recorder.count("refresh"), c.refreshes) << c.name;
        model->disappear();
    }
}

TEST_F(ArchiveModel, TheStartUpTaskIsCancelledWhenTheBrowserLeavesFirst) {
    inputs.serverURL = "http://server.test";
    // With an address and a local item, the task would both refresh and select, so its absence
    // shows in two places.
    inputs.localItems = {library_item("Local")};
    make().appear();
    model->disappear();
    loop.runPending();
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_FALSE(model->state().selectedGameID);
    // Put back, it starts afresh and runs its task once.
    model->appear();
    loop.runPending();
    // A local item does not stop the refresh: the check looks at the catalogue, which is empty
    // here.
    EXPECT_EQ(recorder.count("refresh"), 1u);
    EXPECT_EQ(model->state().selectedGameID, "local:" + inputs.localItems[0].id.text());
}

TEST_F(ArchiveModel, TheFirstCataloguePageSelectsTheFirstFilteredEntry) {
    auto& m = shown();
    EXPECT_FALSE(m.state().selectedGameID);
    CuratedArchiveInputs page = inputs;
    page.catalogGames = {catalog_game("5", "Five"), catalog_game("6", "Six")};
    // The id list goes from empty to 5 and 6, and the selection follows inside setInputs, with no
    // run of the loop.
    m.setInputs(page);
    EXPECT_EQ(m.state().selectedGameID, "remote:5");
}

TEST_F(ArchiveModel, UpkeepRunsOnAChangedIdListNotOnAppearingNorOnSameIds) {
    inputs.catalogGames = {catalog_game("1", "One"), catalog_game("2", "Two")};
    auto& m = make();
    m.appear();
    // Appearing alone selects nothing until the start-up task runs.
    EXPECT_FALSE(m.state().selectedGameID);
    loop.runPending();
    ASSERT_EQ(m.state().selectedGameID, "remote:1");

    // A vanished selection with unchanged ids is left alone (the upkeep watches the id list only).
    m.selectGame(ArchiveGame{catalog_game("99", "Gone"), std::nullopt, 0, std::nullopt});
    CuratedArchiveInputs same = inputs;
    // Hands over different inputs whose ids are the same as before, so a selection missing from
    // the list is not repaired.
    same.isSyncing = true;
    m.setInputs(same);
    EXPECT_EQ(m.state().selectedGameID, "remote:99");

    // A changed id list repairs it.
    CuratedArchiveInputs changed = inputs;
    changed.catalogGames = {catalog_game("2", "Two"), catalog_game("3", "Three")};
    m.setInputs(changed);
    EXPECT_EQ(m.state().selectedGameID, "remote:2");
    // A selection that still exists stays, also when the list changes again.
    m.selectGame(m.archiveGames()[1]);
    // Grows the list to ids 2, 3 and 4. Entry 3 still exists, so it stays selected although it is
    // not the first.
    changed.catalogGames.push_back(catalog_game("4", "Four"));
    m.setInputs(changed);
    EXPECT_EQ(m.state().selectedGameID, "remote:3");
}

TEST_F(ArchiveModel, AVanishedSelectionFallsBackToTheFilteredThenTheMergedList) {
    // Kept as its own copy, so it can be selected again after it has left the inputs.
    const ROMItem doomed = library_item("Doomed", ConsoleKind::snes);
    inputs.catalogGames = {catalog_game("1", "Nes game", "nes")};
    inputs.localItems = {doomed, library_item("Snes game", ConsoleKind::snes)};
    auto& m = shown();
    m.selectGame(ArchiveGame::local(doomed));
    platform = "snes";
    CuratedArchiveInputs next = inputs;
    // Leaves one snes item. The merged list would begin with remote:1, so getting the local id
    // proves that the filtered list is tried first.
    next.localItems.erase(next.localItems.begin());
    m.setInputs(next);
    EXPECT_EQ(m.state().selectedGameID, "local:" + next.localItems[0].id.text()); // first of the filtered list

    platform = "gba"; // matches nothing: the first merged entry
    m.selectGame(ArchiveGame::local(doomed));
    // Selecting alone repairs nothing; adding an item changes the id list and thereby sets off the
    // upkeep.
    next.localItems.push_back(library_item("Another"));
    m.setInputs(next);
    EXPECT_EQ(m.state().selectedGameID, "remote:1");

    next.catalogGames.clear();
    next.localItems.clear();
    m.setInputs(next);
    EXPECT_FALSE(m.state().selectedGameID);
}

TEST_F(ArchiveModel, ASelectedServerGameKeepsItsIdOnceDownloaded) {
    inputs.catalogGames = {catalog_game("8", "Eight"), catalog_game("9", "Nine")};
    auto& m = shown();
    m.selectGame(m.archiveGames()[1]);
    CuratedArchiveInputs downloaded = inputs;
    // The 9 ties the item to the server game, and the merged entry keeps the server's key. The ids
    // are unchanged, so the selection needs no repair, and the same key now finds an entry with a
    // local copy.
    downloaded.localItems = {library_item("Nine", ConsoleKind::nes, 9)};
    m.setInputs(downloaded);
    EXPECT_EQ(m.state().selectedGameID, "remote:9");
    ASSERT_TRUE(m.selectedGame());
    EXPECT_TRUE(m.selectedGame()->isCached());
}

// ---- Notifications ---------------------------------------------------------------------------------------

TEST_F(ArchiveModel, NotificationsChangeNothingWhileNoBrowserIsShown) {
    auto& m = make();
    // A starting section that each of the commands would leave, so one that got through would
    // show.
    m.selectSection(ArchiveSection::downloads);
    const auto before = m.state();
    for (auto name : {application_notifications::focusLibrarySearch, application_notifications::toggleLibraryInspector,
                      application_notifications::showLibrarySettings})
        post(name);
    EXPECT_EQ(m.state(), before);
    // Shown, then gone again: still nothing.
    m.appear();
    m.disappear();
    const auto after = m.state();
    post(application_notifications::showLibrarySettings);
    EXPECT_EQ(m.state(), after);
}

TEST_F(ArchiveModel, TheInspectorCommandJumpsToTheLibraryAndThenToggles) {
    auto& m = shown();
    for (auto section : {ArchiveSection::downloads, ArchiveSection::settings, ArchiveSection::runtimes}) {
        for (bool presented : {false, true}) {
            // The flag is set in the library first because setInspectorPresentation is ignored in
            // a section without an inspector.
            m.selectSection(ArchiveSection::library);
            m.setInspectorPresentation(presented);
            m.selectSection(section);
            EXPECT_FALSE(m.inspectorPresentation()) << "no inspector in this section";
            // The first command jumps and shows the inspector whatever the flag was. With
            // presented true, a plain toggle would have hidden it; the second command, sent from
            // the library, does toggle.
            post(application_notifications::toggleLibraryInspector);
            EXPECT_EQ(m.state().selectedSection, ArchiveSection::library);
            EXPECT_TRUE(m.state().isInspectorPresented);
            post(application_notifications::toggleLibraryInspector);
            EXPECT_FALSE(m.state().isInspectorPresented);
        }
    }
}

TEST_F(ArchiveModel, TheSearchCommandFocusesTheSearchInTheLibrary) {
    auto& m = shown();
    m.selectSection(ArchiveSection::downloads);
    post(application_notifications::focusLibrarySearch);
    EXPECT_EQ(m.state().selectedSection, ArchiveSection::library);
    EXPECT_TRUE(m.state().isSearchFocused);
}

TEST_F(ArchiveModel, TheSettingsCommandChangesOnlyTheSectionUnderAnOpenSheet) {
    inputs.catalogGames = {catalog_game("1", "One")};
    auto& m = shown();
    m.requestLaunch(m.archiveGames()[0]);
    // Copied with the launch sheet open, so comparing the whole state shows that the section is
    // the one thing that changed.
    auto expected = m.state();
    post(application_notifications::showLibrarySettings);
    expected.selectedSection = ArchiveSection::settings;
    EXPECT_EQ(m.state(), expected);
    EXPECT_TRUE(m.state().launchCandidate);
}

TEST_F(ArchiveModel, ABrowserPutBackStartsFromTheInitialState) {
    auto& m = shown();
    m.selectSection(ArchiveSection::runtimes);
    m.setSortOrder(ArchiveSortOrder::title);
    m.toggleInspector();
    m.disappear();
    // The inputs are empty, so there is nothing for a start-up task to select, and the state can
    // be compared with a default one at once.
    m.appear();
    EXPECT_EQ(m.state(), CuratedArchiveViewState{});
}

// ---- Filters ---------------------------------------------------------------------------------------------

TEST_F(ArchiveModel, PlatformAndSearchFilterTheMergedList) {
    BramblecastGameFacets facets;
    facets.platforms = {platform_facet("nes", "NES"), platform_facet("snes", "SNES")};
    inputs.facets = facets;
    inputs.catalogGames = {catalog_game("1", "Café Racer", "nes"), catalog_game("2", "BIG Snes", "snes", "sfc")};
    inputs.localItems = {library_item("Local Nes"), library_item("Local Snes", ConsoleKind::snes)};
    auto& m = make();
    struct Case {
        std::optional<std::string> platform;
        std::string search;
        std::vector<std::string> titles;
    };
    // In the starting order: library items first, then the server-only games in catalogue order.
    const std::vector<Case> cases = {
        {std::nullopt, "", {"Local Nes", "Local Snes", "Café Racer", "BIG Snes"}},
        {"snes", "", {"Local Snes", "BIG Snes"}},     // facet: server game by facet, local by platform key
        {"S.NES", "", {"Local Snes", "BIG Snes"}},    // no facet with that key: the key alone
        {std::nullopt, "  big  ", {"BIG Snes"}},       // trimmed, case folded
        {std::nullopt, "café", {"Café Racer"}},
        {std::nullopt, "cafe", {}},                    // accents are kept
        {std::nullopt, "   ", {"Local Nes", "Local Snes", "Café Racer", "BIG Snes"}},
        {"nes", "local", {"Local Nes"}},
    };
    for (const auto& c : cases) {
        // Both values reach the model through the bindings alone. One model serves all rows, so a
        // list kept from the row before would fail the next.
        platform = c.platform;
        search = c.search;
        EXPECT_EQ(titles_of(m.filteredGames()), c.titles) << c.platform.value_or("-") << "/" << c.search;
    }
}

// The model keeps its lists between reads; every change they derive from must show in the next read, as a
// list made afresh from the same inputs gives it.
TEST_F(ArchiveModel, KeptListsFollowEveryChangeOfTheirInputs) {
    ROMItem renamed = library_item("Zelda", ConsoleKind::nes, std::nullopt, 30, 5);
    inputs.catalogGames = {catalog_game("1", "Alpha", "nes"), catalog_game("2", "Beta", "snes", "sfc")};
    // Gamma carries server id 1 and merges with Alpha. Server id 7 matches no catalogue game, so
    // the last Delta stays an entry of its own. The two Deltas also tie when ordered by title.
    inputs.localItems = {library_item("Gamma", ConsoleKind::nes, 1, 10), renamed,
                         library_item("Delta", ConsoleKind::gba, std::nullopt, 20, 9),
                         library_item("Delta", ConsoleKind::nes, 7, 20, 1)};
    auto& m = shown();
    // What the owner handed last (the model keeps its items as shared records only).
    CuratedArchiveInputs current = inputs;
    const auto fresh = [&] {
        // A new model has no kept lists and must work everything out. It shares the bindings, but
        // the sort order belongs to the model's state and has to be copied over.
        CuratedArchiveModel other(current, CuratedArchiveBindings{&platform, &search}, {}, defaults, loop, center);
        other.setSortOrder(m.state().sortOrder);
        return std::tuple{ids_of(other.filteredGames()), ids_of(other.recentGames()), other.localBytes(),
                          other.downloadItems(), other.countText()};
    };
    const auto kept = [&] {
        return std::tuple{ids_of(m.filteredGames()), ids_of(m.recentGames()), m.localBytes(), m.downloadItems(),
                          m.countText()};
    };
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    // The steps build on each other and their order matters: the title order and the nes platform
    // are still in force while items are renamed, played and removed.
    const std::vector<Step> steps = {
        {"first read", [] {}},
        {"search through the binding", [&] { search = "delta"; }},
        {"search widened", [&] { search = "a"; }},
        {"platform through the binding", [&] { platform = "nes"; }},
        {"order by title", [&] { m.setSortOrder(ArchiveSortOrder::title); }},
        {"a renamed item", [&] {
             // Title and size change while every id stays the same, so comparing ids alone would
             // miss it. In title order the entry moves from behind Delta to before it, and the
             // size alters localBytes().
             current.localItems[1].title = "Alpha Two";
             current.localItems[1].fileSize = 4096;
             m.setInputs(current);
         }},
        {"a played item", [&] {
             current.localItems[2].lastPlayedAt = Date{50};
             m.setInputs(current);
         }},
        {"a removed catalogue game", [&] {
             // Takes away Alpha, the game with server id 1. Gamma was merged with it and now
             // becomes an entry under its own local key.
             current.catalogGames.erase(current.catalogGames.begin());
             m.setInputs(current);
         }},
        {"filters cleared, order by play", [&] {
             search.clear();
             platform.reset();
             m.setSortOrder(ArchiveSortOrder::lastPlayed);
         }},
        {"an item added in front", [&] {
             current.localItems.insert(current.localItems.begin(), library_item("Epsilon", ConsoleKind::nes, 2, 40, 60));
             m.setInputs(current);
         }},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(kept(), fresh()) << step.what;
    }
    // The selection is looked up in the list of the moment.
    m.selectGame(m.archiveGames().back());
    const std::string id = m.archiveGames().back().id();
    ASSERT_TRUE(m.selectedGame());
    // Catalogue games come first in archiveGames() and local-only items after them, so this
    // removes the very entry selected above. Either no selection or another entry is accepted; the
    // old one must not be returned.
    current.localItems.pop_back();
    m.setInputs(current);
    EXPECT_TRUE(!m.selectedGame() || m.selectedGame()->id() != id);
}

TEST_F(ArchiveModel, TheStripNeedsAnEmptyUntrimmedSearchAndNoPlatform) {
    inputs.localItems = {library_item("Played", ConsoleKind::nes, std::nullopt, 0, 50)};
    auto& m = make();
    EXPECT_TRUE(m.showsContinuePlayingStrip());
    // A single space filters nothing out of the list, yet it hides the strip, because the strip
    // looks at the text before trimming.
    search = " ";
    EXPECT_FALSE(m.showsContinuePlayingStrip());
    search = "";
    platform = "nes";
    EXPECT_FALSE(m.showsContinuePlayingStrip());
    // With the search already empty and the platform reset below, the missing play date is the one
    // reason left for hiding the strip.
    inputs.localItems[0].lastPlayedAt.reset();
    platform.reset();
    m.setInputs(inputs);
    EXPECT_FALSE(m.showsContinuePlayingStrip());
}

TEST_F(ArchiveModel, ThePlatformButtonOnTheCurrentKeyDoesNothing) {
    inputs.catalogGames = {catalog_game("1", "One")};
    auto& m = shown();
    ASSERT_TRUE(m.state().selectedGameID);
    m.choosePlatform(std::nullopt); // "全部" while no platform is chosen
    EXPECT_EQ(recorder.count("refresh"), 0u);
    EXPECT_TRUE(m.state().selectedGameID);

    m.choosePlatform(std::string("nes"));
    EXPECT_EQ(platform, "nes");
    EXPECT_FALSE(m.state().selectedGameID);
    EXPECT_EQ(recorder.count("refresh"), 1u);
    // Selects again, since a selection already empty could not show that the repeated choice
    // leaves it alone.
    m.selectGame(m.archiveGames()[0]);
    m.choosePlatform(std::string("nes"));
    EXPECT_EQ(recorder.count("refresh"), 1u);
    EXPECT_TRUE(m.state().selectedGameID);
}

TEST_F(ArchiveModel, TheEmptyLibraryActionTestsTheUntrimmedSearch) {
    auto& m = make();
    auto empty = m.emptyLibraryState();
    EXPECT_EQ(empty.title, "没有可显示的游戏");
    EXPECT_EQ(empty.actionTitle, "连接 Bramblecast");
    empty.action();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"connection"}));

    recorder.calls.clear();
    search = "  ";
    // Both filters are set, so the one action has to clear each of them through its binding and
    // ask for a single refresh.
    platform = "snes";
    empty = m.emptyLibraryState();
    EXPECT_EQ(empty.title, "没有匹配的游戏");
    EXPECT_EQ(empty.actionTitle, "清除筛选");
    empty.action();
    EXPECT_EQ(search, "");
    EXPECT_FALSE(platform);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"refresh"}));
}

// ---- Launch and delete flows -----------------------------------------------------------------------------

TEST_F(ArchiveModel, LaunchPrefersTheLocalItemThenTheServerGame) {
    const ROMItem copy = library_item("Copy", ConsoleKind::nes, 1);
    inputs.catalogGames = {catalog_game("1", "Both"), catalog_game("2", "Remote only")};
    inputs.localItems = {copy};
    auto& m = shown();
    const auto games = m.archiveGames();
    struct Case {
        ArchiveGame game;
        std::vector<std::string> calls;
    };
    // The first entry holds both a server game and a local copy, and the copy wins. The
    // default-made entry holds neither: its sheet closes and nothing is called.
    const std::vector<Case> cases = {
        {games[0], {"loadLocal:Copy"}},
        {games[1], {"loadRemote:Remote only"}},
        {ArchiveGame(), {}},
    };
    for (const auto& c : cases) {
        recorder.calls.clear();
        m.requestLaunch(c.game);
        ASSERT_TRUE(m.state().launchCandidate);
        m.launchCheckLaunch();
        EXPECT_FALSE(m.state().launchCandidate) << c.game.id();
        EXPECT_EQ(recorder.calls, c.calls) << c.game.id();
    }
    m.requestLaunch(games[1]);
    m.launchCheckShowRuntimeHelp();
    EXPECT_FALSE(m.state().launchCandidate);
    EXPECT_EQ(m.state().selectedSection, ArchiveSection::runtimes);
    m.requestLaunch(games[1]);
    m.dismissLaunchCheck();
    EXPECT_FALSE(m.state().launchCandidate);
}

TEST_F(ArchiveModel, DeletionCallsOnlyForALocalItemAndEveryCloseClearsTheEntry) {
    const ROMItem copy = library_item("Copy", ConsoleKind::nes, 1);
    inputs.catalogGames = {catalog_game("1", "Server title"), catalog_game("2", "Remote only")};
    inputs.localItems = {copy};
    auto& m = shown();
    const auto games = m.archiveGames();

    m.requestDelete(games[0]);
    m.dismissDelete(); // "取消"
    EXPECT_FALSE(m.state().pendingDeleteGame);
    EXPECT_TRUE(recorder.calls.empty());

    m.requestDelete(games[1]);
    // The entry has no local item, so confirming closes the question without calling anything.
    m.confirmDelete();
    EXPECT_FALSE(m.state().pendingDeleteGame);
    EXPECT_TRUE(recorder.calls.empty());

    m.requestDelete(games[0]);
    m.confirmDelete();
    EXPECT_FALSE(m.state().pendingDeleteGame);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"delete:Copy"}));

    // The message names the entry by its server title, while the delete call above received the
    // item titled Copy. An entry without any title gets a placeholder name.
    EXPECT_EQ(CuratedArchiveModel::deleteMessage(games[0]),
              "将从这台电脑删除“Server title”的游戏文件和封面缓存。Bramblecast 服务器上的文件不会改变。");
    EXPECT_EQ(CuratedArchiveModel::deleteMessage(ArchiveGame()),
              "将从这台电脑删除“未命名游戏”的游戏文件和封面缓存。Bramblecast 服务器上的文件不会改变。");
}

// ---- Per-game commands -----------------------------------------------------------------------------------

TEST_F(ArchiveModel, TheContextMenuOffersLocalCommandsOnlyWithALocalItem) {
    ROMItem favourite = library_item("Fav", ConsoleKind::nes, 1);
    favourite.isFavorite = true;
    inputs.catalogGames = {catalog_game("1", "Server"), catalog_game("2", "Remote only")};
    inputs.localItems = {favourite, library_item("Plain")};
    auto& m = shown();
    const auto games = m.archiveGames();

    auto remote = m.contextMenu(games[1]);
    ASSERT_EQ(remote.size(), 1u);
    EXPECT_EQ(remote[0].title, "准备并启动");
    remote[0].action();
    EXPECT_EQ(m.state().launchCandidate->id(), games[1].id());

    struct Expected {
        // Refers into games, which outlives the table. Index 2 is Plain: the two server games come
        // first and Fav is merged into the first of them.
        const ArchiveGame& game;
        std::vector<std::string> titles;
        std::vector<std::string> calls;
    };
    for (const auto& e : std::vector<Expected>{
             {games[0], {"开始游戏", "手柄映射…", "取消收藏", "", "删除本地副本"}, {"mapping:Fav", "favorite:Fav"}},
             {games[2], {"开始游戏", "手柄映射…", "添加收藏", "", "删除本地副本"}, {"mapping:Plain", "favorite:Plain"}}}) {
        recorder.calls.clear();
        auto menu = m.contextMenu(e.game);
        std::vector<std::string> titles;
        for (const auto& item : menu) titles.push_back(item.title);
        EXPECT_EQ(titles, e.titles);
        EXPECT_TRUE(menu[3].isDivider);
        EXPECT_TRUE(menu[4].isDestructive);
        menu[1].action();
        menu[2].action();
        EXPECT_EQ(recorder.calls, e.calls);
        // This and the launch entry below set an entry in the state that still has to be
        // confirmed; mapping and favourite above go straight to their callbacks.
        menu[4].action();
        EXPECT_EQ(m.state().pendingDeleteGame->id(), e.game.id());
        menu[0].action();
        EXPECT_EQ(m.state().launchCandidate->id(), e.game.id());
    }
}

TEST_F(ArchiveModel, TheInspectorGivesEachActionOnlyWhereItApplies) {
    const ROMItem dos = library_item("Doom", ConsoleKind::dos);
    const ROMItem nes = library_item("Mario");
    inputs.catalogGames = {catalog_game("2", "Remote only")};
    inputs.localItems = {dos, nes};
    inputs.isLoadingCatalog = true;
    auto& m = shown();

    m.selectSection(ArchiveSection::library);
    auto none = m.inspector();
    // An id that is in no entry: the selection is looked up in the merged list, nothing is found
    // and the panel shows its empty state.
    m.selectGame(ArchiveGame{catalog_game("77", "gone"), std::nullopt, 0, std::nullopt});
    none = m.inspector();
    EXPECT_FALSE(none.game);
    EXPECT_EQ(none.emptyState.title, "选择一个游戏");
    EXPECT_EQ(none.emptyState.detail, "游戏状态和启动操作会显示在这里。");

    struct Case {
        ArchiveGame game;
        bool deletes, dos, mapping;
    };
    const auto games = m.archiveGames();
    // Entry 0 is on the server only and gets none of the three optional actions. Entry 1 is a DOS
    // item and gets all of them; entry 2 is a NES item and gets all but the DOS program choice.
    for (const auto& c : std::vector<Case>{{games[0], false, false, false}, {games[1], true, true, true},
                                           {games[2], true, false, true}}) {
        recorder.calls.clear();
        m.selectGame(c.game);
        auto panel = m.inspector();
        ASSERT_TRUE(panel.game);
        EXPECT_TRUE(panel.isBusy);
        EXPECT_TRUE(panel.onLaunch && panel.onToggleFavorite);
        EXPECT_EQ(static_cast<bool>(panel.onDeleteLocal), c.deletes) << c.game.title();
        EXPECT_EQ(static_cast<bool>(panel.onChangeDOSStartupProgram), c.dos) << c.game.title();
        EXPECT_EQ(static_cast<bool>(panel.onControllerMapping), c.mapping) << c.game.title();
        panel.onToggleFavorite();
        EXPECT_EQ(recorder.calls.size(), c.game.localItem ? 1u : 0u) << "the star does nothing without an item";
        if (panel.onDeleteLocal) {
            panel.onDeleteLocal();
            EXPECT_EQ(m.state().pendingDeleteGame->id(), c.game.id());
            EXPECT_EQ(recorder.count("delete:" + c.game.title()), 0u) << "only the confirmation deletes";
        }
        panel.onLaunch();
        EXPECT_EQ(m.state().launchCandidate->id(), c.game.id());
    }
    m.selectGame(games[1]);
    m.inspector().onChangeDOSStartupProgram();
    EXPECT_EQ(recorder.calls.back(), "dos:Doom");
}

TEST_F(ArchiveModel, TheInspectorIsShownOnlyInSectionsThatHaveIt) {
    auto& m = shown();
    m.selectSection(ArchiveSection::runtimes);
    // The stored flag keeps its value while the section has no inspector; inspectorPresentation()
    // is what combines the two. That is why the inspector comes back on the return to a section
    // that has one.
    EXPECT_TRUE(m.state().isInspectorPresented);
    EXPECT_FALSE(m.inspectorPresentation());
    m.setInspectorPresentation(false); // ignored outside the library sections
    m.selectSection(ArchiveSection::continuePlaying);
    EXPECT_TRUE(m.inspectorPresentation());
    m.setInspectorPresentation(false);
    EXPECT_FALSE(m.state().isInspectorPresented);
}

// ---- Downloads pane --------------------------------------------------------------------------------------

TEST_F(ArchiveModel, ShowingADownloadSelectsTheMergedEntryThatHoldsIt) {
    const ROMItem inCatalogue = library_item("In catalogue", ConsoleKind::nes, 42, 10);
    // Shares server id 42 with the first item, and an entry has room for one local copy: the first
    // in the list takes it.
    const ROMItem second = library_item("Second copy", ConsoleKind::nes, 42, 20);
    const ROMItem elsewhere = library_item("Other server", ConsoleKind::nes, 43, 30);
    inputs.catalogGames = {catalog_game("7", "Seven"), catalog_game("42", "Forty-two")};
    inputs.localItems = {inCatalogue, second, elsewhere};
    auto& m = shown();
    m.selectSection(ArchiveSection::downloads);

    struct Case {
        ROMItem item;
        std::optional<std::string> selected; // none: the item is in no entry
    };
    const std::vector<Case> cases = {
        {inCatalogue, "remote:42"},
        {elsewhere, "local:" + elsewhere.id.text()},
        {second, std::nullopt}, // hidden behind the first copy: only its own key is left
    };
    for (const auto& c : cases) {
        m.selectSection(ArchiveSection::downloads);
        m.showDownload(c.item);
        EXPECT_EQ(m.state().selectedSection, ArchiveSection::library);
        // For the second copy no entry matches, so the selection is a key that names nothing in
        // the list, built from the item's own id.
        EXPECT_EQ(m.state().selectedGameID, c.selected.value_or("local:" + c.item.id.text()));
        if (c.selected) {
            ASSERT_TRUE(m.selectedGame()) << c.item.title;
            EXPECT_EQ(m.selectedGame()->localItem->id, c.item.id);
        }
    }
}

TEST_F(ArchiveModel, TheDownloadsDeleteAsksAboutTheItemAlone) {
    const ROMItem item = library_item("Cached", ConsoleKind::nes, 42);
    inputs.catalogGames = {catalog_game("42", "Server title")};
    inputs.localItems = {item};
    auto& m = shown();
    m.selectSection(ArchiveSection::downloads);
    const auto selected = m.state().selectedGameID;
    m.deleteDownload(item);
    ASSERT_TRUE(m.state().pendingDeleteGame);
    // Built from the item alone and not from the merged entry, so it does not carry the server
    // game with its different title.
    EXPECT_EQ(*m.state().pendingDeleteGame, ArchiveGame::local(item));
    EXPECT_EQ(m.state().selectedSection, ArchiveSection::downloads);
    EXPECT_EQ(m.state().selectedGameID, selected);
    m.dismissDelete();
    EXPECT_EQ(m.downloadItems().size(), 1u);
    // rfind from position 0 can match at the start or not at all, so a result of 0 means the text
    // begins with the platform.
    EXPECT_EQ(CuratedArchiveModel::downloadRowDetail(item).rfind("NES · ", 0), 0u);
}

// ---- Sidebar and settings-pane actions ---------------------------------------------------------------------

TEST_F(ArchiveModel, TheGaugeIsLocalOverLocalPlusFree) {
    constexpr std::int64_t GB = 1'000'000'000;
    struct Case {
        std::int64_t local;
        std::optional<std::int64_t> free;
        double gauge;
    };
    // 5 / (5 + 15) = 0.25 and 3 / (3 + 0) = 1. An unknown free space gives 0, and so does 0 over
    // 0. The row of -4 and 2 would divide to -4 / -2 = 2, so a negative size has to give 0 by a
    // rule of its own.
    for (const auto& c : std::vector<Case>{{5 * GB, 15 * GB, 0.25}, {5 * GB, std::nullopt, 0}, {0, 0, 0},
                                           {3 * GB, 0, 1.0}, {-4 * GB, 2 * GB, 0}, {0, 10 * GB, 0}})
        EXPECT_DOUBLE_EQ(CuratedArchiveModel::localCacheProgress(c.local, c.free), c.gauge) << c.local;
}

TEST_F(ArchiveModel, FreeSpaceIsReadFromTheHomeFolderAndAbsentWithoutIt) {
    ROMItem big = library_item("Big");
    big.fileSize = 5'000'000'000;
    inputs.localItems = {big};
    {
        ScopedEnv home("HOME", dir.path().string());
        auto& m = make();
        // Other programs write to the same disk meanwhile: the gauge lies between the figures read around it.
        const auto before = m.availableSpace();
        const double gauge = m.localCacheProgress();
        const auto after = m.availableSpace();
        ASSERT_TRUE(before && after);
        EXPECT_GT(*before, 0);
        // More free space makes the gauge smaller, and the disk may have gained or lost space in
        // between, so the two bounds are put in order with min and max.
        const double a = CuratedArchiveModel::localCacheProgress(5'000'000'000, *before);
        const double b = CuratedArchiveModel::localCacheProgress(5'000'000'000, *after);
        EXPECT_GE(gauge, std::min(a, b));
        EXPECT_LE(gauge, std::max(a, b));
        EXPECT_GT(gauge, 0);
    }
    // A home folder that does not exist and a HOME that is not set at all end the same way: no
    // figure, a gauge of 0, and a size text that still works because it needs no free space.
    for (std::optional<std::string> missing : {std::optional<std::string>((dir.path() / "no-such-home").string()),
                                               std::optional<std::string>()}) {
        ScopedEnv home("HOME", missing);
        auto& m = make();
        EXPECT_FALSE(m.availableSpace());
        EXPECT_EQ(m.localCacheProgress(), 0);
        EXPECT_EQ(m.localCacheSizeText(), "5 GB");
    }
}

TEST_F(ArchiveModel, TheCountTextUsesTheServerTotalElseTheLargerCount) {
    struct Case {
        std::size_t local, catalogue;
        std::optional<std::int64_t> total;
        const char* text;
    };
    // A server total wins: 40 loaded games with a total of 250 give 250. Without one the larger
    // count is used, so 12 local and 10 in the catalogue give 12. The row with 12345 shows that
    // the digits are not grouped.
    for (const auto& c : std::vector<Case>{{3, 10, std::nullopt, "本地 3 个 · 游戏库 10 个"},
                                           {12, 10, std::nullopt, "本地 12 个 · 游戏库 12 个"},
                                           {0, 40, 250, "本地 0 个 · 游戏库 250 个"},
                                           {0, 0, std::nullopt, "本地 0 个 · 游戏库 0 个"},
                                           {1, 0, 12345, "本地 1 个 · 游戏库 12345 个"}}) {
        inputs = {};
        for (std::size_t i = 0; i < c.local; ++i) inputs.localItems.push_back(library_item("L" + std::to_string(i)));
        for (std::size_t i = 0; i < c.catalogue; ++i)
            inputs.catalogGames.push_back(catalog_game(std::to_string(i + 1000), "C"));
        inputs.catalogTotalCount = c.total;
        EXPECT_EQ(make().countText(), c.text);
    }
    inputs = {};
    // The C locale formats in the window's language.
    vestari::testing::ScopedEnv cLocale("LC_ALL", "C");
    EXPECT_EQ(make().localCacheSizeText(), "零 KB");
}

TEST_F(ArchiveModel, PaneButtonsAndSectionJumpsReachTheirCallbacks) {
    // No address is set, so the start-up task refreshes nothing and the one refresh in the list
    // comes from the button.
    auto& m = shown();
    m.importROM();
    m.openLocalLibrary();
    m.openLocalNetworkSettings();
    m.openGlobalControllerMapping();
    m.openConnection();
    m.refresh();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"import", "localLibrary", "network", "mapping:global",
                                                        "connection", "refresh"}));
    m.showAllContinuePlaying();
    EXPECT_EQ(m.state().selectedSection, ArchiveSection::continuePlaying);
    m.browseLibrary();
    EXPECT_EQ(m.state().selectedSection, ArchiveSection::library);
}
