
#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QTest>

#include <filesystem>

#include "app/EmulatorAppView.h"
#include "app/QtTestApplication.h"
#include "app/VestariApp.h"
#include "app/VestariMainWindow.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/UserDefaults.h"
#include "server/BramblecastCredentialStore.h"
#include "session/EmulationSession.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

template <class F> bool spinUntil(F done, int milliseconds = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

bool showsGamePicture(EmulationSession& session) {
    return session.status()->isRunning() && EmulationSession::isVisibleFrame(session.videoOutput().frame());
}

} // namespace

// The keyboard reaches the game through the window, slot 1 is saved from the window's action, and a new
// application over the same folders restores the saved picture.
TEST(HalcyraPlaySaveLoad, AHeldKeyChangesThePictureAndSlotOneSurvivesARestart) {
    qt_application(true);
    if (!has_x_display()) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    const fs::path rom = fs::path(VESTARI_FIXTURES_DIR) / "nes" / "tone.nes";
    if (!fs::exists(rom)) GTEST_SKIP() << "cc65 fixture not built";
    if (!fs::exists("/usr/lib/x86_64-linux-gnu/libretro/nestopia_libretro.so")) GTEST_SKIP() << "Nestopia core missing";

    ScopedHome home;
    TempDir storage;
    ScopedEnv root("VESTARI_APP_SUPPORT_DIRECTORY", storage.path().string());
    ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
    ScopedEnv autorun("VESTARI_AUTORUN_ROM_PATH", std::nullopt);
    BramblecastCredentialStore::resetForTesting();
    UserDefaults defaults(home.path() / "defaults.json");

    Bytes saved;
    ROMItem item;
    {
        VestariApp app;
        VestariMainWindow* window = app.openMainWindow(defaults);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        EmulatorAppView& view = *window->appView();
        EmulationSession& session = app.session();
        item = view.importPlayableROM(rom);
        view.loadLibraryItem(item, false);
        ASSERT_TRUE(spinUntil([&] { return showsGamePicture(session); })) << session.status()->displayText();
        ASSERT_NE(view.keyboardBridge(), nullptr);
        QTest::qWait(200);
        const Bytes striped = session.videoOutput().frame().pixels();

        // "A" on the keyboard is the pad's A, which switches the cartridge's background off.
        QTest::keyPress(window, Qt::Key_A);
        EXPECT_TRUE(spinUntil([&] { return session.videoOutput().frame().pixels() != striped; }, 5000));
        QTest::keyRelease(window, Qt::Key_A);
        EXPECT_TRUE(spinUntil([&] { return session.videoOutput().frame().pixels() == striped; }, 5000));

        ASSERT_TRUE(view.saveStateAction()->isEnabled());
        view.saveStateAction()->trigger();
        ASSERT_TRUE(spinUntil([&] { return session.lastSaveStateURL()->has_value(); }, 5000))
            << session.status()->displayText();
        saved = session.videoOutput().frame().pixels();
        app.closeMainWindow();
    }

    VestariApp again;
    VestariMainWindow* window = again.openMainWindow(defaults);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EmulatorAppView& view = *window->appView();
    EmulationSession& session = again.session();
    ASSERT_EQ(again.library().items().size(), 1u);
    view.loadLibraryItem(again.library().items()[0], false);
    ASSERT_TRUE(spinUntil([&] { return showsGamePicture(session); })) << session.status()->displayText();
    view.loadStateAction()->trigger();
    ASSERT_TRUE(spinUntil([&] { return session.status().get() == EmulatorStatus::paused(ConsoleKind::nes); }, 5000))
        << session.status()->displayText();
    EXPECT_EQ(session.videoOutput().frame().pixels(), saved);
    again.closeMainWindow();
}
