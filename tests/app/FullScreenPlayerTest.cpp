/*
 * Checks when a game takes over the whole screen, when it gives it back, and how cabinet network
 * settings are loaded and stored along the way. The player runs against a fake window and a
 * hand-cranked main loop: a request queues a task, nextTurn runs it, the fake window toggles and
 * reports back into the player, and the player updates the shared view state. A second fixture
 * puts the reaction to a changed selection in front of that same chain. The cabinet settings tests
 * read their results from the view state and the defaults file.
 */
#include <gtest/gtest.h>

#include <deque>

#include "app/EmulatorAppSettings.h"
#include "app/FullScreenPlayer.h"
#include "app/SelectedGameReaction.h"
#include "flycast/NaomiCabinetNetworkPreferences.h"
#include "app/NaomiCabinetSettings.h"
#include "model3/Model3CabinetNetworkProfile.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

using namespace vestari;
using vestari::testing::ScopedEnv;

namespace {

// A window that answers full-screen requests the way a window manager does: at once, with its report.
struct FakeWindow final : FullScreenWindowPort {
    // When false, the player must do without toggling, as there is nothing to toggle.
    bool exists = true;
    bool full = false;
    int toggles = 0;
    std::function<void(bool)> report;
    bool hasWindow() const override { return exists; }
    bool isFullScreen() const override { return full; }
    void toggleFullScreen() override {
        ++toggles;
        full = !full;
        // Called from inside the toggle, so the player is re-entered before toggleFullScreen
        // returns. The flag is flipped first, so isFullScreen already agrees with the report.
        if (report) report(full);
    }
};

// Wires the player to recorders instead of a real main loop and desktop: deferred tasks land in
// turn, presentation options in applied. The player is declared after the state, settings, window
// and queues it works on, so they outlive it.
struct PlayerFixture : ::testing::Test {
    vestari::testing::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    EmulatorAppSettings settings{defaults};
    EmulatorAppViewState state;
    FakeWindow window;
    std::deque<std::function<void()>> turn;
    std::vector<PresentationOptions> applied;
    FullScreenPlayer player{state, settings, window,
                            FullScreenPlayer::Hooks{[this](std::function<void()> task) { turn.push_back(std::move(task)); },
                                                    [this](PresentationOptions o) { applied.push_back(o); }, {}}};
    ScopedEnv native{"VESTARI_MODEL3_NATIVE_DISPLAY", std::nullopt};

    PlayerFixture() {
        // Stands in for the window system's notifications: without these two calls the player
        // would never learn that a toggle took effect.
        window.report = [this](bool full) {
            if (full) player.windowDidEnterFullScreen();
            else player.windowDidExitFullScreen();
        };
    }
    // The next turn of the main loop.
    void nextTurn() {
        // The queue is taken out before it runs, so a task that queues another leaves it for the
        // following turn and doesn't change the container being walked.
        auto tasks = std::move(turn);
        // A moved-from deque is valid but its contents are unspecified, so it is emptied
        // explicitly.
        turn.clear();
        for (auto& task : tasks) task();
    }
    static ROMItem game(ConsoleKind console) { return ROMItem::make("Game", console, "game.zip", 1); }
};

} // namespace

TEST_F(PlayerFixture, fullScreenPlayerLeavesOutGamesWithWindowsOfTheirOwn) {
    struct Case {
        ConsoleKind console;
        std::optional<std::string> native;
        bool enters;
    };
    // Only the exact value "1" gives a Model 3 game its own window: "true" and "01" still enter
    // the player. The NES row shows that the variable has no effect on other consoles.
    const Case cases[] = {
        {ConsoleKind::dos, std::nullopt, false},   {ConsoleKind::sega32X, std::nullopt, false},
        {ConsoleKind::model3, "1", false},         {ConsoleKind::model3, "true", true},
        {ConsoleKind::model3, "01", true},         {ConsoleKind::model3, std::nullopt, true},
        {ConsoleKind::nes, "1", true},
    };
    for (const auto& c : cases) {
        ScopedEnv env("VESTARI_MODEL3_NATIVE_DISPLAY", c.native);
        state = {};
        window.full = false;
        window.toggles = 0;
        // Switched on beforehand, so that entering the player can be seen to switch it off, while
        // a game left out keeps it on.
        settings.setScreenFloating(true);
        player.enterFullScreenPlayer(game(c.console));
        nextTurn();
        const std::string what = std::string(console_kind::rawValue(c.console)) + " " + c.native.value_or("-");
        EXPECT_EQ(state.isFullScreenPlayerPresented, c.enters) << what;
        EXPECT_EQ(state.isNativeGameFullScreen, c.enters) << what;
        EXPECT_EQ(window.toggles, c.enters ? 1 : 0) << what;
        EXPECT_EQ(settings.isScreenFloating(), !c.enters) << what;
        // Entering sets two option bits, 4 + 1 = 5; a game left out leaves them at 0.
        EXPECT_EQ(player.presentationOptions().bits, c.enters ? 5u : 0u) << what;
        // Leave again for the next case.
        player.exitNativeFullScreenKeepingPlayer();
        nextTurn();
        EXPECT_EQ(player.presentationOptions().bits, 0u) << what;
    }
    // Without a game not even a task is queued, so there is no later toggle to wait for.
    player.enterFullScreenPlayer(std::nullopt);
    EXPECT_TRUE(turn.empty());
}

