/*
 * Drives the inspector column through a real CuratedArchiveModel and checks which panel it shows
 * and which panel state survives. Each test calls make() with its inputs first, then changes the
 * model or clicks buttons, and reads the result back from the column or the model. The model's
 * stateChanged signal leads back to ArchiveInspector::refresh(), so a selection reaches the panel
 * without a direct call.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/QtTestApplication.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "views/archive/ArchiveTestSupport.h"
#include "views/archive/ArchiveInspector.h"
#include "views/archive/CuratedArchiveModel.h"
#include "views/archive/CuratedGameCover.h"
#include "views/archive/GameInspectorView.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// The column over a real browser model with two local games, on screen.
class InspectorColumn : public ::testing::Test, public QtFirst {
protected:
    // Members are constructed in this order and destroyed in reverse, so it must not be shuffled:
    // defaults needs the directory, loop needs the clock, and covers needs the loop. The column is
    // declared after the model it is built on, so it goes first.
    TempDir dir;
    UserDefaults defaults{dir.path() / "defaults.json"};
    ManualClock clock;
    ManualMainLoop loop{clock};
    NotificationCenter center;
    CuratedGameCoverLoader covers{loop};
    // Filled only by the onDeleteLocal callback, so an empty list shows that the model has not
    // asked for a deletion.
    std::vector<std::string> deleted;
    std::unique_ptr<CuratedArchiveModel> model;
    std::unique_ptr<ArchiveInspector> column;
    Signal<>::Connection refreshes;

    CuratedArchiveInputs twoGames() {
        CuratedArchiveInputs inputs;
        // Neither item has a source game id, and no catalogue is given, so both are local entries.
        inputs.localItems = {library_item("Alpha", ConsoleKind::nes, std::nullopt, 20),
                             library_item("Beta", ConsoleKind::dos, std::nullopt, 10)};
        return inputs;
    }
    void make(CuratedArchiveInputs inputs) {
        CuratedArchiveCallbacks callbacks;
        callbacks.onDeleteLocal = [this](const ROMItem& item) { deleted.push_back(item.title); };
        model = std::make_unique<CuratedArchiveModel>(inputs, CuratedArchiveBindings{}, callbacks, defaults, loop,
                                                         center);
        // The model appears and its pending work is run before the column exists, so the column
        // starts from a settled state.
        model->appear();
        loop.runPending();
        column = std::make_unique<ArchiveInspector>(ArchiveViewContext{*model, covers});
        // As the frame does: every change of the model refreshes the column, from inside the panel's actions too.
        refreshes = model->stateChanged.connect([this] { column->refresh(); });
        // The connection is newer than the changes made by appear(), so the column has to be
        // brought up to date once by hand.
        column->refresh();
    }
    ArchiveGame game(const std::string& title) {
        for (const auto& g : model->archiveGames())
            if (g.title() == title) return g;
        // A missing title fails the test without ending it, and the caller goes on with an empty
        // entry.
        ADD_FAILURE() << title;
        return {};
    }
    void select(const std::string& title) { model->selectGame(game(title)); }
    GameInspectorView& panel() {
        // This check does not stop the test before the dereference below, so call panel() only
        // while a game is selected.
        EXPECT_FALSE(column->showsEmptyState());
        return *column->gameView();
    }
    // Looks the button up by its Qt object name at every call, so no pointer is held across a
    // selection. The names used in the tests must match those set in the panel, since findChild
    // gives null for an unknown one.
    QPushButton* button(const char* name) { return panel().findChild<QPushButton*>(name); }
};

} // namespace

TEST_F(InspectorColumn, MoreOptionsStayOpenAcrossSelectionsAndCloseAfterTheEmptyState) {
    make(twoGames());
    select("Alpha");
    panel().toggleMoreOptions();
    select("Beta");
    EXPECT_EQ(panel().inputs().game.title(), "Beta");
    EXPECT_TRUE(panel().showsMoreOptions());

    // The selection vanishes with the list: the empty state, then a fresh panel for the next game.
    CuratedArchiveInputs none;
    model->setInputs(none);
    column->refresh(); // the frame refreshes after new inputs
    EXPECT_TRUE(column->showsEmptyState());
    model->setInputs(twoGames());
    // No manual refresh is needed here: selecting changes the model, and its signal refreshes the
    // column.
    select("Alpha");
    EXPECT_FALSE(panel().showsMoreOptions());
}

TEST_F(InspectorColumn, MoreOptionsCloseWhenTheColumnCloses) {
    make(twoGames());
    select("Alpha");
    panel().toggleMoreOptions();
    model->setInspectorPresentation(false);
    model->setInspectorPresentation(true);
    EXPECT_FALSE(panel().showsMoreOptions());

    // Hidden by its frame, the column forgets it too.
    column->show();
    panel().toggleMoreOptions();
    column->hide();
    column->show();
    EXPECT_FALSE(panel().showsMoreOptions());
}

TEST_F(InspectorColumn, ShowsTheEmptyStateWithNothingSelectedEvenWhileLoading) {
    CuratedArchiveInputs loading;
    loading.isLoadingCatalog = true;
    loading.serverURL = "http://server.test";
    make(loading);
    EXPECT_TRUE(column->showsEmptyState());
    std::vector<std::string> texts;
    // Gathers the texts of labels at any depth, so the checks do not depend on layout or order.
    for (QLabel* label : column->findChildren<QLabel*>())
        if (!label->text().isEmpty()) texts.push_back(label->text().toStdString());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "选择一个游戏"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "游戏状态和启动操作会显示在这里。"), texts.end());
}

TEST_F(InspectorColumn, PlayAndDeleteGoThroughTheBrowserState) {
    make(twoGames());
    select("Beta");
    // click() does nothing on a disabled button, so this also requires that the button is enabled.
    // The click only records a candidate in the model's state.
    button("play")->click();
    ASSERT_TRUE(model->state().launchCandidate);
    EXPECT_EQ(model->state().launchCandidate->title(), "Beta");
    button("deleteLocal")->click();
    ASSERT_TRUE(model->state().pendingDeleteGame);
    EXPECT_EQ(model->state().pendingDeleteGame->title(), "Beta");
    EXPECT_TRUE(deleted.empty()) << "nothing is deleted before the confirmation";
    // A DOS game offers its start program; the NES one does not.
    EXPECT_FALSE(button("dosStartupProgram")->isHidden());
    select("Alpha");
    EXPECT_TRUE(button("dosStartupProgram")->isHidden());
}

TEST_F(InspectorColumn, SyncingMarksThePanelBusy) {
    CuratedArchiveInputs syncing = twoGames();
    syncing.isSyncing = true;
    make(syncing);
    select("Alpha");
    EXPECT_TRUE(panel().inputs().isBusy);
    EXPECT_FALSE(button("play")->isEnabled());
    EXPECT_FALSE(button("deleteLocal")->isEnabled());
    // A child of a disabled widget reports itself disabled, so this also shows that being busy
    // blocks single buttons and not the whole panel.
    EXPECT_TRUE(button("mapping")->isEnabled());
}
