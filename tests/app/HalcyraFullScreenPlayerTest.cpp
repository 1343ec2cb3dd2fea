// The real window under an X server of its own with openbox, which answers full-screen requests.
#include <gtest/gtest.h>

#include <SDL.h>

#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QToolButton>

#include <QComboBox>

#include <filesystem>
#include <map>

#include "app/OpenboxDisplay.h"
#include "app/ScreenPixels.h"
#include "app/StorageRootInstance.h"
#include "app/WindowTestSupport.h"
#include "views/game-screen/RuntimeControlsBar.h"
#include "platform/Process.h"
#include "views/game-screen/GameScreenGeometry.h"
#include "views/game-screen/FullScreenGameView.h"
#include "views/game-screen/PC98Controls.h"
#include "input/GameControllerBridge.h"
#include "input/VirtualJoystick.h"
#include "platform/Error.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// The share of the image's pixels near the colour.
double share_near(const QImage& image, QColor colour, int tolerance) {
    if (image.isNull()) return 0;
    std::int64_t hits = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (std::abs(p.red() - colour.red()) <= tolerance && std::abs(p.green() - colour.green()) <= tolerance &&
                std::abs(p.blue() - colour.blue()) <= tolerance)
                ++hits;
        }
    return double(hits) / (double(image.width()) * image.height());
}

QRect screen_rect() { return QGuiApplication::primaryScreen()->geometry(); }

// Each control is on the screen as it draws itself (within the deadline, as the X server repaints in its time);
// a control that is not is named, with its share.
::testing::AssertionResult shown_over_everything(const std::vector<QAbstractButton*>& controls, const std::string& name) {
    std::string hidden;
    spin_until([&] {
        hidden.clear();
        for (QAbstractButton* control : controls)
            if (const double share = screen_match(control, (name + ".png").c_str()); share <= 0.9)
                hidden += " \"" + control->text().toStdString() + "\" " + std::to_string(share);
        return hidden.empty();
    });
    if (hidden.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name << ": hidden on the screen:" << hidden;
}

// The real Halcyra started again on the window's storage root, with no file: it hands over to the running window,
// which comes forward, and ends.
::testing::AssertionResult second_start(IsolatedWindow& isolated) {
    const std::filesystem::path halcyra = std::filesystem::path(VESTARI_BINARY_DIR) / "app" / "Halcyra";
    if (!std::filesystem::exists(halcyra)) return ::testing::AssertionFailure() << "build the Halcyra target first";
    std::map<std::string, std::string> env = {
        {"HOME", isolated.home.path().string()},
        {"VESTARI_APP_SUPPORT_DIRECTORY", isolated.storage.path().string()},
        {"DISPLAY", qEnvironmentVariable("DISPLAY").toStdString()},
        {"QT_QPA_PLATFORM", "xcb"},
        {"SDL_AUDIODRIVER", "dummy"},
        {"PATH", "/usr/bin:/bin"},
    };
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR", "XAUTHORITY"})
        if (const char* value = std::getenv(name)) env[name] = value;
    const std::filesystem::path log = isolated.home.path() / "second-start.log";
    ProcessOptions options;
    options.executable = halcyra;
    options.environment = env;
    options.stdoutPath = log;
    options.stderrPath = log;
    auto child = ChildProcess::spawn(options);
    if (!spin_until([&] { return !child->isRunning(); }) || child->exitStatus() != std::optional<int>(0))
        return ::testing::AssertionFailure() << "the second start did not hand over and end: " << read_text(log);
    return ::testing::AssertionSuccess();
}

// The window goes from the screen and comes back, as a minimised or hidden window does.
::testing::AssertionResult hidden_and_shown(QWidget* window) {
    window->hide();
    if (!spin_until([&] { return !window->isVisible(); })) return ::testing::AssertionFailure() << "never hidden";
    window->show();
    if (!QTest::qWaitForWindowExposed(window, window_wait_ms)) return ::testing::AssertionFailure() << "never shown again";
    return ::testing::AssertionSuccess();
}

// Where the picture lies in the area of the screen: the box around its lit pixels, the black around it left out
// (the test cartridge's picture is lit along its edges). Only the rows from `top` down are read.
QRect lit_box(const QImage& area, int top = 0) {
    QRect box;
    for (int y = top; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x) {
            const QRgb p = area.pixel(x, y);
            if (std::max({qRed(p), qGreen(p), qBlue(p)}) > 40) box |= QRect(x, y, 1, 1);
        }
    return box;
}

} // namespace

