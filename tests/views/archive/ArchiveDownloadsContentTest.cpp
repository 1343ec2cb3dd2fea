/*
 * Shows the downloads pane on top of an archive model and checks which parts are visible, which
 * rows are listed and what their buttons do to the model's state. Tests fill inputs, call shown()
 * to get the model, then build the pane; later changes go in through setInputs and a refresh of
 * the pane. Widgets are found by object name, and clicks are judged by the selected section, the
 * selected game and the pending delete, with the recorder confirming that nothing else was called.
 */
#include <QImage>
#include <QLabel>
#include <QToolButton>

#include "views/archive/ArchivePaneTestSupport.h"
#include "views/archive/ArchiveDownloadsContent.h"
#include "views/archive/ArchiveWidgets.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

class DownloadsPane : public ArchivePaneTest {
protected:
    // Rows come back in the order of the list's layout, so titlesOf gives the titles in the order
    // the list places them. Other widgets in the layout are skipped by name. Tests call this again
    // after a refresh instead of keeping the old pointers.
    std::vector<QWidget*> rowsOf(const ArchiveDownloadsContent& pane) {
        std::vector<QWidget*> rows;
        for (QWidget* widget : layout_widgets(pane.list()))
            if (widget->objectName() == "DownloadRow") rows.push_back(widget);
        return rows;
    }
    std::vector<std::string> titlesOf(const ArchiveDownloadsContent& pane) {
        std::vector<std::string> titles;
        for (QWidget* row : rowsOf(pane)) titles.push_back(row->findChild<QLabel*>("DownloadTitle")->text().toStdString());
        return titles;
    }
};

} // namespace

