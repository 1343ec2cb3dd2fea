
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include <filesystem>

#include "app/EmulatorAppView.h"
#include "app/GameBoyCartridges.h"
#include "app/QtTestApplication.h"
#include "app/TestCartridges.h"
#include "app/WindowTestSupport.h"
#include "app/VestariApp.h"
#include "app/VestariMainWindow.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/FileOperations.h"
#include "session/BatterySaveStorage.h"
#include "views/game-screen/FullScreenGameView.h"
#include "platform/UserDefaults.h"
#include "server/BramblecastCredentialStore.h"
#include "session/EmulationSession.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

bool showsGamePicture(EmulationSession& session) {
    return session.status()->isRunning() && EmulationSession::isVisibleFrame(session.videoOutput().frame());
}

// A cell of the runtime control grid, once the window has caught up with the session.
QAbstractButton* cell(EmulatorAppView& view, RuntimeControlID id) {
    QCoreApplication::processEvents();
    return view.runtimeControls()->cellButton(id);
}

} // namespace

// The keyboard reaches the game through the window, slot 1 is saved from the window's action, and a new
// application over the same folders restores the saved picture.
TEST(HalcyraPlaySaveLoad, AHeldKeyChangesThePictureAndSlotOneSurvivesARestart) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    const fs::path rom = fs::path(VESTARI_FIXTURES_DIR) / "nes" / "tone.nes";
    ASSERT_TRUE(fs::exists(rom)) << "the cc65 cartridge " << rom << " was not built";
    ASSERT_TRUE(fs::exists("/usr/lib/x86_64-linux-gnu/libretro/nestopia_libretro.so"))
        << "the Nestopia core is missing (tools/install-deps installs libretro-nestopia)";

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
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, window_wait_ms));
        EmulatorAppView& view = *window->appView();
        EmulationSession& session = app.session();
        item = view.importPlayableROM(rom);
        view.loadLibraryItem(item, false);
        ASSERT_TRUE(spin_until([&] { return showsGamePicture(session); })) << session.status()->displayText();
        ASSERT_NE(view.keyboardBridge(), nullptr);
        const Bytes striped = steady_picture(session);

        // "A" on the keyboard is the pad's A, which switches the cartridge's background off.
        QTest::keyPress(window, Qt::Key_A);
        EXPECT_TRUE(spin_until([&] { return session.videoOutput().frame().pixels() != striped; }));
        QTest::keyRelease(window, Qt::Key_A);
        EXPECT_TRUE(spin_until([&] { return session.videoOutput().frame().pixels() == striped; }));

        ASSERT_TRUE(cell(view, RuntimeControlID::save)->isEnabled());
        cell(view, RuntimeControlID::save)->click();
        ASSERT_TRUE(spin_until([&] { return session.lastSaveStateURL()->has_value(); }))
            << session.status()->displayText();
        saved = session.videoOutput().frame().pixels();
        app.closeMainWindow();
    }

    VestariApp again;
    VestariMainWindow* window = again.openMainWindow(defaults);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, window_wait_ms));
    EmulatorAppView& view = *window->appView();
    EmulationSession& session = again.session();
    ASSERT_EQ(again.library().items().size(), 1u);
    view.loadLibraryItem(again.library().items()[0], false);
    ASSERT_TRUE(spin_until([&] { return showsGamePicture(session); })) << session.status()->displayText();
    ASSERT_TRUE(cell(view, RuntimeControlID::load)->isEnabled());
    cell(view, RuntimeControlID::load)->click();
    ASSERT_TRUE(spin_until([&] { return session.status().get() == EmulatorStatus::paused(ConsoleKind::nes); }))
        << session.status()->displayText();
    EXPECT_EQ(session.videoOutput().frame().pixels(), saved);
    again.closeMainWindow();
}

// The counting cartridge looks different on every frame, so a restore that brought back any other moment shows.
// A loaded state stays paused until the window's "Resume".
class HalcyraCountingSaveLoad : public PlayingCountingCartridge {};

