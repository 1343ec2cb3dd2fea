/*
 * Drives the pane of recently played games as a real widget, checking its cards, empty state,
 * context menu and column layout. Each test fills the inputs before shown() builds the model from
 * them, and only then creates the pane. Later changes go through the model's setInputs and reach
 * the cards when the pane is refreshed. Card titles can be read straight away, but positions are
 * valid only after waitForCards, since the list view places its cards on a later turn of the event
 * loop.
 */
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <set>

#include "views/archive/ArchivePaneTestSupport.h"
#include "views/archive/ArchiveGameListView.h"
#include "views/archive/ArchiveRecentContent.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// Adds helpers that look at the cards through the pane's list view, so a test can speak of rows
// instead of widgets.
class RecentPane : public ArchivePaneTest {
protected:
    // Reads the view's entries rather than its painted cards, so it needs no finished layout.
    static std::vector<std::string> cardTitles(const ArchiveRecentContent& pane) {
        std::vector<std::string> titles;
        for (const auto& game : pane.gameView()->entries().games()) titles.push_back(game.title());
        return titles;
    }
    // The point is in the viewport's coordinates, so mouse and menu events that use it must be
    // sent to the viewport, not to the pane.
    static QPoint centreOf(const ArchiveRecentContent& pane, int row) {
        return pane.gameView()->entryRect(row).center().toPoint();
    }
    // The list lays its cards out on a later turn: wait until each card sits in its column of the current width.
    static bool waitForCards(const ArchiveRecentContent& pane) {
        const ArchiveGameListView& view = *pane.gameView();
        // Column count and cell size are read again on each poll because a resize changes both.
        // The wait gives false when the time runs out, and an empty list passes at once.
        return QTest::qWaitFor([&] {
            const int columns = view.columnCount();
            const QSize cell = view.gridSize();
            for (int row = 0; row < view.entries().rowCount(); ++row) {
                const QRect at = view.visualRect(view.entries().index(row));
                // Integer division gives the line and the remainder gives the column. With two
                // columns, row 3 belongs at one cell height down (3 / 2 = 1) and one cell width
                // across (3 % 2 = 1).
                if (at.top() != row / columns * cell.height() || at.left() != row % columns * cell.width()) return false;
            }
            return true;
        }, window_wait_ms);
    }
    // The cards' places on the pane.
    static std::vector<QRect> cardRects(const ArchiveRecentContent& pane) {
        const ArchiveGameListView& view = *pane.gameView();
        std::vector<QRect> rects;
        for (int row = 0; row < view.entries().rowCount(); ++row) {
            // The card's rectangle has fractional coordinates; rounding outwards keeps the whole
            // card inside the integer one. Its corner is then moved from viewport to pane
            // coordinates, so it can be compared with the view's geometry in the pane.
            const QRect card = view.entryRect(row).toAlignedRect();
            rects.emplace_back(view.viewport()->mapTo(&pane, card.topLeft()), card.size());
        }
        return rects;
    }
};

} // namespace

TEST_F(RecentPane, ListsEveryPlayedLocalGameNewestFirstAndAClickOnlySelects) {
    inputs.catalogGames = {catalog_game("42", "Server title"), catalog_game("43", "Never downloaded")};
    // Played dates give the order 500, 300, 200, 200, 100, and the two at 200 keep their input
    // order. "Joined" carries server id 42 and so appears as "Server title"; "Unplayed" and server
    // game 43 have no played date and stay out.
    inputs.localItems = {
        library_item("One", ConsoleKind::nes, std::nullopt, 0, 100),
        library_item("Two", ConsoleKind::gba, std::nullopt, 0, 500),
        library_item("Unplayed", ConsoleKind::nes),
        library_item("Joined", ConsoleKind::nes, 42, 0, 300),
        library_item("Tie first", ConsoleKind::nes, std::nullopt, 0, 200),
        library_item("Tie second", ConsoleKind::nes, std::nullopt, 0, 200),
    };
    auto& m = shown();
    m.selectSection(ArchiveSection::continuePlaying);
    auto pane = showPane<ArchiveRecentContent>();
    EXPECT_EQ(cardTitles(*pane), (std::vector<std::string>{"Two", "Server title", "Tie first", "Tie second", "One"}));
    EXPECT_FALSE(shows(pane->emptyState(), pane.get()));

    // Columns of 150 to 190 points, 20 apart, beside each other.
    ASSERT_TRUE(waitForCards(*pane));
    const auto cards = cardRects(*pane);
    ASSERT_GE(cards.size(), 2u);
    EXPECT_GE(cards[0].width(), 150);
    EXPECT_LE(cards[0].width(), 190);
    // QRect::right() is the last column inside the rectangle, hence the extra 1. A card at 0 that
    // is 180 wide ends at 179, and a neighbour at 200 gives 200 - 179 - 1 = 20.
    EXPECT_EQ(cards[1].left() - cards[0].right() - 1, 20);

    // Connects the refresh by hand, so the selection made by the click below reaches the entries
    // that are read at the end.
    auto refreshes = m.stateChanged.connect([&] { pane->refresh(); });
    // Row 2 is "Tie first". Its id is compared with the model's own recent list, which must
    // therefore run in the same order as the cards.
    QTest::mouseClick(pane->gameView()->viewport(), Qt::LeftButton, {}, centreOf(*pane, 2));
    EXPECT_EQ(m.state().selectedGameID, m.recentGames()[2].id());
    EXPECT_EQ(m.state().selectedSection, ArchiveSection::continuePlaying);
    EXPECT_TRUE(recorder.calls.empty()) << "a click launches nothing";
    std::vector<bool> selected;
    const auto& entries = pane->gameView()->entries();
    for (int row = 0; row < entries.rowCount(); ++row) selected.push_back(entries.isSelected(row));
    EXPECT_EQ(selected, (std::vector<bool>{false, false, true, false, false}));
}

