// The window as it is read: text and symbols against what lies behind them, on what the X server shows, and
// the settings pane's pickers at their full size.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <QPainter>

#include <algorithm>

#include "app/ScreenPixels.h"
#include "app/WindowTestSupport.h"
#include "library/store/ROMLibraryStore.h"
#include "views/archive/ArchiveSettingsContent.h"
#include "views/archive/ArchiveSidebar.h"
#include "views/archive/ArchiveStyle.h"
#include "views/archive/CuratedArchiveView.h"
#include "views/archive/CuratedGameCover.h"
#include "views/archive/GameInspectorView.h"
#include "platform/MainLoop.h"
#include "views/game-screen/FloatingGameScreenPanel.h"
#include "views/game-screen/RuntimeControlsBar.h"
#include "views/sidebar/LibraryViews.h"
#include "views/sidebar/StatusWidgets.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

class HalcyraReadableWindow : public ::testing::Test {
protected:
    void SetUp() override {
        qt_application(true);
        ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb")) << "needs an X display (tools/run-tests)";
        ASSERT_TRUE(isolated.open());
        isolated.window->resize(1400, 900);
        view = isolated.view;
        isolated.app.library().setItems(
            {ROMItem::make("Alpha", ConsoleKind::nes, "alpha.nes", 10), ROMItem::make("Beta", ConsoleKind::nes, "beta.nes", 10)});
        ASSERT_TRUE(spin_until([&] { return view->archiveView()->isVisible() && view->archiveBrowser().isShown(); }));
    }

    void clickSection(const QString& title) {
        QListWidget* list = view->archiveView()->findChild<QListWidget*>("ArchiveSectionList");
        for (int row = 0; row < list->count(); ++row)
            if (list->item(row)->text() == title) {
                QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                                  list->visualItemRect(list->item(row)).center());
            }
    }

    IsolatedWindow isolated;
    EmulatorAppView* view = nullptr;
};

} // namespace

// The selected sidebar row's symbol stands out from the row's highlight.
TEST_F(HalcyraReadableWindow, TheSelectedSidebarRowsSymbolReadsOnTheHighlight) {
    clickSection("下载");
    QListWidget* list = view->archiveView()->findChild<QListWidget*>("ArchiveSectionList");
    ASSERT_TRUE(spin_until([&] { return list->currentItem() && list->currentItem()->text() == "下载"; }));
    const QRect row = list->visualItemRect(list->currentItem());
    // The symbol's square at the row's leading edge, before the title.
    const QImage symbol = on_screen(list->viewport(), "halcyra-sidebar-selected.png", QRect(row.left(), row.top(), 24, row.height()));
    EXPECT_GE(textContrast(symbol), 3.0);
}

// The management toolbar's "All" and "Clear", both enabled, read on the dark library panel.
TEST_F(HalcyraReadableWindow, TheManagementToolbarsTextButtonsReadOnTheDarkPanel) {
    view->archiveBrowser().openLocalLibrary();
    ASSERT_TRUE(spin_until([&] { return view->libraryPanelSheet() && view->libraryPanelSheet()->isVisible(); }));
    LibraryPanelView* panel = view->libraryPanelSheet();
    QTest::mouseClick(panel->manageButton(), Qt::LeftButton);
    ASSERT_TRUE(spin_until([&] { return panel->managementToolbar()->isVisible(); }));
    auto* all = panel->managementToolbar()->findChild<QPushButton*>("SelectAllButton");
    auto* clear = panel->managementToolbar()->findChild<QPushButton*>("ClearSelectionButton");
    QTest::mouseClick(all, Qt::LeftButton);
    ASSERT_TRUE(spin_until([&] { return clear->isEnabled(); }));
    ASSERT_TRUE(all->isEnabled());
    EXPECT_GE(textContrast(on_screen(all, "halcyra-management-toolbar.png")), 3.0) << "All";
    EXPECT_GE(textContrast(on_screen(clear, "halcyra-management-toolbar.png")), 3.0) << "Clear";
}

