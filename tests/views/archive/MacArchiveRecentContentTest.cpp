/*
 * Puts the recent-games pane over a test archive model and checks its cards, empty state, context
 * menu and reflowing grid. Each test fills the fixture's inputs before it asks for the model, then
 * creates the pane and compares what it shows with the model's state. New data reaches the pane
 * through the model and a refresh, called directly or from the model's change signal. Clicks and
 * menu picks go the other way and are read back from the model's state.
 */
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QTimer>

#include <set>

#include "views/archive/ArchivePaneTestSupport.h"
#include "views/archive/MacArchiveRecentContent.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

class RecentPane : public ArchivePaneTest {
protected:
    // Titles come back in card order, so a comparison checks sorting as well as content. The label
    // is found by its Qt object name and used directly, so a card must own a QLabel with exactly
    // that name.
    std::vector<std::string> cardTitles(const MacArchiveRecentContent& pane) {
        std::vector<std::string> titles;
        for (auto* card : pane.cards()) titles.push_back(card->findChild<QLabel*>("RecentCardTitle")->text().toStdString());
        return titles;
    }
};

} // namespace

TEST_F(RecentPane, ListsEveryPlayedLocalGameNewestFirstAndAClickOnlySelects) {
    inputs.catalogGames = {catalog_game("42", "Server title"), catalog_game("43", "Never downloaded")};
    inputs.localItems = {
        library_item("One", ConsoleKind::nes, std::nullopt, 0, 100),
        library_item("Two", ConsoleKind::gba, std::nullopt, 0, 500),
        library_item("Unplayed", ConsoleKind::nes),
        library_item("Joined", ConsoleKind::nes, 42, 0, 300),
        library_item("Tie first", ConsoleKind::nes, std::nullopt, 0, 200),
        library_item("Tie second", ConsoleKind::nes, std::nullopt, 0, 200),
    };
    auto& m = shown();
    m.selectSection(MacArchiveSection::continuePlaying);
    auto pane = showPane<MacArchiveRecentContent>();
    // Play times run 500, 300, 200, 200, 100. The tied pair keeps its input order, the item joined
    // to catalogue id 42 takes the server's title, and both the unplayed item and game 43, which
    // has no local item, are left out.
    EXPECT_EQ(cardTitles(*pane), (std::vector<std::string>{"Two", "Server title", "Tie first", "Tie second", "One"}));
    EXPECT_FALSE(shows(pane->emptyState(), pane.get()));

    // Columns of 150 to 190 points, 20 apart, beside each other.
    const auto cards = pane->cards();
    ASSERT_GE(cards.size(), 2u);
    EXPECT_GE(cards[0]->width(), 150);
    EXPECT_LE(cards[0]->width(), 190);
    // QRect's right() is left + width - 1, hence the extra 1: a card at 0 that is 180 wide has
    // right 179, and a neighbour at 200 gives 200 - 179 - 1 = 20.
    EXPECT_EQ(cards[1]->geometry().left() - cards[0]->geometry().right() - 1, 20);

    auto refreshes = m.stateChanged.connect([&] { pane->refresh(); });
    click(cards[2]);
    EXPECT_EQ(m.state().selectedGameID, m.recentGames()[2].id());
    EXPECT_EQ(m.state().selectedSection, MacArchiveSection::continuePlaying);
    EXPECT_TRUE(recorder.calls.empty()) << "a click launches nothing";
    std::vector<bool> selected;
    // The cards are asked for again because the click may have refreshed the pane since the first
    // list was taken.
    for (auto* card : pane->cards()) selected.push_back(card->isSelected());
    EXPECT_EQ(selected, (std::vector<bool>{false, false, true, false, false}));
}

