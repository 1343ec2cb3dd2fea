/*
 * Runs the archive library pane as real widgets and checks what is shown, what mouse and keyboard
 * do, and which covers load. A test sets inputs, search and platform, then calls show(), which
 * builds a new model, cover loader, scroll area and pane; clicks go through the model, whose state
 * change refreshes the pane. settle() has to follow a change before geometry or covers are read,
 * because layout and cover work run from queued events. Requests that leave the model are recorded
 * in calls. The last test paints a card straight into images instead.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "app/ScreenPixels.h"
#include "app/QtTestApplication.h"
#include "app/WindowTestSupport.h"
#include "views/archive/ArchiveLibraryTestSupport.h"
#include "views/archive/ArchiveStyle.h"
#include "views/archive/ArchiveTestSupport.h"
#include "views/archive/ArchiveGameDelegate.h"
#include "views/archive/ArchiveGameListView.h"
#include "views/archive/ArchiveLibraryContent.h"
#include "views/archive/ArchiveWidgets.h"
#include "views/archive/CuratedArchiveModel.h"
#include "views/archive/CuratedGameCover.h"

using namespace vestari;
using namespace vestari::testing;
using Grid = ArchiveGameGridModel;

namespace {

// The pane as the frame holds it: in a scroll area, on a page padded 30 × 26 with the header above it.
class ArchiveLibraryPane : public ::testing::Test, public QtFirst, public ArchiveModelGround {
protected:
    std::unique_ptr<CuratedGameCoverLoader> covers;
    std::unique_ptr<QScrollArea> scroll;
    // Owned by the scroll area once setWidget has run, and the pane by the page in turn; both
    // pointers are stale after scroll is reset until show() assigns them again.
    QWidget* page = nullptr;
    ArchiveLibraryContent* pane = nullptr;
    // Declared last and so destroyed first: its callback reads pane, which goes with scroll.
    Signal<>::Connection changes;

    // Can be called several times in one test: each call tears the previous pane down and builds
    // from the current inputs, search and platform. The size is the scroll area's outer size, so
    // the content column is narrower by the page margins, 60 in all.
    ArchiveLibraryContent& show(QSize size = {1000, 700}) {
        // The order matters: the callback goes first, as it uses pane, then the widgets, as the
        // pane was built on the model and loader that the next lines replace.
        changes.disconnect();
        scroll.reset();
        makeModel();
        covers = std::make_unique<CuratedGameCoverLoader>(loop);
        scroll = std::make_unique<QScrollArea>();
        // The page follows the viewport's width, which is what lets a resize change the number of
        // columns.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        page = new QWidget();
        auto* stack = new QVBoxLayout(page);
        stack->setContentsMargins(30, 26, 30, 26);
        stack->setSpacing(22);
        stack->addWidget(new QLabel("游戏库", page));
        pane = new ArchiveLibraryContent({*model, *covers}, page);
        stack->addWidget(pane, 1);
        scroll->setWidget(page);
        // Connected only after the pane is in place, so that the callback finds the pointer set.
        changes = model->stateChanged.connect([this] { pane->refresh(); });
        scroll->resize(size);
        scroll->show();
        settle();
        return *pane;
    }
    // Lets the layouts, the list's layout and the queued cover pass run.
    void settle() {
        // One event can post another, such as a resize that leads to a new layout, so a single
        // pass may stop half way.
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            QApplication::sendPostedEvents();
        }
        // The cover loader was given this loop, which is drained separately from Qt's events. It
        // runs after the layouts so that it acts on settled positions, and the last pass delivers
        // what it changed.
        loop.runPending();
        QApplication::processEvents();
    }
    ArchiveGameListView& list() { return *pane->gameView(); }
    QPoint centreOf(int row) { return list().entryRect(row).center().toPoint(); }
    // Works out independently which entries are on screen, to compare with coverIDs(). The list is
    // as tall as its content, so its viewport's own rectangle would cover every row;
    // visibleRegion() is cut down by the scroll area and is empty when hidden. The ids are sorted
    // as text, so coverIDs() has to come in that order too.
    std::vector<std::string> idsInView() {
        std::vector<std::string> ids;
        const QRect band = list().viewport()->visibleRegion().boundingRect();
        for (int row = 0; row < list().entries().rowCount(); ++row)
            if (band.intersects(list().entryRect(row).toAlignedRect())) ids.push_back(list().entries().id(row));
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    static std::vector<ROMItem> items(int count) {
        std::vector<ROMItem> result;
        for (int i = 0; i < count; ++i)
            result.push_back(library_item("Game " + std::to_string(i), ConsoleKind::nes, std::nullopt, 10'000.0 - i));
        return result;
    }
};

} // namespace

TEST_F(ArchiveLibraryPane, TheResultAreaShowsTheLoadingGridTheEmptyStatesOrTheGamesByCase) {
    struct Case {
        const char* name;
        bool loading;
        int games;
        std::string search;
        std::optional<std::int64_t> total;
        const char* shows;      // "loading", "empty", "games"
        const char* emptyTitle; // with "empty"
        const char* button;
    };
    const Case cases[] = {
        {"loading, nothing yet", true, 0, "", std::nullopt, "loading", "", ""},
        {"loading with a search", true, 0, "mario", 120, "loading", "", ""},
        {"loading with a local game", true, 1, "", 120, "games", "", ""},
        {"no games", false, 0, "", std::nullopt, "empty", "没有可显示的游戏", "连接 Bramblecast"},
        {"blank search, no games", false, 0, "  ", std::nullopt, "empty", "没有匹配的游戏", "清除筛选"},
        {"search finds none", false, 3, "zzz", std::nullopt, "empty", "没有匹配的游戏", "清除筛选"},
        {"games", false, 3, "", std::nullopt, "games", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inputs = {};
        inputs.isLoadingCatalog = c.loading;
        inputs.catalogLoadedCount = c.total ? 40 : 0;
        inputs.catalogTotalCount = c.total;
        inputs.localItems = items(c.games);
        search = c.search;
        show();
        const std::string shows = c.shows;
        EXPECT_EQ(pane->loadingGrid()->isVisible(), shows == "loading");
        // The empty state may not exist when it is not needed, so the pointer is tested before its
        // visibility.
        EXPECT_EQ(pane->emptyState() != nullptr && pane->emptyState()->isVisible(), shows == "empty");
        EXPECT_EQ(list().isVisible(), shows == "games");
        if (shows == "loading") {
            EXPECT_EQ(pane->loadingGrid()->text(), c.total ? "正在载入游戏库 40/120" : "正在载入游戏库 0/0");
            // Twelve placeholders at the grid's columns: three rows at this width.
            const int width = pane->loadingGrid()->width();
            // Rounds up: with 5 columns, for example, (12 + 4) / 5 gives 3 rows, the last one
            // partly filled.
            const int rows = (12 + Grid::columnCount(width) - 1) / Grid::columnCount(width);
            // Counts the covers only, so it is a lower bound that leaves room for whatever lies
            // between them.
            EXPECT_GE(pane->loadingGrid()->height(), rows * Grid::coverHeight(Grid::columnWidth(width)));
        }
        if (shows == "empty") {
            QStringList texts;
            for (QLabel* label : pane->emptyState()->findChildren<QLabel*>()) texts << label->text();
            EXPECT_TRUE(texts.contains(QString::fromUtf8(c.emptyTitle))) << texts.join("|").toStdString();
            const auto buttons = pane->emptyState()->findChildren<QPushButton*>();
            ASSERT_EQ(buttons.size(), 1);
            EXPECT_EQ(buttons[0]->text().toStdString(), c.button);
            EXPECT_GE(pane->emptyState()->height(), 420);
        }
        if (shows == "games") {
            EXPECT_EQ(list().entries().rowCount(), c.games);
        }
    }
}

TEST_F(ArchiveLibraryPane, TheEmptyStatesButtonClearsTheFiltersOrOpensTheConnection) {
    // Both filters are set: the snes platform hides the two NES games, and the blank search
    // selects the button that clears the filters.
    search = " ";
    platform = "snes";
    inputs.localItems = items(2);
    show();
    ASSERT_NE(pane->emptyState(), nullptr);
    QTest::mouseClick(pane->emptyState()->findChildren<QPushButton*>().at(0), Qt::LeftButton);
    settle();
    EXPECT_EQ(search, "");
    EXPECT_EQ(platform, std::nullopt);
    EXPECT_EQ(calls, (std::vector<std::string>{"refresh"}));
    EXPECT_TRUE(list().isVisible());
    EXPECT_EQ(list().entries().rowCount(), 2);

    // The click above already cleared search and platform, so the rebuilt pane offers the
    // connection instead.
    inputs.localItems.clear();
    calls.clear();
    show();
    QTest::mouseClick(pane->emptyState()->findChildren<QPushButton*>().at(0), Qt::LeftButton);
    EXPECT_EQ(calls, (std::vector<std::string>{"connection"}));
}

TEST_F(ArchiveLibraryPane, TheCalloutsButtonsFollowRecoveryAndLoading) {
    struct Case {
        const char* name;
        bool recovery, loading, syncing;
        bool privacy, retry;
    };
    const Case cases[] = {
        {"plain error", false, false, false, false, true},
        {"needs local network recovery", true, false, false, true, true},
        {"loading", false, true, false, false, false},
        {"syncing", true, false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inputs = {};
        inputs.localItems = items(1);
        inputs.catalogError = "无法连接到服务器：连接被拒绝";
        inputs.needsLocalNetworkRecovery = c.recovery;
        inputs.isLoadingCatalog = c.loading;
        inputs.isSyncing = c.syncing;
        calls.clear();
        show();
        ASSERT_TRUE(pane->callout()->isVisible());
        EXPECT_EQ(pane->calloutMessage()->text().toStdString(), "无法连接到服务器：连接被拒绝");
        EXPECT_EQ(pane->privacyButton()->isVisible(), c.privacy);
        EXPECT_EQ(pane->retryButton()->isEnabled(), c.retry);
        if (c.privacy) QTest::mouseClick(pane->privacyButton(), Qt::LeftButton);
        // Clicked in each case: a disabled button ignores the press, so in the loading case calls
        // must stay empty.
        QTest::mouseClick(pane->retryButton(), Qt::LeftButton);
        std::vector<std::string> expected;
        if (c.privacy) expected.push_back("network");
        if (c.retry) expected.push_back("refresh");
        EXPECT_EQ(calls, expected);
        // The games it has stay listed under the callout.
        EXPECT_TRUE(list().isVisible());
    }
    // Recovery is still set from the last case, which shows that without an error it does not
    // bring the callout up.
    inputs.catalogError.reset();
    show();
    EXPECT_FALSE(pane->callout()->isVisible());
}

// A library of more than 4,096 games is laid out in batches: once settled, every card is where a small
// library's would be, and the scroll area reaches the last one.
TEST_F(ArchiveLibraryPane, TheListViewPlacesCardsInTheGridsColumnsAlignedWithThePageAndAsTallAsItsRows) {
    for (const int count : {23, 5000}) {
        SCOPED_TRACE(count);
        inputs.localItems = items(count);
        show({1000, 700});
        ArchiveGameListView& view = list();
        const int columns = view.columnCount();
        const double content = view.contentWidth();
        // The cards' column is the page's content column: 30 in on both sides of the scroll area's viewport.
        EXPECT_DOUBLE_EQ(content, scroll->viewport()->width() - 60);
        EXPECT_EQ(columns, Grid::columnCount(content));
        // Cards take whole pixel widths, so the computed column width is rounded down while the
        // spacing stays 20.
        const double column = std::floor(Grid::columnWidth(content));
        const double pitch = Grid::gridCellHeight(content, view.metrics());
        ASSERT_EQ(view.entries().rowCount(), count);
        for (int row = 0; row < count; ++row) {
            const QRectF card = view.entryRect(row);
            // mapTo works in whole pixels here, so only the viewport's corner is mapped and the
            // card's fractional position is added afterwards.
            const QPointF onPage = QPointF(view.viewport()->mapTo(page, QPoint(0, 0))) + card.topLeft();
            ASSERT_DOUBLE_EQ(onPage.x(), 30 + (row % columns) * (column + 20)) << row;
            ASSERT_DOUBLE_EQ(card.top(), Grid::cellInset + (row / columns) * pitch) << row;
            ASSERT_DOUBLE_EQ(card.width(), column) << row;
        }
        // The view is as tall as its rows, and the scroll area reaches the last card.
        const int rows = (count + columns - 1) / columns;
        // The line pitch can have a fraction, so it is multiplied first and cut to whole pixels
        // once; rounding each line would drift over a long library.
        EXPECT_EQ(view.height(), static_cast<int>(rows * pitch));
        QScrollBar* bar = scroll->verticalScrollBar();
        bar->setValue(bar->maximum());
        settle();
        const QRect lastCard = view.entryRect(count - 1).toAlignedRect();
        const QRect onViewport(view.viewport()->mapTo(scroll->viewport(), lastCard.topLeft()), lastCard.size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(onViewport)) << bar->maximum();

        // Narrower: fewer columns, the view grows.
        scroll->resize(600, 700);
        settle();
        EXPECT_EQ(view.columnCount(), Grid::columnCount(scroll->viewport()->width() - 60));
        EXPECT_LT(view.columnCount(), columns);
        EXPECT_EQ(view.height(), static_cast<int>(((count + view.columnCount() - 1) / view.columnCount()) *
                                                   Grid::gridCellHeight(view.contentWidth(), view.metrics())));
    }
}

TEST_F(ArchiveLibraryPane, RowsFillTheContentWidthOneUnderAnother) {
    inputs.localItems = items(4);
    show();
    model->setLayout(ArchiveLayout::list);
    settle();
    ArchiveGameListView& view = list();
    EXPECT_EQ(view.viewMode(), QListView::ListMode);
    const double pitch = Grid::listCellHeight(view.metrics());
    for (int row = 0; row < 4; ++row) {
        const QRectF rect = view.entryRect(row);
        EXPECT_DOUBLE_EQ(rect.top(), row * pitch);
        EXPECT_DOUBLE_EQ(rect.width(), view.contentWidth());
        // entryRect() gives the entry's computed place and visualRect() the rectangle the item
        // view works with; the two must agree on where a row is.
        EXPECT_TRUE(QRectF(view.visualRect(view.entries().index(row))).contains(rect.center()));
    }
    EXPECT_EQ(view.height(), static_cast<int>(4 * pitch));
    // Wider, the rows follow: what a row repaints covers all of it.
    scroll->resize(1300, 700);
    settle();
    for (int row = 0; row < 4; ++row) {
        const QRectF rect = view.entryRect(row);
        EXPECT_DOUBLE_EQ(rect.width(), view.contentWidth());
        // visualRect() is in whole pixels, so a pixel is given up at the right and bottom edges
        // for rounding.
        EXPECT_TRUE(QRectF(view.visualRect(view.entries().index(row))).contains(rect.adjusted(0, 0, -1, -1)))
            << view.visualRect(view.entries().index(row)).width() << " " << rect.width();
    }
}

TEST_F(ArchiveLibraryPane, ClickingACardOrRowSelectsItAndTheSpacingBetweenSelectsNothing) {
    inputs.localItems = items(6);
    show();
    for (ArchiveLayout layout : {ArchiveLayout::grid, ArchiveLayout::list}) {
        SCOPED_TRACE(std::string(archive_layout::rawValue(layout)));
        model->setLayout(layout);
        settle();
        const std::string third = list().entries().id(2);
        QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, centreOf(2));
        EXPECT_EQ(model->state().selectedGameID, third);
        EXPECT_EQ(list().entries().selectedRow(), 2);
        EXPECT_EQ(model->state().launchCandidate, std::nullopt); // a click never launches
        EXPECT_EQ(model->state().selectedSection, ArchiveSection::library);
    }
    model->setLayout(ArchiveLayout::grid);
    settle();
    const std::string before = *model->state().selectedGameID;
    const QRectF first = list().entryRect(0);
    // Ten pixels past the first card's right edge is the middle of the 20 pixel spacing.
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, QPoint(int(first.right()) + 10, int(first.center().y())));
    EXPECT_EQ(model->state().selectedGameID, before);
    // Space on the current entry is the button's press.
    list().setFocus();
    list().setCurrentIndex(list().entries().index(4));
    QTest::keyClick(&list(), Qt::Key_Space);
    EXPECT_EQ(model->state().selectedGameID, list().entries().id(4));
}

TEST_F(ArchiveLibraryPane, TheContextMenuListsTheModelsItemsWithDividerAndDestructiveDelete) {
    inputs.catalogGames = {catalog_game("9", "Server Only")};
    // The favorite flag turns the third item into 取消收藏. Having a local copy is what gives this
    // game the mapping, favorite and delete items that the server game lacks.
    ROMItem favorite = library_item("Kept", ConsoleKind::nes, std::nullopt, 50);
    favorite.isFavorite = true;
    inputs.localItems = {favorite};
    show();
    struct Case {
        std::string title;
        std::vector<std::string> items; // "-" a divider, "!" before a destructive item
    };
    // The expected first item is asked of an equivalent ArchiveGame, so the test does not fix its
    // wording.
    const std::string serverPrimary = ArchiveGame{inputs.catalogGames[0], std::nullopt, 0, std::nullopt}.primaryActionTitle();
    const std::string localPrimary = ArchiveGame::local(favorite).primaryActionTitle();
    const Case cases[] = {
        {"Kept", {localPrimary, "手柄映射…", "取消收藏", "-", "!删除本地副本"}},
        {"Server Only", {serverPrimary}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        int row = -1;
        for (int r = 0; r < list().entries().rowCount(); ++r)
            if (list().entries().game(r).title() == c.title) row = r;
        ASSERT_GE(row, 0);
        QContextMenuEvent event(QContextMenuEvent::Mouse, centreOf(row), list().viewport()->mapToGlobal(centreOf(row)));
        QApplication::sendEvent(list().viewport(), &event);
        QMenu* menu = list().contextMenu();
        ASSERT_NE(menu, nullptr);
        std::vector<std::string> shown;
        for (QAction* action : menu->actions())
            shown.push_back(action->isSeparator() ? "-"
                                                  : (action->property("destructive").toBool() ? "!" : "") +
                                                        action->text().toStdString());
        EXPECT_EQ(shown, c.items);
        menu->close();
        settle();
    }
    // The items act through the model: delete asks for confirmation, the first asks for the launch check.
    QContextMenuEvent event(QContextMenuEvent::Mouse, centreOf(0), list().viewport()->mapToGlobal(centreOf(0)));
    QApplication::sendEvent(list().viewport(), &event);
    ASSERT_EQ(list().entries().game(0).title(), "Kept");
    // The delete item is last. Triggering it only records the game as pending: calls, checked
    // after the next trigger, holds nothing but the favorite change.
    list().contextMenu()->actions().back()->trigger();
    ASSERT_TRUE(model->state().pendingDeleteGame);
    EXPECT_EQ(model->state().pendingDeleteGame->title(), "Kept");
    // Index 2 is the favorite item, after the launch and mapping items and before the divider at
    // 3.
    list().contextMenu()->actions()[2]->trigger();
    EXPECT_EQ(calls, (std::vector<std::string>{"favorite:Kept"}));
    list().contextMenu()->actions()[0]->trigger();
    ASSERT_TRUE(model->state().launchCandidate);
    EXPECT_EQ(model->state().launchCandidate->title(), "Kept");
}

TEST_F(ArchiveLibraryPane, ItemRolesCarryTheAccessibleLabelAndValue) {
    inputs.catalogGames = {catalog_game("3", "Remote Game"), catalog_game("4", "Cached Game")};
    // The third argument, 4, matches the id of the catalog's "Cached Game", which reads as ready
    // while the other game still needs a download.
    inputs.localItems = {library_item("Cached Game", ConsoleKind::nes, 4, 10)};
    show();
    const ArchiveGameListModel& entries = list().entries();
    std::map<std::string, std::pair<std::string, std::string>> roles;
    for (int row = 0; row < entries.rowCount(); ++row) {
        const QModelIndex index = entries.index(row);
        // The value is offered under Qt's description role as well, so both roles have to carry
        // the same text.
        EXPECT_EQ(index.data(Qt::AccessibleDescriptionRole), index.data(ArchiveGameListModel::AccessibleValueRole));
        roles[entries.game(row).title()] = {index.data(Qt::AccessibleTextRole).toString().toStdString(),
                                            index.data(ArchiveGameListModel::AccessibleValueRole).toString().toStdString()};
    }
    const std::string platformTitle = entries.game(0).platformTitle();
    EXPECT_EQ(roles["Remote Game"], std::make_pair("Remote Game, " + platformTitle, std::string("需要下载")));
    EXPECT_EQ(roles["Cached Game"], std::make_pair("Cached Game, " + platformTitle, std::string("本地内容已就绪")));
}

TEST_F(ArchiveLibraryPane, OnlyCoversInViewLoadAndThoseThatLeaveTheViewStop) {
    inputs.localItems = items(120);
    show({1000, 700});
    ArchiveGameListView& view = list();
    const std::vector<std::string> first = view.coverIDs();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, idsInView());
    EXPECT_LT(first.size(), 40u); // a screenful, not the list

    QScrollBar* bar = scroll->verticalScrollBar();
    bar->setValue(bar->maximum());
    settle();
    const std::vector<std::string> last = view.coverIDs();
    EXPECT_EQ(last, idsInView());
    // 120 games are enough that the first and the last screenful share no entry, so a cover still
    // listed here was not dropped.
    for (const std::string& id : first) EXPECT_EQ(std::count(last.begin(), last.end(), id), 0) << id;
    EXPECT_NE(std::find(last.begin(), last.end(), view.entries().id(119)), last.end());

    // Hidden, nothing loads.
    scroll->hide();
    settle();
    EXPECT_TRUE(view.coverIDs().empty());
    scroll->show();
    settle();
    EXPECT_EQ(view.coverIDs(), idsInView());
}

TEST_F(ArchiveLibraryPane, HoverGrowsTheCardTo1012AndBackAndRowsKeepNoHover) {
    inputs.localItems = items(3);
    show();
    ArchiveGameListView& view = list();
    QTest::mouseMove(view.viewport(), centreOf(1));
    // Event delivery and the growth take time, so the checks wait for a state; the exact
    // comparison means the animation has to end on the target value itself.
    ASSERT_TRUE(spin_until([&] { return view.hoveredID() == view.entries().id(1); }));
    EXPECT_TRUE(spin_until([&] { return view.hoverScale(1) == ArchiveHoverScale::hoverScale; }))
        << view.hoverScale(1);
    EXPECT_EQ(view.hoverScale(0), 1.0);
    const QRectF card = view.entryRect(1);
    // Eight pixels to the right lies in the spacing between cards, where no entry is hovered.
    QTest::mouseMove(view.viewport(), QPoint(int(card.right()) + 8, int(card.top()) + 4));
    EXPECT_TRUE(spin_until([&] { return !view.hoveredID() && view.hoverScale(1) == 1.0; })) << view.hoverScale(1);

    model->setLayout(ArchiveLayout::list);
    settle();
    QTest::mouseMove(view.viewport(), centreOf(0));
    QApplication::processEvents();
    EXPECT_EQ(view.hoveredID(), std::nullopt);
    EXPECT_EQ(view.hoverScale(0), 1.0);
}

TEST_F(ArchiveLibraryPane, PlatformButtonsChooseAPlatformAndTheCurrentOneDoesNothing) {
    inputs.facets = BramblecastGameFacets{};
    inputs.facets->platforms = {platform_facet("nes", "FC / NES"), platform_facet("md", "MD")};
    inputs.localItems = items(2);
    show();
    std::vector<std::string> titles;
    for (auto* button : pane->platformButtons()) titles.push_back(button->text().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"全部", "FC / NES", "MD"}));
    // A selection made beforehand shows the difference: the current button leaves it alone, and a
    // real change of platform drops it.
    model->selectGame(list().entries().game(0));
    QTest::mouseClick(pane->platformButtons()[0], Qt::LeftButton);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(model->state().selectedGameID);
    // Index 2 is MD, after 全部 and FC / NES. The buttons are fetched afresh each time because a
    // refresh can rebuild the bar.
    QTest::mouseClick(pane->platformButtons()[2], Qt::LeftButton);
    settle();
    EXPECT_EQ(platform, "md");
    EXPECT_EQ(model->state().selectedGameID, std::nullopt);
    EXPECT_EQ(calls, (std::vector<std::string>{"refresh"}));
    EXPECT_TRUE(pane->platformButtons()[2]->filter().isCurrent);
    EXPECT_FALSE(pane->platformButtons()[0]->filter().isCurrent);
}

// Facets that come from the server while the pane is shown rebuild the bar at the buttons' height, and it keeps
// it when a platform is chosen.
TEST_F(ArchiveLibraryPane, PlatformButtonsThatArriveWhileShownHaveTheirHeight) {
    inputs.localItems = items(2);
    show();
    inputs.facets = BramblecastGameFacets{};
    inputs.facets->platforms = {platform_facet("nes", "FC / NES"), platform_facet("md", "MD")};
    // Hands the facets to the running model; the state change refreshes the pane, with no call to
    // show().
    model->setInputs(inputs);
    settle();
    // Returns an AssertionResult so that a failure names the button concerned. The buttons are
    // fetched inside, as the check runs again after a click that may have replaced them.
    auto barIsUsable = [&] {
        const auto buttons = pane->platformButtons();
        if (buttons.size() != 3) return ::testing::AssertionFailure() << buttons.size() << " buttons";
        for (auto* button : buttons) {
            // isVisible() can be true for a button that is clipped away, so the visible region is
            // tested too.
            if (!button->isVisible() || button->height() < button->sizeHint().height() ||
                button->visibleRegion().isEmpty())
                return ::testing::AssertionFailure() << button->text().toStdString() << " is " << button->height()
                                                     << " high, shown " << button->isVisible();
        }
        // Drawn as the pane draws itself: each button's title stands out from its face.
        QWidget* top = buttons[0]->window();
        // The window is grabbed as a whole and cut up afterwards, so each button is judged on the
        // background it really has.
        const QImage drawn = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (auto* button : buttons) {
            const QRect at(button->mapTo(top, QPoint(0, 0)), button->size());
            if (textContrast(drawn.copy(at)) < 3.0)
                return ::testing::AssertionFailure() << button->text().toStdString() << " cannot be read";
        }
        return ::testing::AssertionSuccess();
    };
    EXPECT_TRUE(barIsUsable());
    QTest::mouseClick(pane->platformButtons()[1], Qt::LeftButton);
    settle();
    EXPECT_TRUE(barIsUsable());
    EXPECT_TRUE(pane->platformButtons()[1]->filter().isCurrent);
}

TEST_F(ArchiveLibraryPane, TheStripShowsThreeNewestAndAClickSelectsWithoutLeavingTheLibrary) {
    // The fifth argument rises by one per item, so "Played 4" is the newest and the strip runs 4,
    // 3, 2.
    for (int i = 0; i < 5; ++i)
        inputs.localItems.push_back(library_item("Played " + std::to_string(i), ConsoleKind::nes, std::nullopt, i,
                                                 1'699'990'000.0 - 978'307'200.0 + i));
    show();
    ASSERT_TRUE(pane->strip()->isVisible());
    const auto strip = pane->stripItems();
    ASSERT_EQ(strip.size(), 3u);
    EXPECT_EQ(strip[0]->titleLabel()->text().toStdString(), "Played 4");
    EXPECT_EQ(strip[2]->titleLabel()->text().toStdString(), "Played 2");
    EXPECT_EQ(strip[0]->cover()->width(), 52);
    // strip[1] is read again after the press, so a refresh caused by the selection must keep these
    // widgets alive.
    QTest::mouseClick(strip[1], Qt::LeftButton);
    EXPECT_EQ(model->state().selectedGameID, strip[1]->game().id());
    EXPECT_EQ(model->state().selectedSection, ArchiveSection::library);
    EXPECT_EQ(list().entries().selectedRow(), *list().entries().rowOf(strip[1]->game().id()));
    QTest::mouseClick(pane->showAllButton(), Qt::LeftButton);
    EXPECT_EQ(model->state().selectedSection, ArchiveSection::continuePlaying);

    // A single blank is a search as far as the strip is concerned, so the strip goes although
    // nothing readable was typed.
    search = " ";
    model->setSearchText(" ");
    settle();
    EXPECT_FALSE(pane->strip()->isVisible());
}

TEST_F(ArchiveLibraryPane, TheRingIsDrawnOnlyWhenSelectedAndNothingElseMoves) {
    const ArchiveTextMetrics metrics = archive_card_metrics();
    const ArchiveGame game = ArchiveGame::local(library_item("Ring", ConsoleKind::nes));
    QWidget style;
    // Paints the same card in the same place both times; selected is the one thing that differs,
    // so a differing pixel comes from the selection.
    const auto render = [&](bool selected) {
        QImage image(220, 340, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        CuratedGameCard{{game, "", "", selected}}.paint(painter, QPointF(10, 10), 180, metrics, {}, 1.0, &style);
        return image;
    };
    const QImage plain = render(false);
    const QImage ringed = render(true);
    const QRectF cover(10, 10, 180, 240);
    const QColor accent = archive_style::color(ArchiveColor::accent, &style);
    // Signed distance to the outline of the ring's rounded rectangle.
    const auto distanceToRing = [ring = cover.adjusted(-3, -3, 3, 3)](double x, double y) {
        const double r = 8;
        // The ring's rectangle runs from 7 to 193 across and 7 to 253 down, centred on (100, 130).
        // At (7, 130) qx is 93 - 85 = 8 and qy is -115, so the result is 8 + 0 - 8 = 0, on the
        // outline. At the centre it is 0 - 85 - 8 = -93: negative inside, positive outside.
        const double qx = std::abs(x - ring.center().x()) - (ring.width() / 2 - r);
        const double qy = std::abs(y - ring.center().y()) - (ring.height() / 2 - r);
        return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
    };
    int ringPixels = 0, elsewhere = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            if (plain.pixel(x, y) == ringed.pixel(x, y)) continue;
            // Differences only along the ring's path (radius 8, 3 outside the cover), within the stroke's
            // half width and a pixel of antialiasing.
            if (std::abs(distanceToRing(x + 0.5, y + 0.5)) <= 2.0) ++ringPixels;
            else {
                ++elsewhere;
                ADD_FAILURE() << "changed at " << x << "," << y;
            }
        }
    EXPECT_EQ(elsewhere, 0);
    EXPECT_GT(ringPixels, 2 * (180 + 240)); // all the way round
    // The middle of the top side, 3 above the cover and away from the rounded corners.
    const QColor onRing = ringed.pixelColor(100, 10 - 3);
    // Only the hue is compared, since blending with the white background changes the saturation
    // but hardly the hue.
    EXPECT_NEAR(onRing.hueF(), accent.hueF(), 0.05);
}