// With a game in play: the status row's active "State slot 1" pill reads on the dark workspace, with its symbol;
// the floating screen's pin is our glyph, not a box.
TEST_F(HalcyraReadableWindow, TheStatusRowAndTheFloatingPinReadOnTheDarkWorkspace) {
    const fs::path rom = fs::path(VESTARI_FIXTURES_DIR) / "nes" / "tone.nes";
    ASSERT_TRUE(fs::exists(rom)) << "the cc65 cartridge is built with the suites";
    ASSERT_TRUE(fs::exists(nestopiaCorePath)) << "no Nestopia: tools/install-deps";
    EmulationSession& session = isolated.app.session();
    view->loadLibraryItem(view->importPlayableROM(rom), false);
    ASSERT_TRUE(spin_until([&] { return session.status()->isRunning(); })) << session.status()->displayText();
    leave_full_screen_player(*view);
    RuntimeControlsBar* bar = view->runtimeControls();
    ASSERT_TRUE(spin_until([&] { return bar->isVisible() && bar->cellButton(RuntimeControlID::save); }));
    QTest::mouseClick(bar->cellButton(RuntimeControlID::save), Qt::LeftButton);
    ROMStatusPill* pill = bar->saveStatePill();
    ASSERT_TRUE(spin_until([&] { return pill->isActive() && pill->text() == "State slot 1"; })) << pill->text().toStdString();
    const QImage shown = on_screen(pill, "halcyra-status-row.png");
    EXPECT_GE(textContrast(shown.copy(shown.rect().adjusted(3, 3, -3, -3))), 3.0);
    // The symbol sits before the text, in the text's colour: ink in the pill's leading square.
    const QRgb behind = shown.pixel(3, shown.height() / 2);
    EXPECT_GT(inkAgainst(shown.copy(6, 0, 20, shown.height()), behind), 20) << "the pill's symbol";

    QTest::mouseClick(bar->cellButton(RuntimeControlID::floating), Qt::LeftButton);
    ASSERT_TRUE(spin_until([&] { return view->floatingPanel() && view->floatingPanel()->isVisible(); }));
    auto* pin = view->floatingPanel()->findChild<QLabel*>("FloatingPanelPin");
    ASSERT_NE(pin, nullptr);
    ASSERT_TRUE(spin_until([&] { return pin->isVisible(); }));
    const QImage pinShown = on_screen(pin, "halcyra-floating-pin.png");
    const QRgb panel = pinShown.pixel(0, 0);
    // The screen's pin against our pin glyph and against the stand-in circle, each drawn the same size on the
    // panel's colour: it is the first (an emoji or a box is not), and not the second.
    const auto drawn = [&](std::string_view symbol) {
        QImage image(pinShown.size(), QImage::Format_RGB32);
        image.fill(panel);
        QPainter painter(&image);
        const double side = 16;
        archive_style::paintSymbol(painter, QRectF((image.width() - side) / 2, (image.height() - side) / 2, side, side),
                                   symbol, QColor(0x9a, 0x9a, 0xa6));
        return image;
    };
    const auto differing = [&](const QImage& other) {
        int count = 0;
        for (int y = 0; y < pinShown.height(); ++y)
            for (int x = 0; x < pinShown.width(); ++x)
                count += (contrast(pinShown.pixel(x, y), panel) > 1.6) != (contrast(other.pixel(x, y), panel) > 1.6);
        return count;
    };
    const int inked = inkAgainst(pinShown, panel);
    EXPECT_GT(inked, 20) << "the pin shows";
    EXPECT_LT(differing(drawn("pin.fill")), inked / 5) << "the pin is our glyph";
    EXPECT_GT(differing(drawn("no.such.symbol")), inked / 3) << "the pin is not the stand-in circle";
    QTest::mouseClick(view->floatingPanel()->findChild<QAbstractButton*>("FloatingPanelDockButton"), Qt::LeftButton);
}