TEST(HalcyraFullScreenPlayer, aRunningGameCoversTheScreenAndExitGivesTheWindowBack) {
    OpenboxDisplay display;
    ASSERT_TRUE(display.ready()) << "openbox never took the display";
    qt_application(true);
    ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb"));
    IsolatedWindow isolated;
    ASSERT_TRUE(play_counting_cartridge(isolated));
    EmulatorAppView& view = *isolated.view;
    EmulationSession& session = isolated.app.session();

    // The start brings the player up, and the window manager takes the window to full screen.
    ASSERT_TRUE(spin_until([&] { return isolated.window->isFullScreen() && isolated.window->geometry() == screen_rect(); }))
        << "window at " << isolated.window->geometry().width() << "x" << isolated.window->geometry().height();
    EXPECT_TRUE(view.state().isFullScreenPlayerPresented);
    EXPECT_TRUE(view.state().isNativeGameFullScreen);
    EXPECT_EQ(view.fullScreenPlayer().presentationOptions().bits, 5u);
    EXPECT_FALSE(isolated.window->menuBar()->isVisible());
    ASSERT_TRUE(spin_until([&] { return view.fullScreenView() && view.fullScreenView()->isVisible(); }));
    steady_picture(session);
    // The picture fills the screen's height (the NES picture is wider than tall, so it is pillar-boxed).
    const QRect picture(view.frameView()->mapToGlobal(QPoint(0, 0)), view.frameView()->size());
    EXPECT_GE(picture.height(), screen_rect().height() * 9 / 10);
    expect_screen_shows_frame(view, session, "fullscreen-player");

    // In the system's full screen the player's bar is hidden. Escape leaves the system's full screen and keeps
    // the player, whose bar then shows: its display modes can be chosen, and Exit ends the player.
    EXPECT_FALSE(view.fullScreenView()->findChild<QPushButton*>("FullScreenExitButton")->isVisible());
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : isolated.window, Qt::Key_Escape);
    ASSERT_TRUE(spin_until([&] { return !isolated.window->isFullScreen() && !view.state().isNativeGameFullScreen; }));
    EXPECT_TRUE(view.state().isFullScreenPlayerPresented) << "Escape keeps the player";
    EXPECT_EQ(view.fullScreenPlayer().presentationOptions().bits, 0u);
    FullScreenGameView* full = view.fullScreenView();
    ASSERT_TRUE(spin_until([&] { return full->controlsBar()->isVisible(); }));
    // In every display mode, each chosen with the real pointer, the bar lies over the picture: its segments and
    // Exit are on the screen as they draw themselves.
    const std::pair<const char*, GameFullScreenDisplayMode> modes[] = {{"Fit", GameFullScreenDisplayMode::fit},
                                                                       {"Fill", GameFullScreenDisplayMode::fill},
                                                                       {"Stretch", GameFullScreenDisplayMode::stretch},
                                                                       {"Integer", GameFullScreenDisplayMode::integer}};
    std::vector<QWidget*> bar;
    for (int i = 0; i < 4; ++i) bar.push_back(full->modePicker()->segment(i));
    bar.push_back(full->exitButton());
    for (int i = 0; i < 4; ++i) {
        const auto& [label, mode] = modes[i];
        ASSERT_EQ(full->modePicker()->segment(i)->text(), label);
        real_click(full->modePicker()->segment(i));
        ASSERT_TRUE(spin_until([&] { return full->values().mode == mode; })) << label;
        const std::string shot = std::string("halcyra-fullscreen-bar-") + label + ".png";
        for (QWidget* control : bar) {
            const QString text = static_cast<QAbstractButton*>(control)->text();
            EXPECT_GT(screen_match(control, shot.c_str()), 0.9) << text.toStdString() << " in " << label;
        }
    }
    EXPECT_EQ(isolated.defaults.string("vestari.fullScreenDisplayMode").value_or(""), "integer");
    real_click(full->exitButton());
    ASSERT_TRUE(spin_until([&] { return !view.state().isFullScreenPlayerPresented; }));
    EXPECT_TRUE(spin_until([&] { return view.workspaceHeader()->isVisible(); })) << "the workspace is back";
    EXPECT_TRUE(session.status()->isRunning());
    EXPECT_TRUE(isolated.window->menuBar()->isVisible());
    EXPECT_NE(isolated.window->geometry(), screen_rect());

    // Full Screen in the runtime controls brings it back.
    auto* button = view.runtimeControls()->findChild<QPushButton*>("RuntimeCellFullScreen");
    ASSERT_NE(button, nullptr);
    button->click();
    ASSERT_TRUE(spin_until([&] { return isolated.window->isFullScreen() && view.state().isFullScreenPlayerPresented; }));
    EXPECT_EQ(view.fullScreenPlayer().presentationOptions().bits, 5u);

    // A failure in the player shows its panel over the picture.
    session.report(Error("The game stopped: the test broke it"));
    ASSERT_TRUE(spin_until([&] { return full->errorPanel()->isVisible(); }));
    EXPECT_GT(screen_match(full->errorPanel(), "halcyra-fullscreen-error.png"), 0.9);
}