TEST_F(PlayerFixture, fullScreenPlayerSavesTheOptionsOncePerCycle) {
    // The window is toggled one turn later, not at once.
    player.enterFullScreenPlayer(game(ConsoleKind::nes));
    EXPECT_EQ(window.toggles, 0);
    EXPECT_EQ(player.presentationOptions().bits, 5u);
    // A second request before the first toggle has run. Both are settled in the same turn, and a
    // blind second toggle would take the window straight back out.
    player.enterFullScreenPlayer(game(ConsoleKind::nes));
    nextTurn();
    // Already in full screen for the second request: not toggled out again.
    EXPECT_EQ(window.toggles, 1);
    EXPECT_TRUE(window.full);
    ASSERT_TRUE(player.savedOptions());
    // Still 0, the value from before the first request. Had the second request saved again, this
    // would be 5, and leaving would restore the player's own options.
    EXPECT_EQ(player.savedOptions()->bits, 0u);

    // Leaving: the toggle waits for the window's report, which restores the options from before.
    player.exitNativeFullScreenKeepingPlayer();
    // The flag follows the window's report, not the request, so it stays set until the queued
    // toggle has run.
    EXPECT_TRUE(state.isNativeGameFullScreen);
    nextTurn();
    EXPECT_FALSE(window.full);
    EXPECT_FALSE(state.isNativeGameFullScreen);
    EXPECT_TRUE(state.isFullScreenPlayerPresented); // the caller's to clear
    EXPECT_EQ(player.presentationOptions().bits, 0u);
    // Dropped once restored, so the next entry saves a new set.
    EXPECT_FALSE(player.savedOptions());
}

TEST_F(PlayerFixture, fullScreenPlayerWithoutAWindowOrOutsideFullScreenRestoresAtOnce) {
    // With no window no report can ever come, so the options can't wait for one: they are back at
    // 0 by the next turn, though the player itself is presented.
    window.exists = false;
    player.enterFullScreenPlayer(game(ConsoleKind::nes));
    nextTurn();
    EXPECT_TRUE(state.isFullScreenPlayerPresented);
    EXPECT_FALSE(state.isNativeGameFullScreen);
    EXPECT_EQ(player.presentationOptions().bits, 0u);
    EXPECT_EQ(window.toggles, 0);

    window.exists = true;
    // The state claims full screen while the window is not in it. Leaving has to clear the flag
    // without a toggle, which here would put the window into full screen.
    state.isNativeGameFullScreen = true;
    player.exitNativeFullScreenKeepingPlayer();
    nextTurn();
    EXPECT_FALSE(state.isNativeGameFullScreen);
    EXPECT_EQ(window.toggles, 0);

    // A window the user put in full screen without the player: the options stay; leaving restores nothing.
    state.isFullScreenPlayerPresented = false;
    // Earlier steps recorded options here; only what the two toggles below cause should count.
    applied.clear();
    window.toggleFullScreen();
    window.toggleFullScreen();
    EXPECT_TRUE(applied.empty());
    EXPECT_FALSE(player.savedOptions());
}

namespace {

// Adds the selection reaction in front of the player. Its callbacks count the calls and pass them
// on, so tests can tell a request made by the reaction from one made on the player directly.
struct ReactionFixture : PlayerFixture {
    bool running = false;
    int enters = 0, exits = 0;
    SelectedGameReaction reaction{[this] {
                                      ++enters;
                                      player.enterFullScreenPlayer(selected);
                                  },
                                  [this] {
                                      ++exits;
                                      player.exitNativeFullScreenKeepingPlayer();
                                  },
                                  [this] { return running; }};
    std::optional<ROMItem> selected;