// Every picker of the settings pane has its full height in its row and is not cut by its group, the "测试" tag
// shows whole beside the Model 2 output at 4K, and the pane's column takes the width the pane offers.
TEST_F(HalcyraReadableWindow, TheSettingsPanesPickersShowWholeAndTheColumnWidens) {
    clickSection("设置");
    QScrollArea* scroll = view->archiveView()->scrollArea(ArchiveSection::settings);
    QWidget* column = nullptr;
    ASSERT_TRUE(spin_until([&] { return (column = scroll->findChild<QWidget*>("SettingsColumn")) && column->isVisible(); }));
    QWidget* pane = column->parentWidget();
    // The layout takes the column's width on a later turn.
    const auto filled = [&] { return column->width() == std::min(column->maximumWidth(), pane->contentsRect().width()); };
    EXPECT_TRUE(spin_until(filled)) << column->width() << " in " << pane->contentsRect().width();
    EXPECT_GT(column->width(), column->sizeHint().width()) << "the column widens into the pane";

    const auto pickers = pane->findChildren<QComboBox*>("SettingsPicker");
    ASSERT_EQ(pickers.size(), 6);
    QComboBox* output = nullptr;
    for (QComboBox* picker : pickers) {
        SCOPED_TRACE(picker->accessibleName().toStdString());
        if (picker->accessibleName() == "Model 2 输出") output = picker;
        EXPECT_GE(picker->height(), picker->sizeHint().height());
        EXPECT_GE(picker->width(), picker->minimumSizeHint().width());
        scroll->ensureWidgetVisible(picker, 0, 0);
        QCoreApplication::processEvents();
        EXPECT_EQ(picker->visibleRegion(), QRegion(picker->rect())) << "the picker is cut";
    }
    ASSERT_NE(output, nullptr);
    // Chosen from the keyboard as a user would: End picks the last choice, "4K".
    output->setFocus();
    QTest::keyClick(output, Qt::Key_End);
    auto* tag = pane->findChild<QWidget*>("TestTag");
    ASSERT_NE(tag, nullptr);
    ASSERT_TRUE(spin_until([&] { return tag->isVisible(); }));
    scroll->ensureWidgetVisible(tag, 0, 0);
    QCoreApplication::processEvents();
    EXPECT_GE(tag->width(), tag->sizeHint().width());
    EXPECT_GE(tag->height(), tag->sizeHint().height());
    EXPECT_EQ(tag->visibleRegion(), QRegion(tag->rect())) << "the tag is cut";
    // On screen the tag's red text is all there: as much red as the tag draws on its own.
    const auto red = [](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                count += qRed(p) > 150 && qGreen(p) < 110 && qBlue(p) < 110;
            }
        return count;
    };
    const int own = red(tag->grab().toImage().convertToFormat(QImage::Format_RGB32));
    ASSERT_GT(own, 10);
    EXPECT_GE(red(on_screen(tag, "halcyra-settings-pickers.png")), own * 9 / 10);
    EXPECT_EQ(isolated.defaults.string("vestari.model2.outputResolution"), std::optional<std::string>("4K"));
}

// Buttons whose text runs long keep the style's padding between the text and their border.
TEST_F(HalcyraReadableWindow, LongButtonTextsKeepTheStylesPaddingToTheirBorder) {
    const auto titled = [](QWidget*, const QString& text) -> QPushButton* {
        for (QWidget* widget : QApplication::allWidgets())
            if (auto* button = qobject_cast<QPushButton*>(widget); button && button->text() == text) return button;
        return nullptr;
    };
    clickSection("设置");
    QPushButton* library = nullptr;
    ASSERT_TRUE(spin_until([&] { return (library = titled(view->archiveView(), "管理本地游戏库")) && library->isVisible(); }));
    ManualClock clock;
    ManualMainLoop loop{clock};
    CuratedGameCoverLoader covers{loop};
    GameInspectorView inspector{covers};
    QPushButton* mapping = titled(&inspector, "为此游戏设置手柄映射");
    ASSERT_NE(mapping, nullptr);
    view->sheets().requestControllerMappingEditor(isolated.app.library().items().front());
    QPushButton* binding = nullptr;
    ASSERT_TRUE(spin_until([&] {
        return view->sheets().mappingEditor() && view->sheets().mappingEditor()->isVisible() &&
               (binding = view->sheets().mappingEditor()->findChild<QPushButton*>("Binding_up"));
    }));
    ASSERT_EQ(binding->text(), "方向键上 + 左摇杆上");
    const int padding = archive_style::buttonPadding().left() + archive_style::buttonPadding().right();
    for (QPushButton* button : {library, mapping, binding}) {
        SCOPED_TRACE(button->text().toStdString());
        const int text = button->fontMetrics().horizontalAdvance(button->text());
        EXPECT_GE(button->sizeHint().width(), text + padding);
        if (button->isVisible()) {
            EXPECT_GE(button->width(), text + padding);
        }
    }
}

