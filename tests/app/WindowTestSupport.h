#pragma once
#include "app/QtKeywords.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <filesystem>
#include <optional>

#include "app/EmulatorAppView.h"
#include "app/VestariApp.h"
#include "app/VestariMainWindow.h"
#include "platform/UserDefaults.h"
#include "server/BramblecastCredentialStore.h"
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

} // namespace vestari::testing