    void select(std::optional<ROMItem> item) {
        // Set before the reaction runs, because the enter callback reads it to know which game to
        // present.
        selected = std::move(item);
        reaction.handleSelectedROMChange(selected ? std::optional(selected->id) : std::nullopt, selected, state, settings,
                                         defaults);
        // Runs the toggle the reaction may have queued, so callers see the settled state.
        nextTurn();
    }
};

} // namespace

TEST_F(ReactionFixture, selectionReactionBringsThePlayerUpOrDown) {
    // Clearing the selection while the player shows.
    select(game(ConsoleKind::nes));
    player.enterFullScreenPlayer(selected);
    nextTurn();
    settings.setPureEnjoyMode(true);
    select(std::nullopt);
    EXPECT_FALSE(state.isFullScreenPlayerPresented);
    EXPECT_FALSE(window.full);
    EXPECT_FALSE(settings.isPureEnjoyMode());

    struct Case {
        ConsoleKind console;
        std::optional<std::string> native;
        bool running, presented;
        bool presentedAfter;
        int exits;
    };
    // A running Model 3 game brings the player up and one that isn't running doesn't. A game with
    // its own window (DOS, or Model 3 with "1") takes a presented player down through one exit
    // call; a NES game leaves it presented.
    const Case cases[] = {
        {ConsoleKind::model3, std::nullopt, true, false, true, 0},
        {ConsoleKind::model3, std::nullopt, false, false, false, 0},
        {ConsoleKind::model3, "1", true, true, false, 1},
        {ConsoleKind::model3, "true", true, false, true, 0},
        {ConsoleKind::dos, std::nullopt, true, true, false, 1},
        {ConsoleKind::nes, std::nullopt, true, true, true, 0},
    };
    for (const auto& c : cases) {
        ScopedEnv env("VESTARI_MODEL3_NATIVE_DISPLAY", c.native);
        state.isFullScreenPlayerPresented = c.presented;
        state.isNativeGameFullScreen = false;
        running = c.running;
        exits = 0;
        select(game(c.console));
        const std::string what = std::string(console_kind::rawValue(c.console)) + " " + c.native.value_or("-");
        EXPECT_EQ(state.isFullScreenPlayerPresented, c.presentedAfter) << what;
        EXPECT_EQ(exits, c.exits) << what;
        // Goes to the player directly, so exits isn't raised. It brings the fake window out of
        // full screen, which setting the state flags for the next case would not do.
        player.exitNativeFullScreenKeepingPlayer();
        nextTurn();
    }
    // A DOS game while only native full screen is left (the player already hidden) still leaves it.
    state.isFullScreenPlayerPresented = false;
    state.isNativeGameFullScreen = true;
    // Written directly, so no report is sent; that is why the matching state flag is set by hand
    // as well.
    window.full = true;
    exits = 0;
    select(game(ConsoleKind::dos));
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(window.full);
}

TEST_F(ReactionFixture, selectionReactionLoadsTheCabinetSettingsOfLinkGamesOnly) {
    defaults.set(Model3CabinetNetworkPreferences::key("daytona2", "mode"), Json("cabinetB"));
    defaults.set(Model3CabinetNetworkPreferences::key("daytona2", "peerAddress"), Json("10.0.0.9"));
    // The settings are stored under "daytona2" and the file is DAYTONA2.ZIP: the lookup drops the
    // extension and ignores case.
    select(ROMItem::make("Daytona", ConsoleKind::model3, "DAYTONA2.ZIP", 1));
    EXPECT_EQ(state.model3CabinetNetworkMode, Model3CabinetNetworkMode::cabinetB);
    EXPECT_EQ(state.model3CabinetDestinationAddress, "10.0.0.9");

    defaults.set(NaomiCabinetNetworkPreferences::key("initdv3e", "mode"), Json("join"));
    // Unusable text in place of a port: it falls back to the default 37391, just as the address
    // that was never stored becomes 127.0.0.1. The valid server port beside it is still read.
    defaults.set(NaomiCabinetNetworkPreferences::key("initdv3e", "localPort"), Json("not a number"));
    defaults.set(NaomiCabinetNetworkPreferences::key("initdv3e", "serverPort"), Json(40000));
    select(ROMItem::make("Initial D", ConsoleKind::naomi2, "initdv3e.zip", 1));
    EXPECT_EQ(state.naomiCabinetNetworkMode, NaomiCabinetNetworkMode::join);
    EXPECT_EQ(state.naomiCabinetLocalPort, 37391);
    EXPECT_EQ(state.naomiCabinetServerAddress, "127.0.0.1");
    EXPECT_EQ(state.naomiCabinetServerPort, 40000);

    // Games without settings leave the state as it was, and their apply does nothing.
    struct Case {
        ConsoleKind console;
        const char* file;
    };
    for (const Case& c : {Case{ConsoleKind::naomi2, "vf4.zip"}, Case{ConsoleKind::naomi, "initdexp.zip"}}) {
        // Set by hand, since the game before left join here; a reload or reset would replace it.
        state.naomiCabinetNetworkMode = NaomiCabinetNetworkMode::host;
        select(ROMItem::make("Other", c.console, c.file, 1));
        EXPECT_EQ(state.naomiCabinetNetworkMode, NaomiCabinetNetworkMode::host) << c.file;
        EXPECT_FALSE(NaomiCabinetSettings::selectedShortName(selected)) << c.file;
        // With no short name, apply returns false and writes nothing, which the next check
        // confirms in the defaults.
        EXPECT_FALSE(NaomiCabinetSettings::apply(state, NaomiCabinetSettings::selectedShortName(selected), defaults));
        EXPECT_FALSE(defaults.string(NaomiCabinetNetworkPreferences::key(c.file, "mode"))) << c.file;
    }
}