TEST(HalcyraMappingEditor, theWindowsEditorNamesADualSensesButtonsAndShowsTheCaptureInOrange) {
    qt_application(true);
    ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb")) << "needs an X display (tools/run-tests starts one)";
    IsolatedWindow isolated;
    ASSERT_TRUE(isolated.open());
    EmulatorAppView& view = *isolated.view;
    view.controllerMappingAction()->trigger();
    ControllerMappingEditorView* editor = view.sheets().mappingEditor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(spin_until([&] { return editor->isVisible(); }));
    auto* bridge = isolated.app.session().gameControllerBridge();
    ASSERT_NE(bridge, nullptr);
    EXPECT_TRUE(bridge->controllerInputGate().isMappingEditorActive);

    VirtualJoystick pad("DualSense Wireless Controller", SDL_JOYSTICK_TYPE_GAMECONTROLLER);
    auto* line = editor->findChild<QLabel*>("ControllerLine");
    ASSERT_TRUE(spin_until([&] { return line->isVisible(); })) << "the pad never showed";
    EXPECT_EQ(line->text(), "DualSense Wireless Controller · GameController");
    auto* bindA = editor->findChild<QPushButton*>("Binding_a");
    EXPECT_EQ(bindA->text(), "\u00D7");

    auto* capture = editor->findChild<QLabel*>("CaptureLabel");
    EXPECT_FALSE(capture->isVisible());
    editor->findChild<QPushButton*>("Binding_start")->click();
    ASSERT_TRUE(spin_until([&] { return capture->isVisible(); }));
    // Armed, it first waits until no button is held; the next poll finds none.
    EXPECT_TRUE(spin_until([&] { return capture->text() == "按下要绑定到 Start 的按键"; })) << capture->text().toStdString();
    // On the screen: the label's text is drawn in orange.
    QImage shot;
    double orange = 0;
    spin_until([&] {
        QTest::qWait(100);
        const QRect area(capture->mapToGlobal(QPoint(0, 0)), capture->size());
        shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(area);
        orange = share_near(shot, QColor(255, 149, 0), 60);
        return orange > 0.01;
    });
    const std::filesystem::path saved = std::filesystem::path(VESTARI_BINARY_DIR) / "Testing" / "halcyra-mapping-capture.png";
    std::filesystem::create_directories(saved.parent_path());
    shot.save(QString::fromStdString(saved.string()));
    EXPECT_GT(orange, 0.01) << "screenshot: " << saved;
    // Escape is 取消: the sheet goes and the bridge takes the pad again.
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_FALSE(bridge->controllerInputGate().isMappingEditorActive);
}