TEST_F(DownloadsPane, ShowsTheProgressRowTheListOrTheEmptyState) {
    // This item has no catalogue id but the highest time, 50, so it would lead the list if it were
    // let in. The others sort newest first, and the two with time 20 keep their input order.
    const ROMItem fromDisk = library_item("From disk", ConsoleKind::nes, std::nullopt, 50);
    const ROMItem older = library_item("Older", ConsoleKind::gba, 41, 10);
    const ROMItem sameTimeFirst = library_item("Same time first", ConsoleKind::nes, 42, 20);
    const ROMItem sameTimeSecond = library_item("Same time second", ConsoleKind::nes, 43, 20);
    const ROMItem newest = library_item("Newest", ConsoleKind::nes, 44, 30);
    const std::vector<std::string> listed = {"Newest", "Same time first", "Same time second", "Older"};

    struct Case {
        const char* name;
        std::vector<ROMItem> items;
        bool syncing;
        bool progress, empty;
        std::vector<std::string> titles;
    };
    // The empty state needs both no listed items and no sync. A sync with nothing to list shows
    // the progress row and the list without rows.
    const std::vector<Case> cases = {
        {"nothing", {}, false, false, true, {}},
        {"only disk items", {fromDisk}, false, false, true, {}},
        {"nothing while syncing", {}, true, true, false, {}},
        {"items", {older, fromDisk, sameTimeFirst, sameTimeSecond, newest}, false, false, false, listed},
        {"items while syncing", {older, fromDisk, sameTimeFirst, sameTimeSecond, newest}, true, true, false, listed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Inputs are set before shown() and the pane is built afterwards, so each case starts from
        // its own state.
        inputs.localItems = c.items;
        inputs.isSyncing = c.syncing;
        shown();
        auto pane = showPane<ArchiveDownloadsContent>();
        EXPECT_EQ(shows(pane->progressRow(), pane.get()), c.progress);
        EXPECT_EQ(shows(pane->emptyState(), pane.get()), c.empty);
        EXPECT_EQ(shows(pane->list(), pane.get()), !c.empty);
        EXPECT_EQ(titlesOf(*pane), c.titles);
        if (c.progress && !c.titles.empty()) {
            // When both are visible the progress row must end above the list and not overlap it.
            EXPECT_LE(pane->progressRow()->geometry().bottom(), pane->list()->geometry().top());
        }
        for (QWidget* row : rowsOf(*pane)) {
            auto* ready = row->findChild<QLabel*>("DownloadReady");
            EXPECT_EQ(ready->text(), "就绪");
            // Drawn green, though it sits in a button, whose children draw in the button-text colour.
            const QImage drawn = ready->grab().toImage();
            bool green = false;
            for (int y = 0; y < drawn.height() && !green; ++y)
                for (int x = 0; x < drawn.width() && !green; ++x) {
                    const QColor pixel = drawn.pixelColor(x, y);
                    // Green has to lead both red and blue by more than 60, which grey or black
                    // text never does: 40, 160, 80 passes and 120, 120, 120 fails. One such pixel
                    // is enough and ends both loops.
                    green = pixel.green() > pixel.red() + 60 && pixel.green() > pixel.blue() + 60;
                }
            EXPECT_TRUE(green);
            EXPECT_EQ(row->findChild<QToolButton*>("DownloadDelete")->toolTip(), "删除本地副本");
        }
    }
}

// One pane goes through three states in turn, empty, syncing and filled, so parts shown for one
// state must be hidden again in the next.
TEST_F(DownloadsPane, FollowsTheSyncFlagAndTheListOnRefresh) {
    shown();
    auto pane = showPane<ArchiveDownloadsContent>();
    EXPECT_TRUE(shows(pane->emptyState(), pane.get()));

    CuratedArchiveInputs next = inputs;
    next.isSyncing = true;
    model->setInputs(next);
    pane->refresh();
    EXPECT_TRUE(shows(pane->progressRow(), pane.get()));
    EXPECT_FALSE(shows(pane->emptyState(), pane.get()));

    next.isSyncing = false;
    next.localItems = {library_item("Arrived", ConsoleKind::nes, 42, 5)};
    model->setInputs(next);
    pane->refresh();
    EXPECT_FALSE(shows(pane->progressRow(), pane.get()));
    EXPECT_EQ(titlesOf(*pane), std::vector<std::string>{"Arrived"});
    const auto detail = rowsOf(*pane).front()->findChild<QLabel*>("DownloadDetail")->text().toStdString();
    // Compared with the model's own function, so the test ties the row to that text without fixing
    // its wording.
    EXPECT_EQ(detail, CuratedArchiveModel::downloadRowDetail(next.localItems.front()));
}

TEST_F(DownloadsPane, ARowShowsItsGameInTheLibraryAndTheTrashOnlyAsksToDelete) {
    // The times 5 and 1 put Listed in row 0 and Other in row 1, which the indexes below rely on.
    // Only Listed has a matching catalogue game.
    const ROMItem listed = library_item("Listed", ConsoleKind::nes, 42, 5);
    const ROMItem other = library_item("Other", ConsoleKind::nes, 43, 1);
    inputs.catalogGames = {catalog_game("42", "Catalogue title")};
    inputs.localItems = {listed, other};
    auto& m = shown();
    m.selectSection(ArchiveSection::downloads);
    const auto selectedBefore = m.state().selectedGameID;
    auto pane = showPane<ArchiveDownloadsContent>();
    auto rows = rowsOf(*pane);
    ASSERT_EQ(rows.size(), 2u);

    // The trash button just records a pending delete: section and selection stay as they were, and
    // after the dismissal both rows are still there.
    click(rows[1]->findChild<QToolButton*>("DownloadDelete"));
    // An ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(m.state().pendingDeleteGame);
    EXPECT_EQ(*m.state().pendingDeleteGame, ArchiveGame::local(other));
    EXPECT_EQ(m.state().selectedSection, ArchiveSection::downloads);
    EXPECT_EQ(m.state().selectedGameID, selectedBefore);
    m.dismissDelete();
    pane->refresh();
    EXPECT_EQ(rowsOf(*pane).size(), 2u);
    EXPECT_TRUE(recorder.calls.empty());

    // The row's own click leads to a refresh while it is being handled.
    auto refreshes = m.stateChanged.connect([&] { pane->refresh(); });
    click(rowsOf(*pane)[0]->findChild<QAbstractButton*>("DownloadShow"));
    EXPECT_EQ(m.state().selectedSection, ArchiveSection::library);
    // The selection uses the item's catalogue id, 42, with the prefix remote:, and not an id of
    // the local copy.
    EXPECT_EQ(m.state().selectedGameID, "remote:42");
    EXPECT_TRUE(recorder.calls.empty()) << "a row click launches nothing";
}

// With no items and no sync the panel is the way out of an empty section: its button must lead to
// the library.
TEST_F(DownloadsPane, TheEmptyStateBrowsesTheLibrary) {
    auto& m = shown();
    m.selectSection(ArchiveSection::downloads);
    auto pane = showPane<ArchiveDownloadsContent>();
    auto* panel = pane->emptyState();
    EXPECT_GE(panel->height(), 420);
    // The search covers nested children at any depth, so the message may sit anywhere inside the
    // panel.
    const auto labels = panel->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                            [](QLabel* label) { return label->text() == "还没有 Bramblecast 游戏缓存"; }));
    click(button_named(panel, "浏览游戏库"));
    EXPECT_EQ(m.state().selectedSection, ArchiveSection::library);
}
