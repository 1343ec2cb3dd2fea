#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include "app/EmulatorAppView.h"
#include "app/QtTestApplication.h"
#include "app/ScreenPixels.h"
#include "app/VestariApp.h"
#include "app/WindowTestSupport.h"
#include "input/ControllerMapping.h"
#include "platform/Bytes.h"
#include "library/store/ROMLibraryStore.h"
#include "session/EmulationSession.h"
#include "views/game-screen/FrameView.h"
#include "views/archive/ArchiveGameListView.h"
#include "views/archive/ArchiveInspector.h"
#include "views/archive/CuratedArchiveView.h"
#include "views/game-screen/LoadingOverlay.h"
#include "views/sidebar/LibraryViews.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// The real window with a library of one NES game and one DOS game whose start program is already chosen.
class HalcyraBrowserSheets : public ::testing::Test {
protected:
    void SetUp() override {
        qt_application(true);
        ASSERT_TRUE(has_x_display()) << "needs an X display (tools/run-tests starts one)";
        ASSERT_TRUE(isolated.open());
        view = isolated.view;
        ROMItem dos = ROMItem::make("Keen", ConsoleKind::dos, "keen/KEEN.EXE", 10);
        dos.dosLaunchProfile = DOSLaunchProfile{};
        dos.dosLaunchProfile->entryFile = "KEEN.EXE";
        dos.dosLaunchProfile->entrySource = DOSLaunchProfile::entrySourceUser;
        isolated.app.library().setItems({ROMItem::make("Alpha", ConsoleKind::nes, "alpha.nes", 10), dos});
        browser = view->archiveView();
        ASSERT_TRUE(spin_until([&] { return browser->isVisible() && view->archiveBrowser().isShown(); }));
    }

    void selectGame(const std::string& title) {
        for (const auto& game : view->archiveBrowser().filteredGames())
            if (game.title() == title) view->archiveBrowser().selectGame(game);
        ASSERT_TRUE(spin_until([&] {
            auto selected = view->archiveBrowser().selectedGame();
            // The inspector refreshes after the selection: until then it can still show its empty state.
            return selected && selected->title() == title && browser->inspector()->isVisible() &&
                   !browser->inspector()->showsEmptyState();
        }));
    }

    QPushButton* buttonWithText(QWidget* root, const QString& text) {
        for (auto* button : root->findChildren<QPushButton*>())
            if (button->text() == text && button->isVisible()) return button;
        return nullptr;
    }

    // The open mapping editor and the game it is for ("" for none), once it shows.
    std::optional<QString> mappingEditorGame() {
        QDialog* editor = nullptr;
        if (!spin_until([&] { return (editor = view->findChild<QDialog*>("ControllerMappingEditor")) && editor->isVisible(); }))
            return std::nullopt;
        auto* title = editor->findChild<QLabel*>("GameTitleValue");
        // What the user sees: the editor itself on screen, not only a dialog object.
        EXPECT_GT(screen_match(editor, "halcyra-mapping-editor.png"), 0.9);
        return title ? title->text() : QString();
    }

    void closeMappingEditor() {
        if (auto* editor = view->findChild<QDialog*>("ControllerMappingEditor")) editor->reject();
        ASSERT_TRUE(spin_until([&] {
            auto* editor = view->findChild<QDialog*>("ControllerMappingEditor");
            return !editor || !editor->isVisible();
        }));
    }

    IsolatedWindow isolated;
    EmulatorAppView* view = nullptr;
    CuratedArchiveView* browser = nullptr;
};

} // namespace

