/*
 * Drives the library panel's dialog through its real widgets and checks the outcome in widget
 * state, stored settings, library contents and, for colours, a grab of the screen. Each test
 * builds its own IsolatedWindow, stores any settings it needs before open(), and reaches the panel
 * by clicking the browser's button or calling openLocalLibrary(). The effects of an action arrive
 * through the event loop, so the tests poll with spin_until before they go on. Widgets that may
 * come and go are looked up again inside the polled lambda.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QToolButton>
#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QLabel>
#include <QTest>

#include <filesystem>

#include "app/WindowTestSupport.h"
#include "views/archive/ArchiveEnums.h"
#include "views/archive/CuratedArchiveView.h"
#include "library/store/ROMLibraryStore.h"
#include "session/EmulationSession.h"
#include "views/sidebar/LibraryViews.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// Pixels of the "测试" tag's red within a rectangle of the screenshot.
int redPixels(const QImage& shot, const QRect& area) {
    int count = 0;
    // Clipping keeps pixel() within the image. A null screenshot or a widget wholly off the screen
    // leaves an empty rectangle, so neither loop runs and the count is 0.
    const QRect inside = area.intersected(shot.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb p = shot.pixel(x, y);
            // A pixel such as (200, 60, 50) counts; white fails on green and blue, and the dark
            // background fails on red.
            if (qRed(p) > 170 && qGreen(p) < 110 && qBlue(p) < 110) ++count;
        }
    return count;
}

// The result is used as screenshot coordinates without conversion, which holds for a primary
// screen at the origin with a device pixel ratio of 1.
QRect globalRect(const QWidget* widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); }

} // namespace

TEST(HalcyraLibraryPanelSheet, OpensFromTheBrowserWithTheTestTagBesideFlycastQualityOnly) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    IsolatedWindow isolated;
    // Both settings are stored before open(), so the window is built with them already in place.
    isolated.defaults.set("vestari.flycast.renderScale", Json("4K"));
    isolated.defaults.set("vestari.model3.nativeResolution", Json("1080p"));
    ASSERT_TRUE(isolated.open());
    EmulatorAppView& view = *isolated.view;

    // The browser's "管理本地游戏库", in its settings pane, opens the panel.
    QAbstractButton* manage = nullptr;
    ASSERT_TRUE(spin_until([&] {
        // The browser starts afresh each time it comes on screen: ask for its settings once it is there.
        if (!view.archiveBrowser().isShown()) return false;
        view.archiveBrowser().selectSection(ArchiveSection::settings);
        // The search spans the whole window, so the text alone could match a button on a hidden
        // page; the visibility test rules that out.
        for (auto* button : isolated.window->findChildren<QAbstractButton*>())
            if (button->text() == QStringLiteral("管理本地游戏库") && button->isVisible()) manage = button;
        return manage != nullptr;
    })) << "the settings pane shows its library button" << [&] {
        // Runs just when the assertion fails. A visible Save and a hidden Back would be reported
        // as "Save+|Back-|", which tells a missing button from a hidden one.
        std::string all;
        for (auto* button : isolated.window->findChildren<QAbstractButton*>())
            all += button->text().toStdString() + (button->isVisible() ? "+" : "-") + "|";
        return all;
    }();
    QTest::mouseClick(manage, Qt::LeftButton);
    ASSERT_TRUE(spin_until([&] {
        // isVisible() turns true before the window system has mapped the dialog, so exposure is
        // awaited too. The window handle can be null until the native window exists, hence the
        // check before isExposed().
        return view.libraryPanelSheetDialog() && view.libraryPanelSheetDialog()->isVisible() &&
               view.libraryPanelSheetDialog()->windowHandle() && view.libraryPanelSheetDialog()->windowHandle()->isExposed();
    }));
    QDialog* sheet = view.libraryPanelSheetDialog();
    EXPECT_GE(sheet->width(), 420);
    EXPECT_GE(sheet->height(), 560);
    auto* flycast = sheet->findChild<QWidget*>("SettingRow-Flycast quality");
    auto* model3 = sheet->findChild<QWidget*>("SettingRow-Model 3 resolution");
    // findChild gives null for an unknown object name, and globalRect would dereference it, so the
    // test stops here in that case.
    ASSERT_TRUE(flycast && model3);

    const auto saved = std::filesystem::path(VESTARI_BINARY_DIR) / "Testing" / "halcyra-library-panel-sheet.png";
    std::filesystem::create_directories(saved.parent_path());
    QImage shot;
    // The X server paints after Qt has shown the sheet: read the screen again until the tag is there.
    spin_until([&] {
        // qWait keeps the event loop running, so the sheet can paint between grabs.
        QTest::qWait(250);
        shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        return redPixels(shot, globalRect(flycast)) > 10;
    });
    shot.save(QString::fromStdString(saved.string()));
    const QRect area = globalRect(sheet);
    // The sampling loop below does not clip as redPixels does, so the sheet must lie wholly inside
    // the image.
    ASSERT_TRUE(shot.rect().contains(area)) << "screenshot: " << saved.string();
    // The sheet's own dark background covers most of its area on the screen.
    int background = 0;
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2)
            if (QColor(shot.pixel(x, y)) == QColor(0x1c, 0x1e, 0x24)) ++background;
    // Stepping by 2 both ways samples a quarter of the pixels, and a third of those samples must
    // match. A 420 by 560 sheet gives 58800 samples and needs more than 19600.
    EXPECT_GT(background, area.width() * area.height() / 4 / 3) << "screenshot: " << saved.string();
    EXPECT_GT(redPixels(shot, globalRect(flycast)), 10) << "screenshot: " << saved.string();
    // The other row serves as the control: the same scan must find no red at all there.
    EXPECT_EQ(redPixels(shot, globalRect(model3)), 0) << "screenshot: " << saved.string();
}

TEST(HalcyraLibraryPanelSheet, DeleteLocalAsksOverTheSheetAndCancelKeepsEverything) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    IsolatedWindow isolated;
    ASSERT_TRUE(isolated.open());
    EmulatorAppView& view = *isolated.view;
    ROMLibraryStore& store = isolated.app.library();
    store.setItems({ROMItem::make("Alpha", ConsoleKind::nes, "alpha.nes", 10), ROMItem::make("Beta", ConsoleKind::gba, "beta.gba", 10)});
    view.archiveBrowser().openLocalLibrary();
    ASSERT_TRUE(spin_until([&] { return view.libraryPanelSheet() && view.libraryPanelSheet()->isVisible(); }));
    LibraryPanelView* panel = view.libraryPanelSheet();
    QTest::mouseClick(panel->manageButton(), Qt::LeftButton);
    ASSERT_TRUE(spin_until([&] { return view.libraryPanelSheet() && view.libraryPanelSheet()->managementToolbar()->isVisible(); }));
    // The panel is fetched again after the click, so the steps below do not depend on the pointer
    // taken before management mode began.
    panel = view.libraryPanelSheet();
    QTest::mouseClick(panel->managementToolbar()->findChild<QPushButton*>("SelectAllButton"), Qt::LeftButton);
    QTest::mouseClick(panel->managementToolbar()->findChild<QPushButton*>("DeleteSelectedButton"), Qt::LeftButton);
    QMessageBox* box = nullptr;
    ASSERT_TRUE(spin_until([&] { return (box = view.findChild<QMessageBox*>("BatchDeleteConfirmation")) && box->isVisible(); }));
    // The box is found under the view yet must have the sheet as its direct parent, which places
    // it over the panel and not over the main window.
    EXPECT_EQ(box->parentWidget(), view.libraryPanelSheetDialog());
    EXPECT_EQ(box->text(), "Delete local copies?");
    for (auto* button : box->buttons())
        if (button->text() == "Cancel") button->click();
    // Waits until the box has left the object tree, not merely until it is hidden.
    ASSERT_TRUE(spin_until([&] { return !view.findChild<QMessageBox*>("BatchDeleteConfirmation"); }));
    EXPECT_FALSE(view.state().isConfirmingBatchDelete);
    EXPECT_EQ(store.items().size(), 2u);
    // Cancelling drops just the question: both games stay selected and management mode stays on.
    EXPECT_EQ(view.state().selectedLibraryItemIDs.size(), 2u);
    EXPECT_TRUE(view.state().isManagingLibrary);
}

// A display setting chosen in the library panel shows in the browser's settings pane as soon as the panel closes.
TEST(HalcyraLibraryPanelSheet, ASettingChosenInThePanelShowsInTheSettingsPaneWhenItCloses) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    IsolatedWindow isolated;
    isolated.defaults.set("vestari.flycast.renderScale", Json("1080p"));
    ASSERT_TRUE(isolated.open());
    EmulatorAppView& view = *isolated.view;
    ASSERT_TRUE(spin_until([&] { return view.archiveBrowser().isShown(); }));
    view.archiveBrowser().selectSection(ArchiveSection::settings);
    // Several combo boxes share this object name, so the accessible name picks the right one. It
    // is a lambda because the pane may be rebuilt, and a kept pointer could dangle.
    auto settingsPicker = [&]() -> QComboBox* {
        for (auto* combo : view.archiveView()->findChildren<QComboBox*>("SettingsPicker"))
            if (combo->accessibleName() == QStringLiteral("Flycast 画质")) return combo;
        return nullptr;
    };
    ASSERT_TRUE(spin_until([&] { return settingsPicker() && settingsPicker()->isVisible(); }));
    const QString before = settingsPicker()->currentText();
    // Without this starting point, the final check for 4K could pass with no change made.
    EXPECT_FALSE(before.startsWith("4K"));

    view.archiveBrowser().openLocalLibrary();
    ASSERT_TRUE(spin_until([&] { return view.libraryPanelSheetDialog() && view.libraryPanelSheetDialog()->isVisible(); }));
    QWidget* row = view.libraryPanelSheetDialog()->findChild<QWidget*>("SettingRow-Flycast quality");
    ASSERT_NE(row, nullptr);
    // The row may offer its choices as a combo box or as a strip of tool buttons, and either form
    // is accepted.
    if (auto* menu = row->findChild<QComboBox*>("SettingPicker")) {
        const int index = menu->findText("4K");
        ASSERT_GE(index, 0);
        // Changing the index from code does not make Qt emit activated, so the signal is sent by
        // hand afterwards.
        menu->setCurrentIndex(index);
        Q_EMIT menu->activated(index); // what the user's choice in the open list sends
    } else {
        QToolButton* choice = nullptr;
        for (auto* segment : row->findChildren<QToolButton*>())
            if (segment->text() == "4K") choice = segment;
        ASSERT_NE(choice, nullptr);
        QTest::mouseClick(choice, Qt::LeftButton);
    }
    // The choice must reach the stored settings before the panel closes, so that the pane has the
    // new value to show.
    ASSERT_TRUE(spin_until([&] {
        const auto stored = isolated.defaults.string("vestari.flycast.renderScale");
        return stored && *stored == "4K";
    }));
    view.libraryPanelSheetDialog()->reject();
    ASSERT_TRUE(spin_until([&] { return !view.libraryPanelSheetDialog() || !view.libraryPanelSheetDialog()->isVisible(); }));
    EXPECT_TRUE(spin_until([&] { return settingsPicker() && settingsPicker()->currentText().startsWith("4K"); }))
        << "the pane still shows " << (settingsPicker() ? settingsPicker()->currentText().toStdString() : "nothing");
}

// A game at the end of a long library: the user scrolls the panel to the end, finds its row where it shows and
// clicks it; the game plays in the window and the panel closes.
TEST(HalcyraLibraryPanelSheet, TheLastGameOfALongLibraryLaunchesFromItsRowAfterScrolling) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    const auto rom = std::filesystem::path(VESTARI_FIXTURES_DIR) / "nes" / "counter.nes";
    ASSERT_TRUE(std::filesystem::exists(rom)) << "the cc65 cartridge is built with the suites";
    ASSERT_TRUE(std::filesystem::exists(nestopiaCorePath)) << "no Nestopia: tools/install-deps";
    IsolatedWindow isolated;
    ASSERT_TRUE(isolated.open());
    EmulatorAppView& view = *isolated.view;
    ROMLibraryStore& store = isolated.app.library();
    // The import supplies a record with a real id and a playable file; the 600 fillers are bare
    // records that serve to lengthen the list.
    const ROMItem game = view.importPlayableROM(rom);
    // Titles that sort before the cartridge's: it is the list's last row.
    std::vector<ROMItem> items;
    for (int i = 0; i < 600; ++i)
        items.push_back(ROMItem::make("Aaa " + std::to_string(i), ConsoleKind::nes, "aaa" + std::to_string(i) + ".nes", 10));
    items.push_back(game);
    store.setItems(items);

    view.archiveBrowser().openLocalLibrary();
    ASSERT_TRUE(spin_until([&] {
        return view.libraryPanelSheetDialog() && view.libraryPanelSheetDialog()->isVisible() &&
               view.libraryPanelSheetDialog()->windowHandle() && view.libraryPanelSheetDialog()->windowHandle()->isExposed();
    }));
    LibraryPanelView* panel = view.libraryPanelSheet();
    auto* scroll = panel->findChild<QScrollArea*>("LibraryListScroll");
    ASSERT_NE(scroll, nullptr);
    // The row under a point of the list, as the pointer finds it.
    const auto rowAt = [&](int y) -> ROMRowView* {
        // childAt returns the deepest widget at the point, often a label inside a row, so the loop
        // climbs the parents to the row. It ends with null where the point hits no row.
        QWidget* hit = scroll->viewport()->childAt(scroll->viewport()->width() / 2, y);
        while (hit && !qobject_cast<ROMRowView*>(hit)) hit = hit->parentWidget();
        return qobject_cast<ROMRowView*>(hit);
    };
    const auto shownRow = [&]() -> ROMRowView* {
        // Probing every 6 pixels finds any row at least 6 pixels tall, without relying on the
        // actual row height.
        for (int y = 1; y < scroll->viewport()->height(); y += 6)
            if (ROMRowView* row = rowAt(y))
                if (row->findChild<QLabel*>("ROMRowTitle")->text().toStdString() == game.title) return row;
        return nullptr;
    };
    EXPECT_EQ(shownRow(), nullptr) << "the last game is out of sight before scrolling";
    scroll->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    ROMRowView* row = nullptr;
    // The rows for the new scroll position may appear later, so the search repeats until the title
    // is on screen.
    ASSERT_TRUE(spin_until([&] { return (row = shownRow()) != nullptr; })) << "no row shows " << game.title;
    // A screenful of rows, not one per game.
    EXPECT_LE(panel->findChildren<ROMRowView*>().size(), 40);
    // The row was found by title, which need not be unique; the id proves it is the imported game.
    EXPECT_EQ(row->row().item.id, game.id);
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());

    EmulationSession& session = isolated.app.session();
    // A running status alone could come before the first picture, so a visible frame is required
    // as well.
    ASSERT_TRUE(spin_until([&] {
        return session.status()->isRunning() && EmulationSession::isVisibleFrame(session.videoOutput().frame());
    })) << session.status()->displayText();
    ASSERT_TRUE(session.selectedROM()->has_value());
    EXPECT_EQ(session.selectedROM()->value().id, game.id);
    EXPECT_TRUE(spin_until([&] { return !view.libraryPanelSheetDialog() || !view.libraryPanelSheetDialog()->isVisible(); }));
}