TEST_F(HalcyraCountingSaveLoad, LoadStateBringsBackTheSavedFrameAndResumeRunsOnFromIt) {
    EmulatorAppView& view = this->view();
    EmulationSession& session = this->session();
    auto pixels = [&] { return session.videoOutput().frame().pixels(); };
    const Bytes early = pixels();
    ASSERT_TRUE(spin_until([&] { return pixels() != early; })) << "the counter moves the picture";

    QAbstractButton* pauseResume = cell(view, RuntimeControlID::pauseResume);
    ASSERT_TRUE(pauseResume->isEnabled());
    EXPECT_EQ(pauseResume->text(), QString("Pause"));
    pauseResume->click();
    ASSERT_EQ(session.status().get(), EmulatorStatus::paused(ConsoleKind::nes));
    cell(view, RuntimeControlID::save)->click();
    ASSERT_TRUE(session.lastSaveStateURL()->has_value()) << session.status()->displayText();
    // A load steps one frame from the restored moment: loading at once shows the saved moment's picture.
    ASSERT_TRUE(cell(view, RuntimeControlID::load)->isEnabled());
    cell(view, RuntimeControlID::load)->click();
    ASSERT_EQ(session.status().get(), EmulatorStatus::paused(ConsoleKind::nes)) << session.status()->displayText();
    const Bytes saved = pixels();

    EXPECT_EQ(cell(view, RuntimeControlID::pauseResume)->text(), QString("Resume"));
    pauseResume->click();
    ASSERT_TRUE(session.status()->isRunning());
    ASSERT_TRUE(spin_until([&] { return pixels() != saved; }));
    QTest::qWait(300);
    const Bytes beforeLoad = pixels();

    cell(view, RuntimeControlID::load)->click();
    ASSERT_EQ(session.status().get(), EmulatorStatus::paused(ConsoleKind::nes)) << session.status()->displayText();
    const Bytes restored = pixels();
    EXPECT_EQ(restored, saved);
    EXPECT_NE(restored, beforeLoad);

    // The paused game offers "Resume", which runs on from the restored frame.
    QCoreApplication::processEvents();
    ASSERT_TRUE(pauseResume->isEnabled());
    EXPECT_EQ(pauseResume->text(), QString("Resume"));
    pauseResume->click();
    EXPECT_TRUE(session.status()->isRunning());
    EXPECT_TRUE(spin_until([&] { return pixels() != restored; }));
}

namespace {

// The text the window shows for the running game: the workspace's status line, or the full-screen player's bar.
std::string shownGameNotice(EmulatorAppView& view) {
    if (view.fullScreenView() && view.fullScreenView()->isVisible()) {
        QLabel* notice = view.fullScreenView()->noticeLabel();
        return notice && notice->isVisible() ? notice->text().toStdString() : std::string();
    }
    return view.headerStatus() && view.headerStatus()->isVisible() ? view.headerStatus()->text().toStdString()
                                                                    : std::string();
}

} // namespace

// A battery save that can no longer be written (a full disk) is shown in the window while the game plays on,
// and goes away once a later write succeeds.
TEST(HalcyraPlaySaveLoad, ABatterySaveThatCannotBeWrittenIsShownInTheWindow) {
    qt_application(true);
    GameBoyCartridgeWindow cartridge;
    ASSERT_TRUE(cartridge.open(batteryWritingGameBoyROM()));
    EmulatorAppView& view = *cartridge.isolated.view;
    EmulationSession& session = cartridge.session();
    FaultInjectingFileOperations& files = cartridge.files;
    const fs::path save = cartridge.save();
    files.failAlways("writeFileAtomically", save);
    view.loadLibraryItem(cartridge.item, false);
    ASSERT_TRUE(spin_until([&] { return session.status()->isRunning(); })) << session.status()->displayText();

    // One flush period (300 frames) into the game the write fails: the window says so, and the game runs on.
    ASSERT_TRUE(spin_until([&] { return shownGameNotice(view).rfind("Battery save failed: ", 0) == 0; }, 30000))
        << "shown: " << shownGameNotice(view);
    EXPECT_TRUE(session.status()->isRunning()) << session.status()->displayText();
    EXPECT_GE(files.callCount("writeFileAtomically"), 1u);
    EXPECT_FALSE(fs::exists(save));

    // Room again: the next flush writes the save and the notice goes.
    files.clearFaults();
    ASSERT_TRUE(spin_until([&] { return fs::exists(save); }, 30000));
    EXPECT_TRUE(spin_until([&] { return shownGameNotice(view).find("Battery save failed") == std::string::npos; }))
        << shownGameNotice(view);
    EXPECT_TRUE(session.status()->isRunning());
}