TEST(NaomiCabinetSettings, applyStoresFirstThenChecksAsAStartWould) {
    vestari::testing::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    const std::optional<std::string> name = "initdv3e";
    using Mode = NaomiCabinetNetworkMode;
    struct Case {
        Mode mode;
        // Wider than a port, so out-of-range input reaches the check unchanged: 70000 cut to 16
        // bits would be 4464 and pass.
        std::int64_t local;
        std::string address;
        std::int64_t server;
        std::optional<std::string> alert;
    };
    // The checks depend on the mode. Port 1023 is just below the range and 65535 is its last valid
    // value. The address with a space stops a join but not a host, and with the mode off even port
    // 1 and an empty address pass.
    const Case cases[] = {
        {Mode::host, 1023, "127.0.0.1", 37391,
         "Invalid NAOMI cabinet network configuration: local port must be between 1024 and 65535."},
        {Mode::host, 65535, "127.0.0.1", 65535, std::nullopt},
        {Mode::join, 37391, "10.0.0.5", 70000,
         "Invalid NAOMI cabinet network configuration: server port must be between 1024 and 65535."},
        {Mode::join, 37391, "10.0.0.5 x", 37391,
         "Invalid NAOMI cabinet network configuration: server address is empty or contains whitespace."},
        {Mode::host, 37391, "10.0.0.5 x", 37391, std::nullopt},
        {Mode::off, 1, "", 1, std::nullopt},
    };
    for (const auto& c : cases) {
        EmulatorAppViewState state;
        state.naomiCabinetNetworkMode = c.mode;
        state.naomiCabinetLocalPort = c.local;
        state.naomiCabinetServerAddress = c.address;
        state.naomiCabinetServerPort = c.server;
        const bool reset = NaomiCabinetSettings::apply(state, name, defaults);
        // True tells the caller to reset the game, so it must come back exactly when no alert is
        // raised.
        EXPECT_EQ(reset, !c.alert) << c.local << " " << c.address;
        EXPECT_EQ(state.isShowingNaomiCabinetAlert, c.alert.has_value());
        if (c.alert) {
            EXPECT_EQ(state.naomiCabinetAlertMessage, *c.alert);
        }
        // Stored as typed, whether or not the check passed.
        const auto stored = NaomiCabinetNetworkPreferences::customSettings(*name, defaults);
        EXPECT_EQ(stored.localPort, c.local);
        EXPECT_EQ(stored.serverAddress, c.address);
        EXPECT_EQ(NaomiCabinetNetworkPreferences::mode(*name, defaults), c.mode);
    }
    // The picker: off resets at once, join only stores; without a game nothing happens.
    EmulatorAppViewState state;
    // False although the mode is stored: choosing join alone doesn't ask for a reset, while off
    // does.
    EXPECT_FALSE(NaomiCabinetSettings::setMode(state, name, Mode::join, defaults));
    EXPECT_EQ(NaomiCabinetNetworkPreferences::mode(*name, defaults), Mode::join);
    EXPECT_TRUE(NaomiCabinetSettings::setMode(state, name, Mode::off, defaults));
    EXPECT_EQ(NaomiCabinetNetworkPreferences::mode(*name, defaults), Mode::off);
    EXPECT_FALSE(NaomiCabinetSettings::setMode(state, std::nullopt, Mode::host, defaults));
    // The call without a game left the view state alone too; it still holds off from the call
    // before, not host.
    EXPECT_EQ(state.naomiCabinetNetworkMode, Mode::off);
}
