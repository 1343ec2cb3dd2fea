// The real window under an X server of its own with openbox, which answers full-screen requests.
#include <gtest/gtest.h>

#include <SDL.h>

#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QToolButton>

#include "app/OpenboxDisplay.h"
#include "app/ScreenPixels.h"
#include "app/WindowTestSupport.h"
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