TEST_F(RecentPane, FollowsTheLibraryAndShowsTheEmptyStateWithoutPlayedGames) {
    inputs.catalogGames = {catalog_game("42", "Server only")};
    inputs.localItems = {library_item("Unplayed")};
    auto& m = shown();
    m.selectSection(MacArchiveSection::continuePlaying);
    auto pane = showPane<MacArchiveRecentContent>();
    EXPECT_TRUE(pane->cards().empty());
    EXPECT_TRUE(shows(pane->emptyState(), pane.get()));
    EXPECT_GE(pane->emptyState()->height(), 420);

    // Edits go into a copy, and the pane sees them only after setInputs and refresh, as nothing
    // connects the two in this test.
    MacCuratedArchiveInputs next = inputs;
    next.localItems.front().lastPlayedAt = Date{50};
    m.setInputs(next);
    pane->refresh();
    EXPECT_EQ(cardTitles(*pane), std::vector<std::string>{"Unplayed"});
    EXPECT_FALSE(shows(pane->emptyState(), pane.get()));

    next.localItems.clear();
    m.setInputs(next);
    pane->refresh();
    EXPECT_TRUE(pane->cards().empty());
    ASSERT_TRUE(shows(pane->emptyState(), pane.get()));
    click(button_named(pane->emptyState(), "浏览游戏库"));
    EXPECT_EQ(m.state().selectedSection, MacArchiveSection::library);
}

TEST_F(RecentPane, ACardOffersTheLibrarysContextMenu) {
    inputs.localItems = {library_item("Played", ConsoleKind::nes, std::nullopt, 0, 100)};
    auto& m = shown();
    m.selectSection(MacArchiveSection::continuePlaying);
    auto pane = showPane<MacArchiveRecentContent>();
    ASSERT_EQ(pane->cards().size(), 1u);
    MacArchiveRecentCard* card = pane->cards().front();

    std::vector<std::string> titles;
    std::vector<std::string> expected;
    for (const auto& item : m.contextMenu(card->game()))
        if (!item.isDivider) expected.push_back(item.title);
    // The menu runs its own loop: read it and pick its first item once it is up.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions())
            if (!action->isSeparator()) titles.push_back(action->text().toStdString());
        // Triggering an action from code does not close its popup, so the close that follows is
        // what ends the menu's loop and lets sendEvent return.
        menu->actions().front()->trigger();
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, card->rect().center(), card->mapToGlobal(card->rect().center()));
    // sendEvent is synchronous: the timer's lambda runs inside this call, so the titles are filled
    // when the next line compares them.
    QApplication::sendEvent(card, &event);
    EXPECT_EQ(titles, expected);
    ASSERT_TRUE(m.state().launchCandidate);
    EXPECT_EQ(m.state().launchCandidate->id(), card->game().id());
}

TEST_F(RecentPane, TheGridReflowsWhenThePaneNarrows) {
    for (int i = 0; i < 5; ++i)
        inputs.localItems.push_back(library_item("Game " + std::to_string(i), ConsoleKind::nes, std::nullopt, 0, 100 + i));
    shown();
    auto pane = showPane<MacArchiveRecentContent>();
    // Cards in one row share a top edge, so the number of distinct tops is the number of rows.
    const auto rowsOfCards = [&] {
        std::set<int> tops;
        for (auto* card : pane->cards()) tops.insert(card->geometry().top());
        return tops.size();
    };
    EXPECT_EQ(rowsOfCards(), 1u) << "five columns fit 900 points";
    pane->resize(400, 1400);
    QApplication::processEvents();
    EXPECT_EQ(pane->width(), 400) << "the cards must not hold the pane wide";
    // At the 150-point minimum, two columns and a gap take 320 points and three would take 490, so
    // five cards fall into rows of 2, 2 and 1.
    EXPECT_EQ(rowsOfCards(), 3u) << "two columns fit 400 points";
    for (auto* card : pane->cards()) EXPECT_LE(card->geometry().bottom(), card->parentWidget()->height()) << "clipped";
    pane->resize(900, 1400);
    QApplication::processEvents();
    EXPECT_EQ(rowsOfCards(), 1u);
}
