#pragma once
#include <QCoreApplication>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "app/EmulatorAppView.h"
#include "app/QtTestApplication.h"
#include "app/VestariApp.h"
#include "app/VestariMainWindow.h"
#include "platform/UserDefaults.h"
#include "server/BramblecastCredentialStore.h"
#include "session/EmulationSession.h"
#include "support/TestSupport.h"

namespace vestari::testing {

inline constexpr const char* nestopiaCorePath = "/usr/lib/x86_64-linux-gnu/libretro/nestopia_libretro.so";

// Runs the event loop until done() holds or the time is up; returns done().
template <class F> bool spin_until(F done, int milliseconds = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Waits until the presented picture stops changing: the same pixels over several new presentations. The test
// cartridge turns rendering on mid-frame, so the first picture shown can be a partial one.
inline Bytes steady_picture(EmulationSession& session, int milliseconds = 10000) {
    QElapsedTimer timer;
    timer.start();
    EmulatorFrame last = session.videoOutput().frame();
    int same = 0;
    while (timer.elapsed() < milliseconds && same < 5) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const EmulatorFrame& now = session.videoOutput().frame();
        if (now.presentationID == last.presentationID) continue;
        same = now.pixels() == last.pixels() ? same + 1 : 0;
        last = now;
    }
    return last.pixels();
}

// The application and its main window over folders of their own: a home, a storage root, silent audio and no
// autorun game. open() shows the window and waits until the X server has it.
struct IsolatedWindow {
    ScopedHome home;
    TempDir storage;
    ScopedEnv root{"VESTARI_APP_SUPPORT_DIRECTORY", storage.path().string()};
    ScopedEnv audio{"SDL_AUDIODRIVER", "dummy"};
    ScopedEnv autorun{"VESTARI_AUTORUN_ROM_PATH", std::nullopt};
    UserDefaults defaults{home.path() / "defaults.json"};
    VestariApp app;
    VestariMainWindow* window = nullptr;
    EmulatorAppView* view = nullptr;

    bool open() {
        BramblecastCredentialStore::resetForTesting();
        window = app.openMainWindow(defaults);
        view = window->appView();
        return QTest::qWaitForWindowExposed(window);
    }
    ~IsolatedWindow() { app.closeMainWindow(); }
};

// Opens the window on the X display and plays the cc65 cartridge that counts frames on screen with Nestopia,
// until it runs. The QApplication must exist (qt_application(true)).
inline ::testing::AssertionResult play_counting_cartridge(IsolatedWindow& isolated) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return ::testing::AssertionFailure() << "needs an X display (tools/run-tests starts one)";
    const std::filesystem::path rom = std::filesystem::path(VESTARI_FIXTURES_DIR) / "nes" / "counter.nes";
    if (!std::filesystem::exists(rom)) return ::testing::AssertionFailure() << "the cc65 cartridge is built with the suites";
    if (!std::filesystem::exists(nestopiaCorePath)) return ::testing::AssertionFailure() << "no Nestopia: tools/install-deps";
    if (!isolated.open()) return ::testing::AssertionFailure() << "the window was never shown";
    EmulationSession& session = isolated.app.session();
    isolated.view->loadLibraryItem(isolated.view->importPlayableROM(rom), false);
    if (!spin_until([&] { return session.status()->isRunning() && EmulationSession::isVisibleFrame(session.videoOutput().frame()); }))
        return ::testing::AssertionFailure() << session.status()->displayText();
    return ::testing::AssertionSuccess();
}

// A fixture with the counting cartridge playing in the window.
class PlayingCountingCartridge : public ::testing::Test {
protected:
    void SetUp() override {
        qt_application(true);
        ASSERT_TRUE(play_counting_cartridge(isolated));
    }
    EmulatorAppView& view() { return *isolated.view; }
    EmulationSession& session() { return isolated.app.session(); }

    IsolatedWindow isolated;
};

} // namespace vestari::testing
