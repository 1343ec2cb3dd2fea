// The game workspace in the real window: the tone cartridge (its background goes off while A is held) plays with
// Nestopia, and the on-screen pad, the runtime controls and the presentations are driven as a person would; the
// workspace at the sizes the window allows, under openbox, with the counting cartridge.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include "app/OpenboxDisplay.h"
#include "app/ScreenPixels.h"
#include "app/WindowTestSupport.h"
#include "views/game-screen/FloatingGameScreenPanel.h"
#include "views/game-screen/FrameView.h"
#include "views/game-screen/FullScreenGameView.h"
#include "views/game-screen/InputPadView.h"
#include "views/game-screen/PC98Controls.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

class HalcyraWorkspace : public ::testing::Test {
protected:
    void SetUp() override {
        qt_application(true);
        ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb")) << "needs an X display (tools/run-tests)";
        const fs::path rom = fs::path(VESTARI_FIXTURES_DIR) / "nes" / "tone.nes";
        ASSERT_TRUE(fs::exists(rom)) << "the cc65 cartridge is built with the suites";
        ASSERT_TRUE(fs::exists(nestopiaCorePath)) << "no Nestopia: tools/install-deps";
        ASSERT_TRUE(isolated.open());
        isolated.view->loadLibraryItem(isolated.view->importPlayableROM(rom), false);
        ASSERT_TRUE(spin_until([&] {
            return session().status()->isRunning() && EmulationSession::isVisibleFrame(session().videoOutput().frame());
        })) << session().status()->displayText();
        // The workspace, not the full-screen player the start brings up.
        leave_full_screen_player(view());
        striped = steady_picture(session());
    }
    EmulatorAppView& view() { return *isolated.view; }
    EmulationSession& session() { return isolated.app.session(); }
    QAbstractButton* cell(RuntimeControlID id) {
        QCoreApplication::processEvents();
        return view().runtimeControls()->cellButton(id);
    }
    // What the X server shows of the window, saved beside the test results.
    QImage shot(const char* name) {
        QCoreApplication::processEvents();
        QImage image = QGuiApplication::primaryScreen()->grabWindow(isolated.window->winId()).toImage().convertToFormat(
            QImage::Format_RGB32);
        const fs::path saved = fs::path(VESTARI_BINARY_DIR) / "Testing" / name;
        fs::create_directories(saved.parent_path());
        image.save(QString::fromStdString(saved.string()));
        return image;
    }
    static void sendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
        QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
    }

    IsolatedWindow isolated;
    Bytes striped;
};

// Share of the rectangle's pixels that are not near-black.
double litShare(const QImage& image, QRect area) {
    area = area.intersected(image.rect());
    std::int64_t lit = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) lit += qGray(image.pixel(x, y)) > 40;
    return area.isEmpty() ? 0 : double(lit) / double(area.width() * area.height());
}

} // namespace

