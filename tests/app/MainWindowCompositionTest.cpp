/*
 * Checks the main window's decisions as plain functions, without opening a window: which content
 * and overlays a set of inputs gives, how the start of a game or a changed display setting is
 * answered, which input goes to the game, and where the window opens. The layer test edits one set
 * of inputs step by step, so its later expectations rest on the earlier edits. The setting and
 * geometry tests walk tables, where a failure prints the setting's key or the case's name.
 */
#include <gtest/gtest.h>

#include "app/EmulatorAppSettings.h"
#include "app/MainWindowComposition.h"

using namespace vestari;

namespace {

TEST(MainWindowComposition, LayersFollowTheSelectionAndTheSessionState) {
    using C = MainWindowContent;
    MainWindowInputs none;
    none.status = EmulatorStatus::failed("Imported ROM is missing: x.nes");
    none.isScreenFloating = true;
    none.isFullScreenPlayerPresented = true;
    none.isPureEnjoyMode = true;
    auto layers = main_window_layers(none);
    // Without a game: the library, the failure overlay, no art and no floating screen whatever the settings.
    EXPECT_EQ(layers.content, C::libraryBrowser);
    EXPECT_FALSE(layers.showsBackgroundArt);
    EXPECT_FALSE(layers.showsFloatingPanel);
    EXPECT_TRUE(layers.showsFailureOverlay);
    EXPECT_EQ(layers.failureMessage, "Imported ROM is missing: x.nes");

    // The copy keeps the failed status and all three view flags. The overlay therefore goes
    // because a game is now selected, not because the failure was cleared.
    MainWindowInputs game = none;
    game.selectedPlatform = ConsoleKind::nes;
    game.hasLoadingState = true;
    layers = main_window_layers(game);
    EXPECT_EQ(layers.content, C::fullScreenPlayer); // the player wins over the cabinet-style view
    EXPECT_FALSE(layers.showsFailureOverlay);        // a failure with a game still selected shows no overlay
    EXPECT_TRUE(layers.showsLoadingOverlay);
    EXPECT_FALSE(layers.showsFloatingPanel);         // not while in cabinet-style mode

    // Taking one flag away at a time shows the order of precedence: the player, then the
    // cabinet-style view, then the workspace. isScreenFloating was true from the start, yet the
    // floating panel appears only at this last step.
    game.isFullScreenPlayerPresented = false;
    EXPECT_EQ(main_window_layers(game).content, C::pureEnjoy);
    game.isPureEnjoyMode = false;
    layers = main_window_layers(game);
    EXPECT_EQ(layers.content, C::workspace);
    EXPECT_TRUE(layers.showsBackgroundArt);
    EXPECT_TRUE(layers.showsFloatingPanel);
}

TEST(MainWindowComposition, RunningOpensThePlayerExceptForDOSAndNativeModel3) {
    EXPECT_TRUE(running_state_reaction(true, ConsoleKind::nes, false, false).entersFullScreenPlayer);
    // Differs from the line above in the third argument alone, which is enough to keep the player
    // from being opened. In the same way the fourth argument alone decides between the two model3
    // lines below.
    EXPECT_FALSE(running_state_reaction(true, ConsoleKind::nes, true, false).entersFullScreenPlayer);
    EXPECT_FALSE(running_state_reaction(true, ConsoleKind::dos, false, false).entersFullScreenPlayer);
    EXPECT_FALSE(running_state_reaction(true, ConsoleKind::model3, false, true).entersFullScreenPlayer);
    EXPECT_TRUE(running_state_reaction(true, ConsoleKind::model3, false, false).entersFullScreenPlayer);
    const auto paused = running_state_reaction(false, ConsoleKind::nes, true, false);
    EXPECT_TRUE(paused.focusesGameInput);
    EXPECT_FALSE(paused.entersFullScreenPlayer);
}

TEST(MainWindowComposition, DisplaySettingsResetOnlyTheGamesTheyApplyTo) {
    using K = EmulatorAppSettings::Keys;
    using R = DisplaySettingReaction;
    // A key counts only together with the platform of the selected game. flycastRenderScale acts
    // on three platforms but flycastNaomi2Renderer on naomi2 alone, and the model3 setting resets
    // without resuming. pcfxDisplayStyle needs no reset even on pcfx, and without a game nothing
    // is reset.
    const struct {
        const char* key;
        std::optional<ConsoleKind> platform;
        R expected;
    } cases[] = {
        {K::model3NativeResolution, ConsoleKind::model3, R::reset},
        {K::model3NativeResolution, ConsoleKind::naomi, R::none},
        {K::flycastRenderScale, ConsoleKind::dreamcast, R::resetAndResume},
        {K::flycastRenderScale, ConsoleKind::naomi, R::resetAndResume},
        {K::flycastRenderScale, ConsoleKind::naomi2, R::resetAndResume},
        {K::flycastNaomi2Renderer, ConsoleKind::naomi, R::none},
        {K::flycastNaomi2Renderer, ConsoleKind::naomi2, R::resetAndResume},
        {K::ppssppDisplayScale, ConsoleKind::psp, R::resetAndResume},
        {K::ppssppDisplayScale, ConsoleKind::gameCube, R::none},
        {K::dolphinDisplayScale, ConsoleKind::gameCube, R::resetAndResume},
        {K::pcfxDisplayStyle, ConsoleKind::pcfx, R::none},
        {K::flycastRenderScale, std::nullopt, R::none},
    };
    for (const auto& c : cases) EXPECT_EQ(display_setting_reaction(c.key, c.platform), c.expected) << c.key;
}

TEST(MainWindowComposition, ChangeReactionsIgnoreTheInstalledValue) {
    // The result says whether the value changed, not what it is: the updates true, true, false,
    // true give false, false, true, true. The first one only records the starting value, so a
    // state that already held at installation sets nothing off.
    ChangeReaction<bool> running;
    EXPECT_FALSE(running.update(true)); // the value found at installation
    EXPECT_FALSE(running.update(true));
    EXPECT_TRUE(running.update(false));
    EXPECT_TRUE(running.update(true));
    EXPECT_TRUE(forwards_escape_to_game(ConsoleKind::pc98));
    EXPECT_FALSE(forwards_escape_to_game(std::nullopt));
    // The third argument alone decides here: the same platform and first flag give the opposite
    // answer on the next line.
    EXPECT_FALSE(forwards_pc98_mouse(true, ConsoleKind::pc98, false));
    EXPECT_TRUE(forwards_pc98_mouse(true, ConsoleKind::pc98, true));
}

} // namespace