// A second start raises the running window; hiding and showing it maps it again. The player's bar and the
// pure-enjoy controls lie over the picture, which is a window of its own: they stay over it each time.
TEST(HalcyraFullScreenPlayer, theLayersOverThePictureStayOnTopWhenASecondStartRaisesTheWindowOrItIsShownAgain) {
    OpenboxDisplay display;
    ASSERT_TRUE(display.ready()) << "openbox never took the display";
    qt_application(true);
    IsolatedWindow isolated;
    ASSERT_EQ(isolated.app.claimStorageRoot({}).outcome, StorageRootInstance::Outcome::running);
    ASSERT_TRUE(play_counting_cartridge(isolated));
    EmulatorAppView& view = *isolated.view;
    ASSERT_TRUE(spin_until([&] { return isolated.window->isFullScreen(); }));
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : isolated.window, Qt::Key_Escape);
    ASSERT_TRUE(spin_until([&] { return !isolated.window->isFullScreen() && !view.state().isNativeGameFullScreen; }));
    FullScreenGameView* full = view.fullScreenView();
    ASSERT_TRUE(spin_until([&] { return full->controlsBar()->isVisible(); }));
    std::vector<QAbstractButton*> bar;
    for (int i = 0; i < 4; ++i) bar.push_back(full->modePicker()->segment(i));
    bar.push_back(full->exitButton());
    EXPECT_TRUE(shown_over_everything(bar, "halcyra-bar-playing"));

    ASSERT_TRUE(second_start(isolated));
    EXPECT_TRUE(shown_over_everything(bar, "halcyra-bar-second-start"));
    ASSERT_TRUE(hidden_and_shown(isolated.window));
    EXPECT_TRUE(shown_over_everything(bar, "halcyra-bar-shown-again"));

    // The same game in pure-enjoy mode, the cabinet at its largest (the Pure CRT picture fills it nearly to the
    // edge), so that the picture reaches under the controls.
    real_click(full->exitButton());
    ASSERT_TRUE(spin_until([&] { return view.workspaceHeader()->isVisible(); }));
    QComboBox* skin = view.runtimeControls()->cellPicker(RuntimeControlID::skin);
    ASSERT_NE(skin, nullptr);
    const int crt = skin->findText("Pure CRT");
    ASSERT_GE(crt, 0);
    skin->setCurrentIndex(crt);
    Q_EMIT skin->activated(crt);
    view.runtimeControls()->cellButton(RuntimeControlID::pure)->click();
    ASSERT_TRUE(spin_until([&] { return view.pureEnjoyView()->isVisible(); }));
    auto* size = view.pureEnjoyView()->findChild<SegmentedPicker*>("PureSizePicker");
    auto* library = view.pureEnjoyView()->findChild<QPushButton*>("PureLibraryButton");
    ASSERT_TRUE(size && library);
    real_click(size->segment(3));
    ASSERT_TRUE(spin_until([&] { return isolated.defaults.string("vestari.pureCabinetSize").value_or("") == "real"; }));
    ASSERT_TRUE(spin_until([&] {
        return QRect(view.frameView()->mapToGlobal(QPoint()), view.frameView()->size())
            .intersects(QRect(size->mapToGlobal(QPoint()), size->size()));
    })) << "the picture reaches the picker";
    std::vector<QAbstractButton*> pure{library};
    for (int i = 0; i < 4; ++i) pure.push_back(size->segment(i));
    EXPECT_TRUE(shown_over_everything(pure, "halcyra-pure-playing"));
    ASSERT_TRUE(second_start(isolated));
    EXPECT_TRUE(shown_over_everything(pure, "halcyra-pure-second-start"));
    ASSERT_TRUE(hidden_and_shown(isolated.window));
    EXPECT_TRUE(shown_over_everything(pure, "halcyra-pure-shown-again"));
}

