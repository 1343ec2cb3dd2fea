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

    MainWindowInputs game = none;
    game.selectedPlatform = ConsoleKind::nes;
    game.hasLoadingState = true;
    layers = main_window_layers(game);
    EXPECT_EQ(layers.content, C::fullScreenPlayer); // the player wins over the cabinet-style view
    EXPECT_FALSE(layers.showsFailureOverlay);        // a failure with a game still selected shows no overlay
    EXPECT_TRUE(layers.showsLoadingOverlay);
    EXPECT_FALSE(layers.showsFloatingPanel);         // not while in cabinet-style mode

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
    ChangeReaction<bool> running;
    EXPECT_FALSE(running.update(true)); // the value found at installation
    EXPECT_FALSE(running.update(true));
    EXPECT_TRUE(running.update(false));
    EXPECT_TRUE(running.update(true));
    EXPECT_TRUE(forwards_escape_to_game(ConsoleKind::pc98));
    EXPECT_FALSE(forwards_escape_to_game(std::nullopt));
    EXPECT_FALSE(forwards_pc98_mouse(true, ConsoleKind::pc98, false));
    EXPECT_TRUE(forwards_pc98_mouse(true, ConsoleKind::pc98, true));
}

} // namespace