// With nothing selected the toolbar's batch actions are disabled and look it: their text is dimmer than when
// a selection enables them.
TEST_F(HalcyraReadableWindow, TheManagementToolbarsDisabledActionsLookDisabled) {
    view->archiveBrowser().openLocalLibrary();
    ASSERT_TRUE(spin_until([&] { return view->libraryPanelSheet() && view->libraryPanelSheet()->isVisible(); }, 15000));
    LibraryPanelView* panel = view->libraryPanelSheet();
    QTest::mouseClick(panel->manageButton(), Qt::LeftButton);
    ASSERT_TRUE(spin_until([&] { return panel->managementToolbar()->isVisible(); }));
    const std::vector<QPushButton*> actions = {panel->managementToolbar()->findChild<QPushButton*>("StarSelectedButton"),
                                               panel->managementToolbar()->findChild<QPushButton*>("UnstarSelectedButton"),
                                               panel->managementToolbar()->findChild<QPushButton*>("RedownloadSelectedButton")};
    // The text's contrast with the button's face, right of the icon: readable (4.5:1) when enabled, dimmed below
    // it when disabled.
    const auto textContrastOf = [](QPushButton* button) {
        const QImage shown = on_screen(button, "halcyra-management-actions.png");
        const int from = std::max(0, shown.width() / 2 - button->fontMetrics().horizontalAdvance(button->text()) / 2 + 8);
        return textContrast(shown.copy(from, 0, shown.width() - from, shown.height()));
    };
    for (QPushButton* action : actions) {
        SCOPED_TRACE(action->text().toStdString());
        ASSERT_FALSE(action->isEnabled());
        EXPECT_LT(textContrastOf(action), 4.5);
    }
    QTest::mouseClick(panel->managementToolbar()->findChild<QPushButton*>("SelectAllButton"), Qt::LeftButton);
    ASSERT_TRUE(spin_until([&] { return actions[0]->isEnabled() && actions[1]->isEnabled(); }));
    for (QPushButton* action : {actions[0], actions[1]}) {
        SCOPED_TRACE(action->text().toStdString());
        EXPECT_GE(textContrastOf(action), 4.5);
    }
}

// A title of 200 characters in the 1280 × 820 window: the inspector's star and each of its buttons stay in the
// column, scrolled to where a user finds them, and the screen shows each as it draws itself.
TEST_F(HalcyraReadableWindow, ALongTitleKeepsTheInspectorsStarAndButtonsInView) {
    isolated.window->resize(1280, 820);
    std::string words;
    while (words.size() < 200) words += "Legend ";
    std::string han;
    for (int i = 0; i < 200; ++i) han += "龙";
    const std::vector<std::pair<const char*, std::string>> titles = {
        {"one word", std::string(200, 'W')}, {"words", words.substr(0, 200)}, {"Chinese", han}};
    for (const auto& [kind, title] : titles) {
        SCOPED_TRACE(kind);
        ROMItem item = ROMItem::make(title, ConsoleKind::nes, "long.nes", 10);
        isolated.app.library().setItems({item});
        CuratedArchiveView& archive = *view->archiveView();
        archive.model().selectSection(ArchiveSection::library);
        for (const auto& game : archive.model().filteredGames())
            if (game.localItem && game.localItem->id == item.id) archive.model().selectGame(game);
        archive.refreshNow();
        GameInspectorView* inspector = nullptr;
        ASSERT_TRUE(spin_until([&] {
            inspector = archive.inspector() ? archive.inspector()->gameView() : nullptr;
            auto* shown = inspector ? inspector->findChild<QLabel*>("title") : nullptr;
            return shown && shown->isVisible() && shown->text().toStdString() == title;
        }));
        auto* scroll = inspector->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        const QRect column(scroll->viewport()->mapToGlobal(QPoint(0, 0)), scroll->viewport()->size());
        for (const char* name : {"favorite", "play", "details", "moreOptions", "deleteLocal"}) {
            auto* control = inspector->findChild<QWidget*>(name);
            ASSERT_TRUE(control && control->isVisible()) << name;
            scroll->ensureWidgetVisible(control, 0, 8);
            QCoreApplication::processEvents();
            const QRect at(control->mapToGlobal(QPoint(0, 0)), control->size());
            EXPECT_TRUE(column.contains(at)) << name << " lies outside the column";
            EXPECT_GT(screen_match(control, "halcyra-inspector-long-title.png"), 0.9) << name;
        }
        scroll->verticalScrollBar()->setValue(0);
    }
}