// The card menu, the inspector and the settings pane each open "手柄映射", for the game or for none, with a new
// request each time.
TEST_F(HalcyraBrowserSheets, EveryMappingCommandOfTheBrowserOpensTheEditor) {
    selectGame("Alpha");
    // The library pane's list, among the panes' lists, once it shows the game's card.
    ArchiveGameListView* list = nullptr;
    QModelIndex card;
    ASSERT_TRUE(spin_until([&] {
        for (auto* candidate : browser->findChildren<ArchiveGameListView*>()) {
            if (!candidate->isVisible()) continue;
            for (int row = 0; row < candidate->model()->rowCount(); ++row) {
                const QModelIndex index = candidate->model()->index(row, 0);
                if (index.data(Qt::DisplayRole).toString() == "Alpha") {
                    list = candidate;
                    card = index;
                    return true;
                }
            }
        }
        return false;
    }));
    const QPoint at = list->visualRect(card).center();
    QContextMenuEvent press(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &press);
    QMenu* menu = nullptr;
    ASSERT_TRUE(spin_until([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }));
    QAction* mapping = nullptr;
    for (auto* action : menu->actions())
        if (action->text() == "手柄映射…") mapping = action;
    ASSERT_NE(mapping, nullptr);
    mapping->trigger();
    menu->close();
    EXPECT_EQ(mappingEditorGame(), std::optional<QString>("Alpha")) << "the card's menu";
    const auto first = view->state().controllerMappingEditorRequest;
    ASSERT_TRUE(first.has_value());
    closeMappingEditor();

    QPushButton* inspectorMapping = browser->inspector()->findChild<QPushButton*>("mapping");
    ASSERT_NE(inspectorMapping, nullptr);
    ASSERT_TRUE(spin_until([&] { return inspectorMapping->isVisible(); }));
    QTest::mouseClick(inspectorMapping, Qt::LeftButton);
    EXPECT_EQ(mappingEditorGame(), std::optional<QString>("Alpha")) << "the inspector";
    ASSERT_TRUE(view->state().controllerMappingEditorRequest.has_value());
    EXPECT_NE(view->state().controllerMappingEditorRequest->id, first->id) << "a new request";
    closeMappingEditor();

    view->archiveBrowser().selectSection(ArchiveSection::settings);
    QPushButton* global = nullptr;
    ASSERT_TRUE(spin_until([&] { return (global = buttonWithText(browser, "手柄映射设置")) != nullptr; }));
    QTest::mouseClick(global, Qt::LeftButton);
    EXPECT_EQ(mappingEditorGame(), std::optional<QString>("")) << "the settings pane: for every game";
    ASSERT_TRUE(view->state().controllerMappingEditorRequest.has_value());
    EXPECT_FALSE(view->state().controllerMappingEditorRequest->item.has_value());
    closeMappingEditor();
}

// "更改 DOS 启动程序" in the inspector's more options opens the start-program sheet for the game, though it has one.
TEST_F(HalcyraBrowserSheets, ChangingTheDOSStartProgramOpensTheSheetForAGameThatHasOne) {
    selectGame("Keen");
    auto* more = browser->inspector()->findChild<QToolButton*>("moreOptions");
    ASSERT_NE(more, nullptr);
    QTest::mouseClick(more, Qt::LeftButton);
    QPushButton* change = browser->inspector()->findChild<QPushButton*>("dosStartupProgram");
    ASSERT_NE(change, nullptr);
    // The options unfold with an animation, below the inspector's fold on a small screen: a user scrolls to the
    // button once it is laid out, then clicks it.
    ASSERT_TRUE(spin_until([&] { return change->isVisible() && !change->rect().isEmpty(); }));
    auto* scroll = browser->inspector()->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    ASSERT_TRUE(spin_until([&] {
        scroll->ensureWidgetVisible(change);
        return !change->visibleRegion().isEmpty();
    }));
    QTest::mouseClick(change, Qt::LeftButton);
    QDialog* sheet = nullptr;
    ASSERT_TRUE(spin_until([&] { return (sheet = view->findChild<QDialog*>("DOSStartupProgramSheet")) && sheet->isVisible(); }))
        << "the change button is " << (change->isVisible() ? "shown" : "hidden") << ", a start is "
        << (view->state().pendingDOSLaunchItem ? "pending" : "not pending");
    EXPECT_EQ(sheet->windowTitle(), "选择 DOS 启动程序");
    EXPECT_GT(screen_match(sheet, "halcyra-dos-start-program.png"), 0.9) << "the sheet is on screen";
    ASSERT_TRUE(view->state().pendingDOSLaunchItem.has_value());
    EXPECT_EQ(view->state().pendingDOSLaunchItem->title, "Keen");
}

// A stored mapping with a value past float range loads (as infinity) but cannot be written back: "应用" then
// says why and keeps the editor open, and the stored mappings stay as they were.
TEST_F(HalcyraBrowserSheets, AMappingThatCannotBeSavedKeepsTheEditorOpenWithTheReason) {
    ControllerMappingStore& store = ControllerMappingStore::shared();
    const ControllerMappingDocument kept = store.document;
    store.document = decodeControllerMappingDocument(bytes_from_string(
        "{\"version\":1,\"consoleProfiles\":{},\"gameProfiles\":{},\"globalProfile\":{\"version\":1,"
        "\"id\":\"11111111-2222-3333-4444-555555555555\",\"name\":\"Global\",\"buttonBindings\":[],\"axes\":[\"leftX\","
        "{\"source\":\"leftX\",\"inverted\":false,\"deadZone\":1e39,\"sensitivity\":1}]}}"));
    const ControllerMappingDocument stored = store.document;

    view->archiveBrowser().selectSection(ArchiveSection::settings);
    QPushButton* global = nullptr;
    ASSERT_TRUE(spin_until([&] { return (global = buttonWithText(browser, "手柄映射设置")) != nullptr; }));
    QTest::mouseClick(global, Qt::LeftButton);
    ASSERT_TRUE(mappingEditorGame().has_value());
    QPointer<QDialog> editor = view->findChild<QDialog*>("ControllerMappingEditor");
    QTest::mouseClick(editor->findChild<QPushButton*>("ApplyButton"), Qt::LeftButton);
    QPointer<QMessageBox> failure;
    EXPECT_TRUE(spin_until([&] {
        return editor && (failure = editor->findChild<QMessageBox*>("MappingSaveFailure")) && failure->isVisible();
    }));
    if (failure) {
        EXPECT_NE(failure->informativeText().indexOf("not finite"), -1) << failure->informativeText().toStdString();
    }
    EXPECT_TRUE(editor && editor->isVisible()) << "the edit is still there to change or cancel";
    EXPECT_EQ(store.document, stored);
    if (failure) failure->accept();
    closeMappingEditor();
    store.document = kept;
}

