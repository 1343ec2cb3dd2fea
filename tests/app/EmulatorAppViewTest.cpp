
/*
 * Checks how the main window starts up, autoruns a game and reacts to display settings, with a
 * real store, session and worker pool behind it. The fixture builds those for each test and the
 * window is constructed on top of them, so its effects are read back from the shared store,
 * session and defaults. An import finishes inside the call that starts it, while loading a game
 * ends later on the event loop, which spinUntil turns by hand. The last test needs no window: it
 * checks how the autorun path is found and resolved.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "app/AutorunROM.h"
#include "app/BackgroundArtView.h"
#include "app/EmulatorAppView.h"
#include "app/QtMainLoop.h"
#include "app/QtTestApplication.h"
#include "app/StoreSessionLibrary.h"
#include "app/WindowTestSupport.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/StoragePaths.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPool.h"
#include "server/BramblecastCredentialStore.h"
#include "session/EmulationSession.h"
#include "session/EmulatorCoreFactory.h"
#include "session/PlaceholderCore.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

// Turns the Qt event loop until the condition holds or about ten seconds have passed. The
// condition is asked once more at the end, so one that came true in the last round still counts.
// processEvents handles the calling thread's events, so this belongs on the main thread.
template <class F> bool spinUntil(F done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

class EmulatorAppViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        qt_application();
        BramblecastCredentialStore::resetForTesting();
    }
    void TearDown() override { BramblecastCredentialStore::resetForTesting(); }

    // Members are built in this order and destroyed in reverse: the QApplication must exist before
    // a widget does, home before the defaults file placed in it, and loop and pool before the
    // session that holds on to them.
    QApplication& app = qt_application(true);
    ScopedHome home;
    // Unset for the whole test, so a value from the surrounding shell can't start a game. A test
    // that wants an autorun puts its own ScopedEnv over this one.
    ScopedEnv autorun{AutorunROM::environmentVariable, std::nullopt};
    UserDefaults defaults{home.path() / "defaults.json"};
    QtMainLoop loop;
    WorkerPool pool{2};
    ROMLibraryStore store;
    StoreSessionLibrary sessionLibrary{store};
    EmulationSession session{loop, pool};
};

} // namespace

TEST_F(EmulatorAppViewTest, InitialStateWritesNoSettingAndStartsAtTheDocumentedValues) {
    EmulatorAppView view(store, sessionLibrary, session, defaults);
    EXPECT_FALSE(defaults.value("vestari.screenSize"));
    EXPECT_FALSE(defaults.value("vestari.bramblecast.profileId"));
    EXPECT_EQ(view.bramblecastToken(), "");
    const auto& s = view.state();
    EXPECT_EQ(s.naomiCabinetLocalPort, 37391);
    EXPECT_EQ(s.naomiCabinetServerPort, 37391);
    EXPECT_EQ(s.naomiCabinetServerAddress, "127.0.0.1");
    EXPECT_EQ(s.model3CabinetNetworkMode, Model3CabinetNetworkMode::solo);
    // Still false because the window was only constructed; showing it is what handles the autorun.
    EXPECT_FALSE(s.didHandleAutorunROM);
    EXPECT_FALSE(s.pendingDOSLaunchItem);
}

TEST_F(EmulatorAppViewTest, BackgroundArtIsAbsentWithoutAGameAndNeverTakesClicks) {
    EmulatorAppView view(store, sessionLibrary, session, defaults);
    view.resize(1280, 800);
    view.show();
    // isVisible is false for every child of an unshown window, so the check means something only
    // after show().
    EXPECT_FALSE(view.backgroundArt()->isVisible());
    EXPECT_EQ(view.frameView(), nullptr);
    EXPECT_TRUE(view.backgroundArt()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(EmulatorAppViewTest, ShowingTheWindowSanitisesTheSkinAndAutorunsOnce) {
    // A stored skin name that showing the window must rewrite to "arcade" in the defaults
    // themselves, not just in memory.
    defaults.set("vestari.screenSkin", "uprightArcade");
    const fs::path rom = home.path() / "games" / "demo.nds";
    write_file(rom, Bytes(2048, 0x5a));
    // The file and the variable must both be in place before show(), which imports the game before
    // it returns.
    ScopedEnv path(AutorunROM::environmentVariable, rom.string());

    EmulatorAppView view(store, sessionLibrary, session, defaults);
    view.resize(1280, 800);
    view.show();
    EXPECT_EQ(*defaults.value("vestari.screenSkin"), Json("arcade"));
    EXPECT_TRUE(view.state().didHandleAutorunROM);
    ASSERT_EQ(store.items().size(), 1u) << "the autorun game is imported into the library";
    EXPECT_EQ(store.items()[0].console, ConsoleKind::nds);
    // Both halves are needed: before the game is selected the session may not be loading yet, so
    // waiting for the end of loading alone could succeed too early.
    ASSERT_TRUE(spinUntil([&] { return session.selectedROM().get().has_value() && !session.isLoading(); }));
    EXPECT_EQ(session.selectedROM().get()->id, store.items()[0].id);
    // A running game comes up in the full-screen player; its Exit shows the workspace this test looks at.
    leave_full_screen_player(view);
    EXPECT_TRUE(view.backgroundArt()->isVisible());
    if (has_x_display()) {
        ASSERT_NE(view.frameView(), nullptr);
        EXPECT_TRUE(view.frameView()->isVisible());
        // The picture sits where the game screen's skin puts it (the arcade cabinet's screen here).
        ASSERT_NE(view.gameScreen(), nullptr);
        ASSERT_TRUE(spinUntil([&] { return view.frameView()->height() > 0; }));
        // geometry() is relative to the parent widget, so the comparison with pictureGeometry()
        // holds only if the game screen is that parent.
        EXPECT_EQ(view.frameView()->parentWidget(), view.gameScreen());
        EXPECT_EQ(view.frameView()->geometry(), view.gameScreen()->pictureGeometry());
        EXPECT_EQ(view.gameScreen()->inputs().skin, GameScreenSkin::arcade);
    } else {
        EXPECT_EQ(view.frameView(), nullptr) << "no OpenGL view on a display without OpenGL";
    }

    // A second showing must not import again: the library still holds one game.
    view.hide();
    view.show();
    EXPECT_EQ(store.items().size(), 1u);
}

// A PSP game on the placeholder core stands in for the PPSSPP runtime.
TEST_F(EmulatorAppViewTest, DisplaySettingChangesResetOnlyTheGamesTheyApplyTo) {
    ASSERT_TRUE(EmulatorCoreFactory::registerAdapter(ConsoleKind::psp, [](ConsoleKind console) {
        return std::make_unique<PlaceholderCore>(console);
    }));
    // The adapter table outlives this test. The destructor takes the entry out even when an ASSERT
    // returns early, so later tests don't get the placeholder for PSP.
    struct Unregister {
        ~Unregister() { EmulatorCoreFactory::removeAdapter(ConsoleKind::psp); }
    } unregister;
    const fs::path rom = home.path() / "games" / "demo.cso";
    write_file(rom, Bytes(4096, 0x33));
    EmulatorAppView view(store, sessionLibrary, session, defaults);
    view.loadLibraryItem(store.importROM(rom), false);
    ASSERT_TRUE(spinUntil([&] { return session.status()->isRunning(); })) << session.status()->displayText();
    ASSERT_EQ(session.selectedROM().get()->console, ConsoleKind::psp);
    // Connected only once the game runs, so the statuses of loading it are not recorded. The
    // connection is declared after the vector it writes to and so is destroyed before it.
    std::vector<EmulatorStatus::Kind> seen;
    auto watch = session.status().connect([&](const EmulatorStatus& status) { seen.push_back(status.kind()); });

    using K = EmulatorStatus::Kind;
    // The cases run in order on one session and build on each other: the fourth sets the PSP scale
    // to triple, so the fifth has to pick another value, double_, to count as a change at all.
    struct Case {
        const char* what;
        std::function<void(EmulatorAppSettings&)> change;
        bool pausedFirst;
        std::vector<K> statuses; // what the change leads through
        bool runsAgain;
    } cases[] = {
        {"another platform's scale", [](auto& s) { s.setDolphinDisplayScale(DolphinDisplayScale::triple); }, false, {}, false},
        {"the Flycast scale", [](auto& s) { s.setFlycastRenderScale(FlycastRenderScale::triple); }, false, {}, false},
        {"the same scale", [](auto& s) { s.setPPSSPPDisplayScale(s.ppssppDisplayScale()); }, false, {}, false},
        {"the PSP scale", [](auto& s) { s.setPPSSPPDisplayScale(PPSSPPDisplayScale::triple); }, false,
         {K::loaded, K::running}, true},
        {"the PSP scale while paused", [](auto& s) { s.setPPSSPPDisplayScale(PPSSPPDisplayScale::double_); }, true,
         {K::loaded}, false},
    };
    for (const auto& c : cases) {
        if (c.pausedFirst) session.pause();
        // Cleared after the pause, so that only statuses caused by the setting are compared.
        seen.clear();
        const auto runs = session.runStartCount();
        c.change(view.settings());
        // Compared without turning the event loop: the reset happens inside the setter. For the
        // running PSP game it gives loaded, then running, and one more run start; for the paused
        // one it stops at loaded.
        EXPECT_EQ(seen, c.statuses) << c.what;
        EXPECT_EQ(session.runStartCount(), runs + (c.runsAgain ? 1 : 0)) << c.what;
        EXPECT_EQ(session.selectedROM().get().has_value(), true) << c.what << ": the game stays loaded";
        // The paused case leaves the game loaded but not running; each case has to begin with a
        // running game.
        if (!session.status()->isRunning()) session.run();
    }
}

TEST_F(EmulatorAppViewTest, AFailedAutorunImportIsShownAsAMessage) {
    // This file is never written, so the import has to fail.
    ScopedEnv path(AutorunROM::environmentVariable, (home.path() / "missing.nes").string());
    EmulatorAppView view(store, sessionLibrary, session, defaults);
    view.handleAutorunROMIfNeeded();
    const auto& status = session.status().get();
    EXPECT_EQ(status.kind(), EmulatorStatus::Kind::message);
    // rfind with position 0 can match only at the start, which makes this a prefix test that
    // leaves the rest of the message free.
    EXPECT_EQ(status.text().rfind("Autorun failed: ", 0), 0u) << status.text();
    EXPECT_TRUE(store.items().empty());
}

TEST(AutorunROM, PathComesFromTheVariableElseTheTrimmedFile) {
    ScopedHome home;
    const fs::path folder = VestariStoragePaths::userDataDirectory() / "Vestari";
    {
        ScopedEnv unset(AutorunROM::environmentVariable, std::nullopt);
        EXPECT_FALSE(AutorunROM::autorunROMPath()) << "no variable, no file";
        write_file(folder / "autorun-rom.txt", std::string("  \n\t "));
        EXPECT_FALSE(AutorunROM::autorunROMPath()) << "white space only";
        write_file(folder / "autorun-rom.txt", std::string("\n games/x.nes \r\n"));
        EXPECT_EQ(AutorunROM::autorunROMPath(), "games/x.nes");
    }
    {
        // Relies on the file the block above left behind with games/x.nes in it.
        ScopedEnv empty(AutorunROM::environmentVariable, "");
        EXPECT_EQ(AutorunROM::autorunROMPath(), "games/x.nes") << "an empty variable falls back to the file";
    }
    {
        ScopedEnv set(AutorunROM::environmentVariable, " /abs/game.nes");
        EXPECT_EQ(AutorunROM::autorunROMPath(), " /abs/game.nes") << "the variable is used untrimmed";
    }
    // Relative paths live in the fixed data folder, even when the storage root is moved.
    ScopedEnv moved("VESTARI_APP_SUPPORT_DIRECTORY", (home.path() / "elsewhere").string());
    // The folder was worked out before the root was moved, so a path that followed the move would
    // differ from it. An absolute path is returned as it is.
    EXPECT_EQ(AutorunROM::autorunROMURL("games/x.nes"), folder / "games/x.nes");
    EXPECT_EQ(AutorunROM::autorunROMURL("/abs/game.nes"), fs::path("/abs/game.nes"));
}