TEST_F(HalcyraWorkspace, ThePictureIsInTheScreenBoxAndThePadsAPlaysTheGame) {
    GameScreenWindow* screen = view().gameScreen();
    ASSERT_NE(screen, nullptr);
    const QRect picture(screen->mapTo(isolated.window, screen->pictureGeometry().topLeft()), screen->pictureGeometry().size());
    // The X server shows the game's picture a while after the window has it: on a busy machine, a long while.
    QImage playing;
    spin_until([&] {
        playing = shot("halcyra-workspace-playing.png");
        return litShare(playing, picture.adjusted(4, 4, -4, -4)) > 0.5;
    });
    EXPECT_GT(litShare(playing, picture.adjusted(4, 4, -4, -4)), 0.5) << "the striped picture fills its box";
    EXPECT_LT(litShare(playing, QRect(picture.right() + 8, picture.top(), 6, picture.height())), 0.5);

    std::vector<bool> a;
    auto watch = session().controllerState().connect([&](const ControllerState& s) {
        if (a.empty() || a.back() != s.a) a.push_back(s.a);
    });
    PadButtonView* button = view().inputPad()->button(ControllerButton::a);
    ASSERT_NE(button, nullptr);
    const QPoint centre = button->rect().center();
    QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, centre);
    EXPECT_TRUE(spin_until([&] { return session().videoOutput().frame().pixels() != striped; }));
    EXPECT_TRUE(button->isActive());
    const QImage held = button->grab().toImage();
    EXPECT_GT(qGray(held.pixel(4, held.height() / 2)), 200) << "a held button shows a white face";
    EXPECT_EQ(view().inputPad()->statusLabel()->text(), QString("Touch: A"));

    // Moving 60 points off keeps it held; only the lift releases, and only changes reach the session.
    sendMouse(button, QEvent::MouseMove, centre + QPoint(60, 0), Qt::LeftButton);
    sendMouse(button, QEvent::MouseMove, centre + QPoint(60, 30), Qt::LeftButton);
    EXPECT_TRUE(session().touchControllerState().a);
    sendMouse(button, QEvent::MouseButtonRelease, centre + QPoint(60, 30), Qt::NoButton);
    EXPECT_FALSE(session().touchControllerState().a);
    EXPECT_EQ(a, (std::vector<bool>{true, false}));
    EXPECT_TRUE(spin_until([&] { return session().videoOutput().frame().pixels() == striped; }));
    EXPECT_EQ(view().inputPad()->statusLabel()->text(), QString("Touch: A")) << "release keeps the label";
}

TEST_F(HalcyraWorkspace, AHeldPadButtonIsReleasedWhenThePadGoesAway) {
    // Held, then the pad is hidden by pure-enjoy mode: the game must not keep seeing the button.
    PadButtonView* button = view().inputPad()->button(ControllerButton::a);
    QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    ASSERT_TRUE(session().touchControllerState().a);
    cell(RuntimeControlID::pure)->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(view().inputPad()->isVisible());
    EXPECT_FALSE(session().touchControllerState().a);
    EXPECT_TRUE(spin_until([&] { return session().videoOutput().frame().pixels() == striped; }));
    QTest::keyClick(isolated.window, Qt::Key_Escape);
    ASSERT_TRUE(spin_until([&] { return view().inputPad()->isVisible(); }));

    // Held, then the game is closed: the next game starts with nothing held.
    button = view().inputPad()->button(ControllerButton::a);
    QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    ASSERT_TRUE(session().touchControllerState().a);
    QTest::mouseClick(view().homeButton(), Qt::LeftButton);
    EXPECT_FALSE(session().selectedROM()->has_value());
    EXPECT_FALSE(session().touchControllerState().a);
}

TEST_F(HalcyraWorkspace, APadButtonHeldWhileAnotherGameLoadsIsNotHeldInTheNewGame) {
    PadButtonView* button = view().inputPad()->button(ControllerButton::a);
    ASSERT_NE(button, nullptr);
    QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    ASSERT_TRUE(session().touchControllerState().a);
    const fs::path next = fs::path(VESTARI_FIXTURES_DIR) / "nes" / "counter.nes";
    ASSERT_TRUE(fs::exists(next)) << "the cc65 cartridge is built with the suites";
    view().loadLibraryItem(view().importPlayableROM(next), false);
    ASSERT_TRUE(spin_until([&] {
        return session().status()->isRunning() && session().selectedROM()->has_value() &&
               session().selectedROM()->value().fileName.find("counter") != std::string::npos;
    })) << session().status()->displayText();
    EXPECT_FALSE(session().touchControllerState().a) << "the new game starts with the pad let go";
    EXPECT_FALSE(session().controllerState()->a);
}