// A key held in the game when a click opens a modal sheet is let go at once: its release would go to the sheet.
TEST_F(HalcyraBrowserSheets, AKeyHeldWhenAClickOpensTheMappingEditorIsReleasedAtOnce) {
    const std::filesystem::path rom = std::filesystem::path(VESTARI_FIXTURES_DIR) / "nes" / "counter.nes";
    ASSERT_TRUE(std::filesystem::exists(rom)) << "the cc65 cartridge is built with the suites";
    ASSERT_TRUE(std::filesystem::exists(nestopiaCorePath)) << "no Nestopia: tools/install-deps";
    EmulationSession& session = isolated.app.session();
    view->loadLibraryItem(view->importPlayableROM(rom), false);
    ASSERT_TRUE(spin_until([&] { return session.status()->isRunning() && view->frameView() && view->frameView()->isVisible(); }))
        << session.status()->displayText();
    isolated.window->activateWindow();
    view->frameView()->setFocus();
    QTest::keyPress(view->frameView(), Qt::Key_Left);
    ASSERT_TRUE(spin_until([&] { return session.controllerState()->left; }));
    QAction* mapping = isolated.window->findChild<QAction*>("ControllerMappingAction");
    ASSERT_NE(mapping, nullptr);
    mapping->trigger(); // the menu item's click
    ASSERT_TRUE(mappingEditorGame().has_value());
    EXPECT_TRUE(spin_until([&] { return !session.controllerState()->left; })) << "no key event came in between";
    closeMappingEditor();
}

// Before any load the window's hidden loading overlay counts nothing: a first paint or a screen reader would
// otherwise read the seconds since the reference date.
TEST_F(HalcyraBrowserSheets, TheHiddenLoadingOverlayCountsNothingBeforeALoad) {
    ASSERT_NE(view->loadingOverlay(), nullptr);
    EXPECT_EQ(view->loadingOverlay()->elapsedLabel()->text(), "Elapsed 0s");
}

// Return and Escape on the batch-delete confirmation keep every game: only a click on the delete button deletes.
TEST_F(HalcyraBrowserSheets, ReturnAndEscapeOnTheBatchDeleteConfirmationDeleteNothing) {
    ROMLibraryStore& store = isolated.app.library();
    view->archiveBrowser().openLocalLibrary();
    ASSERT_TRUE(spin_until([&] { return view->libraryPanelSheet() && view->libraryPanelSheet()->isVisible(); }));
    QTest::mouseClick(view->libraryPanelSheet()->manageButton(), Qt::LeftButton);
    ASSERT_TRUE(spin_until([&] { return view->libraryPanelSheet()->managementToolbar()->isVisible(); }));
    QTest::mouseClick(view->libraryPanelSheet()->managementToolbar()->findChild<QPushButton*>("SelectAllButton"), Qt::LeftButton);
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        SCOPED_TRACE(QTest::toString(key));
        QTest::mouseClick(view->libraryPanelSheet()->managementToolbar()->findChild<QPushButton*>("DeleteSelectedButton"),
                          Qt::LeftButton);
        QMessageBox* box = nullptr;
        ASSERT_TRUE(spin_until([&] { return (box = view->findChild<QMessageBox*>("BatchDeleteConfirmation")) && box->isVisible(); }));
        QTest::keyClick(box, key);
        ASSERT_TRUE(spin_until([&] { return !view->findChild<QMessageBox*>("BatchDeleteConfirmation"); }));
        EXPECT_EQ(store.items().size(), 2u);
        EXPECT_EQ(view->state().selectedLibraryItemIDs.size(), 2u);
    }
    // On screen the panel still lists both games, their titles readable.
    for (const QString& title : {QString("Alpha"), QString("Keen")}) {
        QLabel* label = nullptr;
        for (auto* candidate : view->libraryPanelSheet()->findChildren<QLabel*>("ROMRowTitle"))
            if (candidate->text() == title && candidate->isVisible()) label = candidate;
        ASSERT_NE(label, nullptr) << title.toStdString();
        view->libraryPanelSheet()->findChild<QScrollArea*>("LibraryListScroll")->ensureWidgetVisible(label);
        EXPECT_GE(textContrast(on_screen(label, "halcyra-batch-delete-kept.png")), 3.0) << title.toStdString();
    }
}