// A Model 3 game of a 200-character title plays (on the stand-in runtime) in the 1280 × 820 window: the header's
// title and a long status line end in an ellipsis and leave its buttons in the window, and the cabinet section's
// heading and labels read on the dark workspace.
TEST_F(HalcyraReadableWindow, TheHeaderAndTheCabinetSectionReadWithALongTitle) {
    const fs::path runtime = fs::path(VESTARI_FIXTURES_DIR) / "model3-runtime" / "bin" / "supermodel";
    ASSERT_TRUE(fs::exists(runtime)) << "the stand-in Model 3 runtime is built with the suites";
    ScopedEnv host("VESTARI_MODEL3_HOST_EXECUTABLE", runtime.string());
    isolated.window->resize(1280, 820);
    std::string title;
    while (title.size() < 200) title += "Lost World Special ";
    title.resize(200);
    const ROMItem item = ROMItem::make(title, ConsoleKind::model3, "Scud.zip", 11);
    ROMLibraryStore& library = isolated.app.library();
    library.setItems({item});
    write_file(library.romsFolder() / item.fileName, std::string("model 3 set"));
    EmulationSession& session = isolated.app.session();
    view->sessionControls().load(item);
    ASSERT_TRUE(spin_until([&] { return session.status()->isRunning(); })) << session.status()->displayText();
    leave_full_screen_player(*view);
    auto* header = view->findChild<QWidget*>("WorkspaceHeader");
    ASSERT_TRUE(spin_until([&] { return header->isVisible(); }));

    const QRect window(isolated.window->mapToGlobal(QPoint(0, 0)), isolated.window->size());
    const auto expectButtonsInView = [&](const char* shot) {
        for (const char* name : {"ReturnToLibraryButton", "OpenLibraryPanelButton"}) {
            auto* button = view->findChild<QPushButton*>(name);
            ASSERT_TRUE(button && button->isVisible()) << name;
            EXPECT_TRUE(window.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()))) << name;
            EXPECT_GT(screen_match(button, shot), 0.9) << name << " (" << shot << ")";
        }
    };
    // A line that ends in an ellipsis leaves its last columns clear; one cut off runs its letters to the edge.
    const auto expectEndsBeforeTheEdge = [&](QLabel* line, const char* shot) {
        const QImage shown = on_screen(line, shot);
        const QRgb background = shown.pixel(shown.width() - 1, 0);
        EXPECT_EQ(inkAgainst(shown.copy(shown.width() - 3, 0, 3, shown.height()), background), 0)
            << line->objectName().toStdString() << " is cut at its edge (" << shot << ")";
        EXPECT_GT(inkAgainst(shown, background), 20) << line->objectName().toStdString() << " shows its text";
    };
    expectButtonsInView("halcyra-header-long-title.png");
    expectEndsBeforeTheEdge(view->findChild<QLabel*>("WorkspaceTitle"), "halcyra-header-long-title.png");
    std::string status;
    while (status.size() < 300) status += "The cabinet waits for its peer on the local network. ";
    session.showMessage(status);
    QCoreApplication::processEvents();
    expectButtonsInView("halcyra-header-long-status.png");
    expectEndsBeforeTheEdge(view->headerStatus(), "halcyra-header-long-status.png");

    auto* box = view->findChild<QGroupBox*>();
    ASSERT_TRUE(spin_until([&] { return box && box->isVisible(); })) << "the cabinet section shows for a Model 3 game";
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.subControls = QStyle::SC_GroupBoxLabel;
    const QRect heading = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    EXPECT_GE(textContrast(on_screen(box, "halcyra-cabinet-section.png", heading)), 4.5) << "the heading";
    QLabel* mode = nullptr;
    for (auto* label : box->findChildren<QLabel*>())
        if (label->text() == "Play Mode") mode = label;
    ASSERT_NE(mode, nullptr);
    EXPECT_GE(textContrast(on_screen(mode, "halcyra-cabinet-section.png")), 4.5) << "the Play Mode label";
    session.unloadCurrentROM();
}