// The display modes on the X screen, a 256 × 240 NES frame, in the player of the window and in the system's
// full screen: Stretch covers the player edge to edge, Fit leaves black columns on both sides (rows on a screen
// narrower than the frame), Integer shows the frame's height times a whole number.
TEST(HalcyraFullScreenPlayer, eachDisplayModeLaysThePictureOutAsItSaysOnTheScreen) {
    OpenboxDisplay display;
    ASSERT_TRUE(display.ready()) << "openbox never took the display";
    qt_application(true);
    IsolatedWindow isolated;
    ASSERT_TRUE(play_counting_cartridge(isolated));
    EmulatorAppView& view = *isolated.view;
    EmulationSession& session = isolated.app.session();
    ASSERT_TRUE(spin_until([&] { return isolated.window->isFullScreen(); }));
    FullScreenGameView* full = view.fullScreenView();
    const EmulatorFrame frame = session.videoOutput().frame();
    ASSERT_EQ(frame.width(), 256);
    ASSERT_EQ(frame.height(), 240);
    const double ratio = emulationDisplayAspectRatio(ConsoleKind::nes, frame);
    const auto leave_system_full_screen = [&] {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : isolated.window, Qt::Key_Escape);
        return spin_until([&] { return !isolated.window->isFullScreen() && full->controlsBar()->isVisible(); });
    };
    ASSERT_TRUE(leave_system_full_screen());
    // A window that fits the screen, so that the whole player is there to be read.
    isolated.window->resize(1200, 600);
    ASSERT_TRUE(spin_until([&] {
        return full->size() == view.size() && screen_rect().contains(isolated.window->frameGeometry()) &&
               isolated.window->width() == 1200;
    })) << isolated.window->width() << "x" << isolated.window->height();

    const char* labels[] = {"Fit", "Fill", "Stretch", "Integer"};
    for (int i : {2, 0, 3}) {
        const std::string label = labels[i];
        real_click(full->modePicker()->segment(i));
        ASSERT_TRUE(spin_until([&] { return full->values().mode == allCases<GameFullScreenDisplayMode>()[static_cast<std::size_t>(i)]; })) << label;
        for (const bool system : {false, true}) {
            if (system) {
                // Out of the player and back by the runtime controls' Full Screen, into the system's full screen.
                real_click(full->exitButton());
                ASSERT_TRUE(spin_until([&] { return view.workspaceHeader()->isVisible(); }));
                view.runtimeControls()->cellButton(RuntimeControlID::fullScreen)->click();
                ASSERT_TRUE(spin_until([&] { return isolated.window->isFullScreen() && full->isVisible() &&
                                                    full->geometry().size() == screen_rect().size(); }));
            }
            const std::string where = label + (system ? " in the system's full screen" : " in the window");
            const std::string name = "halcyra-mode-" + label + (system ? "-system.png" : ".png");
            // In the window the bar covers the picture's top: its rows are left out, and Integer's height is
            // read from the picture's bottom edge, as the picture is centred.
            const int top = system ? 0 : full->controlsBar()->height();
            const int W = full->width(), H = full->height();
            QRect box;
            bool laidOut = false;
            spin_until([&] {
                QTest::qWait(200);
                box = lit_box(on_screen(full, name.c_str()), top);
                const int height = 2 * (box.bottom() + 1) - H;
                switch (i) {
                case 0:
                    // Black columns on both sides where the player is wider than the frame, else black rows.
                    if (double(W) / H > ratio)
                        laidOut = box.left() > 2 && W - 1 - box.right() > 2 &&
                                  std::abs(box.left() - (W - 1 - box.right())) <= 2 && box.bottom() >= H - 2;
                    else
                        laidOut = box.left() <= 1 && W - 1 - box.right() <= 1 && H - 1 - box.bottom() > 2 &&
                                  std::abs(height - W / ratio) <= 2;
                    break;
                case 2: laidOut = box == QRect(0, top, W, H - top); break;
                default: {
                    const int k = static_cast<int>(std::lround(height / 240.0));
                    laidOut = k >= 1 && std::abs(height - 240 * k) <= 2 && std::abs(box.width() - ratio * 240 * k) <= 2;
                }
                }
                return laidOut;
            }, 10000);
            EXPECT_TRUE(laidOut) << where << ": the picture lies at " << box.x() << "," << box.y() << " " << box.width()
                                 << "x" << box.height() << " in the player's " << W << "x" << H;
            if (system) {
                ASSERT_TRUE(leave_system_full_screen());
            }
        }
    }
}