TEST_F(HalcyraWorkspace, PureCentresTheCabinetOnBlackEscapeReturnsAndFloatShowsPanelAndPlaceholder) {
    EXPECT_EQ(view().headerTitle()->text(), QString("tone"));
    cell(RuntimeControlID::pure)->click();
    ASSERT_TRUE(spin_until([&] { return view().pureEnjoyView()->isVisible(); }));
    GameScreenWindow* screen = view().gameScreen();
    const QPoint centre = screen->mapTo(isolated.window, screen->rect().center());
    const QPoint windowCentre = view().mapTo(isolated.window, view().rect().center());
    EXPECT_NEAR(centre.x(), windowCentre.x(), 2);
    EXPECT_NEAR(centre.y(), windowCentre.y(), 2);
    steady_picture(session());
    const QImage pure = shot("halcyra-pure-enjoy.png");
    const QPoint corner = view().mapTo(isolated.window, QPoint(4, view().height() - 5));
    EXPECT_EQ(qGray(pure.pixel(corner)), 0) << "the cabinet stands on black";
    EXPECT_FALSE(view().runtimeControls()->isVisible());

    QTest::keyClick(isolated.window, Qt::Key_Escape);
    ASSERT_TRUE(spin_until([&] { return !view().pureEnjoyView()->isVisible(); }));
    EXPECT_TRUE(session().status()->isRunning());
    EXPECT_TRUE(view().runtimeControls()->isVisible());

    cell(RuntimeControlID::floating)->click();
    QCoreApplication::processEvents();
    ASSERT_TRUE(view().floatingPanel()->isVisible());
    EXPECT_TRUE(view().floatingPlaceholder()->isVisible());
    EXPECT_TRUE(view().floatingPanel()->isAncestorOf(screen));
    EXPECT_EQ(view().floatingPanel()->width(), 680);
    EXPECT_EQ(cell(RuntimeControlID::floating)->property("symbol").toString(), QString("pin.fill"));
    steady_picture(session());
    const QImage floating = shot("halcyra-floating.png");
    const QRect panelPicture(screen->mapTo(isolated.window, screen->pictureGeometry().topLeft()), screen->pictureGeometry().size());
    EXPECT_GT(litShare(floating, panelPicture.adjusted(4, 4, -4, -4)), 0.5) << "the game plays in the panel";

    QTest::mouseClick(view().floatingPanel()->dockButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_FALSE(view().floatingPanel()->isVisible());
    EXPECT_FALSE(view().floatingPanel()->isAncestorOf(screen));
}

TEST_F(HalcyraWorkspace, FullScreenShowsTheGameOnBlackAndExitReturnsWithTheGameRunning) {
    cell(RuntimeControlID::fullScreen)->click();
    ASSERT_TRUE(spin_until([&] { return view().fullScreenView()->isVisible(); }));
    FullScreenGameView* full = view().fullScreenView();
    GameScreenWindow* screen = view().gameScreen();
    EXPECT_TRUE(full->isAncestorOf(screen));
    EXPECT_FALSE(view().runtimeControls()->isVisible());
    EXPECT_FALSE(view().workspaceHeader()->isVisible());
    EXPECT_EQ(full->geometry(), view().rect());
    // Fit: the NES picture (8:7 pixels, 4:3 shown) is as tall as the view and centred on black.
    EXPECT_EQ(screen->geometry(), full->pictureRect(session().videoOutput().frame()));
    EXPECT_EQ(screen->height(), full->height());
    EXPECT_NEAR(screen->geometry().center().x(), full->rect().center().x(), 2);
    steady_picture(session());
    const QPoint corner = full->mapTo(isolated.window, QPoint(2, full->height() - 3));
    const QRect picture(screen->mapTo(isolated.window, screen->pictureGeometry().topLeft()), screen->pictureGeometry().size());
    QImage image;
    spin_until([&] {
        image = shot("halcyra-full-screen.png");
        return litShare(image, picture.adjusted(8, 120, -8, -8)) > 0.5;
    });
    EXPECT_EQ(qGray(image.pixel(corner)), 0) << "black bars beside the picture";
    EXPECT_GT(litShare(image, picture.adjusted(8, 120, -8, -8)), 0.5) << "the game plays full screen";

    // Outside the system's full screen Escape leaves the player as it is; its Exit returns to the workspace.
    QTest::keyClick(isolated.window, Qt::Key_Escape);
    EXPECT_TRUE(view().fullScreenView()->isVisible());
    QTest::mouseClick(full->exitButton(), Qt::LeftButton);
    ASSERT_TRUE(spin_until([&] { return !view().fullScreenView()->isVisible(); }));
    EXPECT_TRUE(session().status()->isRunning());
    EXPECT_TRUE(view().runtimeControls()->isVisible());
    EXPECT_FALSE(full->isAncestorOf(screen));
    EXPECT_TRUE(session().selectedROM().get().has_value());
}

// A cabinet larger than the window lies under pure mode's controls: they stay on the screen over its picture.
TEST_F(HalcyraWorkspace, PureModesControlsStayOnScreenOverACabinetLargerThanTheWindow) {
    // The Pure CRT skin's picture fills its cabinet nearly to the edge.
    QComboBox* skin = view().runtimeControls()->cellPicker(RuntimeControlID::skin);
    ASSERT_NE(skin, nullptr);
    const int crt = skin->findText("Pure CRT");
    ASSERT_GE(crt, 0);
    skin->setCurrentIndex(crt);
    Q_EMIT skin->activated(crt);
    cell(RuntimeControlID::pure)->click();
    ASSERT_TRUE(spin_until([&] { return view().pureEnjoyView()->isVisible(); }, 5000));
    auto* size = view().pureEnjoyView()->findChild<SegmentedPicker*>("PureSizePicker");
    auto* library = view().pureEnjoyView()->findChild<QPushButton*>("PureLibraryButton");
    ASSERT_TRUE(size && library);
    ASSERT_EQ(size->segment(3)->text(), "Real");
    real_click(size->segment(3));
    ASSERT_TRUE(spin_until([&] { return isolated.defaults.string("vestari.pureCabinetSize").value_or("") == "real"; }));
    steady_picture(session());
    const QRect picture(view().frameView()->mapToGlobal(QPoint(0, 0)), view().frameView()->size());
    ASSERT_TRUE(picture.intersects(QRect(size->mapToGlobal(QPoint(0, 0)), size->size()))) << "the picture reaches the picker";
    std::vector<QAbstractButton*> controls{library};
    for (int i = 0; i < 4; ++i) controls.push_back(size->segment(i));
    for (QAbstractButton* control : controls)
        EXPECT_GT(screen_match(control, "halcyra-pure-real.png"), 0.9) << control->text().toStdString();
}

// A game that fails to load says so in the header's status line; nothing writes it across the on-screen pad.
TEST_F(HalcyraWorkspace, AFailedLoadIsShownInTheHeaderAndNotOverThePad) {
    std::vector<PadButtonView*> pad;
    for (QWidget* child : view().inputPad()->findChildren<QWidget*>())
        if (auto* button = dynamic_cast<PadButtonView*>(child); button && button->isVisible()) pad.push_back(button);
    ASSERT_GE(pad.size(), 8u);
    const auto on_screen_now = [&](QWidget* widget) {
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        return screen.copy(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
    };
    QTest::qWait(300);
    std::vector<QImage> playing;
    for (PadButtonView* button : pad) playing.push_back(on_screen_now(button));

    // Not a cartridge: Nestopia turns it down.
    const fs::path broken = isolated.home.path() / "games" / "Broken.nes";
    fs::create_directories(broken.parent_path());
    write_file(broken, std::string(4096, 'x'));
    view().loadLibraryItem(view().importPlayableROM(broken), false);
    ASSERT_TRUE(spin_until([&] { return session().status()->kind() == EmulatorStatus::Kind::failed; }))
        << session().status()->displayText();
    const std::string failure = session().status()->text();
    ASSERT_TRUE(spin_until([&] { return view().headerStatus()->isVisible(); }, 5000));
    EXPECT_EQ(view().headerStatus()->text().toStdString(), failure);
    EXPECT_GE(textContrast(on_screen(view().headerStatus(), "halcyra-failed-load.png")), 3.0) << "the header shows it";
    ASSERT_TRUE(view().inputPad()->isVisible());
    for (std::size_t i = 0; i < pad.size(); ++i)
        EXPECT_GT(share_alike(on_screen_now(pad[i]), playing[i]), 0.99)
            << "pad button " << i << " looks as it did while the game played";
}

namespace {

// A control of the workspace as it is shown: its rectangle on the screen and a name to tell it by.
struct ShownControl {
    QWidget* widget;
    std::string name;
    QRect onScreen() const { return {widget->mapToGlobal(QPoint(0, 0)), widget->size()}; }
    // The part of it that its window and every widget around it leave in sight.
    QRect inSight() const {
        QRect seen = onScreen();
        for (QWidget* around = widget->parentWidget(); around; around = around->parentWidget())
            seen &= QRect(around->mapToGlobal(QPoint(0, 0)), around->size());
        return seen;
    }
};

std::string name_of(QWidget* widget) {
    QString text;
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
    if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
    if (text.isEmpty()) text = widget->accessibleName();
    return (widget->objectName() + " \"" + text + "\"").toStdString();
}

// Every control shown in the workspace: buttons, pickers, fields, pad buttons and the texts beside them, and
// the game screen they are laid out around.
std::vector<ShownControl> workspace_controls(EmulatorAppView& view) {
    std::vector<ShownControl> controls;
    std::vector<QWidget*> parts{view.workspaceHeader(), view.runtimeControls(), view.inputPad(), view.cabinetSection()};
    if (view.gameScreen() && view.gameScreen()->isVisible()) controls.push_back({view.gameScreen(), "the game screen"});
    for (QWidget* part : parts) {
        if (!part || !part->isVisible()) continue;
        for (QWidget* child : part->findChildren<QWidget*>()) {
            if (!child->isVisible()) continue;
            auto* label = qobject_cast<QLabel*>(child);
            const bool control = qobject_cast<QAbstractButton*>(child) || qobject_cast<QComboBox*>(child) ||
                                 qobject_cast<QLineEdit*>(child) || dynamic_cast<PadButtonView*>(child) ||
                                 (label && !label->text().isEmpty());
            if (control) controls.push_back({child, name_of(child)});
        }
    }
    return controls;
}

} // namespace

// At every size the window allows (the smallest, 800 × 600 and a few around them) each control of the workspace
// can be seen and reached: none lies over another, none past the window's edge or cut by what holds it; when the
// window is too short for them all, the workspace scrolls them into view, as the mouse wheel shows.
TEST(HalcyraWorkspaceSizes, everyControlCanBeSeenAndReachedAtEverySizeTheWindowAllows) {
    OpenboxDisplay display;
    ASSERT_TRUE(display.ready()) << "openbox never took the display";
    qt_application(true);
    IsolatedWindow isolated;
    ASSERT_TRUE(play_counting_cartridge(isolated));
    EmulatorAppView& view = *isolated.view;
    // As a user comes to the workspace: out of the system's full screen with Escape, then the player's Exit.
    FullScreenGameView* full = view.fullScreenView();
    ASSERT_TRUE(spin_until([&] { return isolated.window->isFullScreen(); }));
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : isolated.window, Qt::Key_Escape);
    ASSERT_TRUE(spin_until([&] { return !isolated.window->isFullScreen() && full->controlsBar()->isVisible(); }));
    real_click(full->exitButton());
    ASSERT_TRUE(spin_until([&] { return view.workspaceHeader()->isVisible() && view.inputPad()->isVisible(); }));
    ASSERT_TRUE(isolated.app.session().status()->isRunning());

    const QSize smallest(1, 1);
    const QSize sizes[] = {{800, 600}, smallest, {760, 640}, {1024, 600}, {900, 480}, {1200, 680}};
    bool scrolledSomewhere = false, focusedOutOfSight = false;
    for (const QSize requested : sizes) {
        isolated.window->resize(requested);
        QSize expected;
        const bool settled = spin_until([&] {
            expected = requested.expandedTo(isolated.window->minimumSize());
            return isolated.window->size() == expected && view.width() == expected.width() &&
                   !isolated.window->isFullScreen();
        });
        EXPECT_TRUE(settled) << requested.width() << "×" << requested.height() << " gave " << isolated.window->width()
                             << "×" << isolated.window->height() << ", its workspace " << view.width() << " wide";
        if (!settled) continue;
        QCoreApplication::processEvents();
        const std::string at = std::to_string(expected.width()) + "×" + std::to_string(expected.height());
        const QRect window(view.mapToGlobal(QPoint(0, 0)), view.size());
        // The workspace's own scroll bar, at its right edge, while it is taller than the window.
        QScrollBar* scroll = view.findChild<QScrollBar*>("WorkspaceScrollBar", Qt::FindDirectChildrenOnly);
        const bool scrolls = scroll && scroll->isVisible();
        scrolledSomewhere |= scrolls;
        const auto controls = workspace_controls(view);
        ASSERT_GE(controls.size(), 30u) << at;

        for (std::size_t i = 0; i < controls.size(); ++i)
            for (std::size_t j = i + 1; j < controls.size(); ++j) {
                QWidget* a = controls[i].widget;
                QWidget* b = controls[j].widget;
                if (a->isAncestorOf(b) || b->isAncestorOf(a)) continue;
                EXPECT_FALSE(controls[i].onScreen().intersects(controls[j].onScreen()))
                    << at << ": " << controls[i].name << " lies over " << controls[j].name;
            }

        // Each whole in sight at some place of the scroll bar (the only one when nothing scrolls).
        std::vector<int> places{0};
        if (scrolls) {
            for (int value = scroll->pageStep() / 2; value < scroll->maximum(); value += scroll->pageStep() / 2)
                places.push_back(value);
            places.push_back(scroll->maximum());
        }
        std::vector<bool> seen(controls.size(), false);
        for (int value : places) {
            if (scrolls) scroll->setValue(value);
            QCoreApplication::processEvents();
            const QRect clear = scrolls ? window.adjusted(0, 0, -scroll->width(), 0) : window;
            // The picture is a window of its own that no widget clips: it never goes up under the menu bar.
            EXPECT_GE(view.gameScreen()->mapToGlobal(QPoint(0, 0)).y(), window.top()) << at << " scrolled " << value;
            for (std::size_t i = 0; i < controls.size(); ++i) {
                const QRect shown = controls[i].onScreen();
                seen[i] = seen[i] || (controls[i].inSight() == shown && clear.contains(shown));
            }
        }
        for (std::size_t i = 0; i < controls.size(); ++i)
            EXPECT_TRUE(seen[i]) << at << ": " << controls[i].name << " is never whole in sight";
        if (scrolls) {
            scroll->setValue(0);
            QCoreApplication::processEvents();
            // The wheel turned over a pad button in sight brings the pad's bottom row up.
            PadButtonView* down = view.inputPad()->button(ControllerButton::down);
            ASSERT_NE(down, nullptr);
            const int before = down->mapToGlobal(QPoint(0, 0)).y();
            QWidget* over = nullptr;
            for (const ShownControl& control : controls)
                if (dynamic_cast<PadButtonView*>(control.widget) && window.contains(control.onScreen())) over = control.widget;
            ASSERT_NE(over, nullptr) << at << ": no pad button in sight";
            const QPoint point = over->mapToGlobal(over->rect().center());
            XServerScreen hand;
            EXPECT_TRUE(spin_until([&] {
                hand.scrollDown(point.x(), point.y());
                QTest::qWait(50);
                return down->mapToGlobal(QPoint(0, 0)).y() < before;
            })) << at << ": the wheel leaves the workspace where it is";

            // Scrolled to the end, the header is out of sight: the keyboard's focus reaching Home brings it back.
            scroll->setValue(scroll->maximum());
            QCoreApplication::processEvents();
            QWidget* home = view.homeButton();
            const auto homeInSight = [&] { return window.contains(QRect(home->mapToGlobal(QPoint(0, 0)), home->size())); };
            if (!homeInSight()) {
                focusedOutOfSight = true;
                view.runtimeControls()->cellButton(RuntimeControlID::fullScreen)->setFocus(Qt::TabFocusReason);
                home->setFocus(Qt::BacktabFocusReason);
                EXPECT_TRUE(spin_until(homeInSight)) << at << ": the focused Home button stays out of sight";
            }
            scroll->setValue(0);
            QCoreApplication::processEvents();
        }
    }
    EXPECT_TRUE(scrolledSomewhere) << "no size of the table was too short for the workspace";
    EXPECT_TRUE(focusedOutOfSight) << "no size of the table scrolled the header out of sight";
}