namespace {

// The window opens at its design size or the one the user left, each side bounded by the room its screen's
// available area leaves inside the frame; a stored place is moved so that the frame lies on the screen.
TEST(MainWindowComposition, TheOpeningSizeAndPlaceAreBoundedByTheScreen) {
    // Together the margins take 2 pixels from the width and 26 from the height. A 1366x768 area
    // thus leaves 742 for the height, and a 1024x600 one leaves 1022x574.
    const WindowFrameMargins frame{1, 22, 1, 4};
    const std::pair<int, int> design{1280, 820};
    // Sizes are the content's, while a place is that of the whole frame. A stored width of 400
    // makes a frame of 402, so in a 1366 wide area x moves from 1300 to 964 and y stays 10. On the
    // second screen x 100 lies left of the area and becomes 1920. An area of 1x10 would leave
    // negative sides, which are raised to 1. Without a stored frame no position is given.
    const struct {
        const char* name;
        WindowBox area;
        std::optional<StoredWindowFrame> stored;
        int width, height;
        std::optional<std::pair<int, int>> position;
        bool maximized;
    } cases[] = {
        {"full HD keeps the design", {0, 0, 1920, 1080}, std::nullopt, 1280, 820, std::nullopt, false},
        {"a laptop bounds the height", {0, 0, 1366, 768}, std::nullopt, 1280, 742, std::nullopt, false},
        {"a panel takes its part", {0, 0, 1366, 736}, std::nullopt, 1280, 710, std::nullopt, false},
        {"a netbook bounds both", {0, 0, 1024, 600}, std::nullopt, 1022, 574, std::nullopt, false},
        {"a stored size that fits comes back", {0, 0, 1920, 1080}, StoredWindowFrame{100, 80, 1500, 900, true}, 1500, 900,
         std::pair{100, 80}, true},
        {"a larger stored size is bounded and moved on", {0, 0, 800, 600}, StoredWindowFrame{-40, 700, 1600, 1000, false},
         798, 574, std::pair{0, 0}, false},
        {"a place past the right edge comes back", {0, 0, 1366, 768}, StoredWindowFrame{1300, 10, 400, 300, false}, 400, 300,
         std::pair{1366 - 402, 10}, false},
        {"a second screen's area", {1920, 0, 1280, 1024}, StoredWindowFrame{100, 100, 640, 480, false}, 640, 480,
         std::pair{1920, 100}, false},
        {"a screen smaller than the frame gives one pixel", {0, 0, 1, 10}, std::nullopt, 1, 1, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowOpening opening = window_opening(design, c.stored, c.area, frame);
        EXPECT_EQ(opening.width, c.width);
        EXPECT_EQ(opening.height, c.height);
        EXPECT_EQ(opening.position, c.position);
        EXPECT_EQ(opening.maximized, c.maximized);
    }
    // A frame larger than the area is shrunk to it and put at its corner; one inside stays.
    EXPECT_EQ(fitted_into({-10, -5, 900, 700}, {0, 0, 800, 600}), (WindowBox{0, 0, 800, 600}));
    EXPECT_EQ(fitted_into({10, 20, 300, 200}, {0, 0, 800, 600}), (WindowBox{10, 20, 300, 200}));
    // Each side is cut on its own, without keeping the proportions: scaling 1100x720 to a width of
    // 798 would give a height of about 522, not 553. Room to spare does not enlarge the size, as
    // the next line shows.
    EXPECT_EQ(bounded_size({1100, 720}, {798, 553}), (std::pair{798, 553}));
    EXPECT_EQ(bounded_size({1100, 720}, {1918, 1033}), (std::pair{1100, 720}));
}

} // namespace