// A picture larger than its place, in the player's Fill and in pure-enjoy's Real on a large window, is cut at
// the place's edge: the menu bar above it stays whole on the screen.
TEST(HalcyraFullScreenPlayer, aPictureLargerThanItsPlaceLeavesTheMenuBarWhole) {
    qt_application(true);
    IsolatedWindow isolated;
    ASSERT_TRUE(play_counting_cartridge(isolated));
    EmulatorAppView& view = *isolated.view;
    QWidget* menu = isolated.window->menuBar();
    FullScreenGameView* full = view.fullScreenView();
    ASSERT_TRUE(spin_until([&] { return isolated.window->isFullScreen() && full && full->isVisible(); }));
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : isolated.window, Qt::Key_Escape);
    ASSERT_TRUE(spin_until([&] { return !isolated.window->isFullScreen() && full->controlsBar()->isVisible(); }));
    // Wider than the screen, so that the Real cabinet's height binds and it reaches above the window's content.
    isolated.window->setGeometry(0, 0, 1900, screen_rect().height());
    ASSERT_TRUE(spin_until([&] { return full->isVisible() && full->width() == view.width() && menu->isVisible(); }));
    // The part of the menu bar on the screen, as the X server shows it and as it draws itself.
    const auto menu_match = [&](const char* name) {
        double share = 0;
        spin_until([&] {
            QTest::qWait(200);
            const QRect shown = QRect(menu->mapToGlobal(QPoint()), menu->size()).intersected(screen_rect());
            const QImage own = menu->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(
                QRect(menu->mapFromGlobal(shown.topLeft()), shown.size()));
            share = share_alike(on_screen(menu, name, QRect(menu->mapFromGlobal(shown.topLeft()), shown.size())), own);
            return share > 0.9;
        }, 10000);
        return share;
    };
    real_click(full->modePicker()->segment(1));
    ASSERT_TRUE(spin_until([&] { return full->values().mode == GameFullScreenDisplayMode::fill; }));
    ASSERT_LT(view.frameView()->mapToGlobal(QPoint()).y(), menu->mapToGlobal(QPoint(0, menu->height())).y())
        << "the Fill picture reaches above the player";
    EXPECT_GT(menu_match("halcyra-fill-menu.png"), 0.9);

    // Exit lies beyond the screen's edge in this window.
    full->exitButton()->click();
    ASSERT_TRUE(spin_until([&] { return view.workspaceHeader()->isVisible(); }));
    view.runtimeControls()->cellButton(RuntimeControlID::pure)->click();
    ASSERT_TRUE(spin_until([&] { return view.pureEnjoyView()->isVisible(); }));
    auto* size = view.pureEnjoyView()->findChild<SegmentedPicker*>("PureSizePicker");
    ASSERT_TRUE(size);
    ASSERT_EQ(size->segment(3)->text(), "Real");
    real_click(size->segment(3));
    ASSERT_TRUE(spin_until([&] { return isolated.defaults.string("vestari.pureCabinetSize").value_or("") == "real"; }));
    ASSERT_TRUE(spin_until([&] {
        return view.frameView()->mapToGlobal(QPoint()).y() < menu->mapToGlobal(QPoint(0, menu->height())).y();
    })) << "the Real picture reaches above the window's content";
    EXPECT_GT(menu_match("halcyra-real-menu.png"), 0.9);
}

// Full screen gives back the window as it found it: a maximized window is maximized again.
TEST(HalcyraFullScreenPlayer, aMaximizedWindowIsMaximizedAgainAfterFullScreen) {
    OpenboxDisplay display;
    ASSERT_TRUE(display.ready()) << "openbox never took the display";
    qt_application(true);
    IsolatedWindow isolated;
    ASSERT_TRUE(isolated.open());
    const QRect normal = isolated.window->geometry();
    isolated.window->showMaximized();
    // Maximized as the window manager answers, at another size than before (the library's least height may keep it
    // from fitting the screen; with a game shown there is none).
    const auto describe = [&] {
        const QRect g = isolated.window->geometry(), f = isolated.window->frameGeometry();
        return QString("window %1,%2 %3x%4 in frame %5,%6 %7x%8, maximized %9")
            .arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()).arg(f.x()).arg(f.y()).arg(f.width()).arg(f.height())
            .arg(isolated.window->isMaximized()).toStdString();
    };
    ASSERT_TRUE(spin_until([&] { return isolated.window->isMaximized() && isolated.window->geometry() != normal; }))
        << describe();
    // A maximized window's frame covers the screen's free area.
    const QRect maximized = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_TRUE(play_counting_cartridge(isolated));
    EmulatorAppView& view = *isolated.view;
    ASSERT_TRUE(spin_until([&] { return isolated.window->isFullScreen() && isolated.window->geometry() == screen_rect(); }));

    // Escape leaves the system's full screen; Exit leaves the player.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : isolated.window, Qt::Key_Escape);
    ASSERT_TRUE(spin_until([&] { return !isolated.window->isFullScreen() && !view.state().isNativeGameFullScreen; }));
    EXPECT_TRUE(spin_until([&] { return isolated.window->isMaximized() && isolated.window->frameGeometry() == maximized; }))
        << describe();
    real_click(view.fullScreenView()->exitButton());
    ASSERT_TRUE(spin_until([&] { return view.workspaceHeader()->isVisible(); }));
    EXPECT_TRUE(isolated.window->isMaximized());
    EXPECT_EQ(isolated.window->frameGeometry(), maximized) << describe();
}