TEST_F(RecentPane, FollowsTheLibraryAndShowsTheEmptyStateWithoutPlayedGames) {
    inputs.catalogGames = {catalog_game("42", "Server only")};
    inputs.localItems = {library_item("Unplayed")};
    auto& m = shown();
    m.selectSection(ArchiveSection::continuePlaying);
    auto pane = showPane<ArchiveRecentContent>();
    EXPECT_TRUE(cardTitles(*pane).empty());
    EXPECT_FALSE(shows(pane->gameView(), pane.get()));
    EXPECT_TRUE(shows(pane->emptyState(), pane.get()));
    // The empty state keeps a height of at least 420, so it doesn't shrink to its text.
    EXPECT_GE(pane->emptyState()->height(), 420);

    CuratedArchiveInputs next = inputs;
    // A played date alone turns the library item into a card; nothing else in the inputs changes.
    next.localItems.front().lastPlayedAt = Date{50};
    m.setInputs(next);
    pane->refresh();
    EXPECT_EQ(cardTitles(*pane), std::vector<std::string>{"Unplayed"});
    EXPECT_FALSE(shows(pane->emptyState(), pane.get()));

    // The server game stays in the catalogue, so the empty state must come back although the
    // archive itself still holds a game.
    next.localItems.clear();
    m.setInputs(next);
    pane->refresh();
    EXPECT_TRUE(cardTitles(*pane).empty());
    EXPECT_FALSE(shows(pane->gameView(), pane.get()));
    // Visibility is asserted before the click, since a hidden button would make the section check
    // below fail for a misleading reason.
    ASSERT_TRUE(shows(pane->emptyState(), pane.get()));
    click(button_named(pane->emptyState(), "浏览游戏库"));
    EXPECT_EQ(m.state().selectedSection, ArchiveSection::library);
}

TEST_F(RecentPane, ACardOffersTheLibrarysContextMenu) {
    inputs.localItems = {library_item("Played", ConsoleKind::nes, std::nullopt, 0, 100)};
    auto& m = shown();
    m.selectSection(ArchiveSection::continuePlaying);
    auto pane = showPane<ArchiveRecentContent>();
    ASSERT_EQ(cardTitles(*pane).size(), 1u);
    ASSERT_TRUE(waitForCards(*pane));
    const ArchiveGame game = pane->gameView()->entries().game(0);

    // The expectation comes from the model's own menu for the same game, so new menu entries need
    // no change here. Dividers are skipped on both sides because Qt counts separators among a
    // menu's actions.
    std::vector<std::string> expected;
    for (const auto& item : m.contextMenu(game))
        if (!item.isDivider) expected.push_back(item.title);
    QWidget* viewport = pane->gameView()->viewport();
    QContextMenuEvent event(QContextMenuEvent::Mouse, centreOf(*pane, 0), viewport->mapToGlobal(centreOf(*pane, 0)));
    // sendEvent delivers the event before it returns, so the menu can be fetched on the next line.
    // This also requires the view to open the menu without blocking, or the test would stop here.
    QApplication::sendEvent(viewport, &event);
    QMenu* menu = pane->gameView()->contextMenu();
    ASSERT_NE(menu, nullptr);
    std::vector<std::string> titles;
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) titles.push_back(action->text().toStdString());
    EXPECT_EQ(titles, expected);
    // The first action only makes the game the launch candidate, which the state shows afterwards.
    menu->actions().front()->trigger();
    menu->close();
    ASSERT_TRUE(m.state().launchCandidate);
    EXPECT_EQ(m.state().launchCandidate->id(), game.id());
}

TEST_F(RecentPane, TheGridReflowsWhenThePaneNarrows) {
    for (int i = 0; i < 5; ++i)
        inputs.localItems.push_back(library_item("Game " + std::to_string(i), ConsoleKind::nes, std::nullopt, 0, 100 + i));
    shown();
    auto pane = showPane<ArchiveRecentContent>();
    // Counts lines of cards by their distinct top edges, which holds only once the layout has
    // settled.
    const auto rowsOfCards = [&] {
        std::set<int> tops;
        for (const QRect& card : cardRects(*pane)) tops.insert(card.top());
        return tops.size();
    };
    ASSERT_TRUE(waitForCards(*pane));
    // Five cards of at least 150 with four gaps of 20 need 830 of the 900 points; a sixth column
    // would need 1000.
    EXPECT_EQ(rowsOfCards(), 1u) << "five columns fit 900 points";
    pane->resize(400, 1400);
    ASSERT_TRUE(waitForCards(*pane));
    EXPECT_EQ(pane->width(), 400) << "the cards must not hold the pane wide";
    // Two columns need 320 of the 400 points and three would need 490, so five cards fill lines of
    // 2, 2 and 1.
    EXPECT_EQ(rowsOfCards(), 3u) << "two columns fit 400 points";
    for (const QRect& card : cardRects(*pane)) EXPECT_LE(card.bottom(), pane->gameView()->geometry().bottom()) << "clipped";
    // Widening again shows that the narrow layout isn't kept.
    pane->resize(900, 1400);
    ASSERT_TRUE(waitForCards(*pane));
    EXPECT_EQ(rowsOfCards(), 1u);
}
