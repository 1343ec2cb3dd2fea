// Which platforms the running app can play: the rows the cores fill at start-up, so that a core
// that is built but never registered shows here.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cores/LibretroCoreFactory.h"
#include "cores/RuntimeCoreRegistration.h"
#include "external-apps/Ares32XCore.h"
#include "external-apps/DOSCore.h"
#include "flycast/NaomiCore.h"
#include "session/PlaceholderCore.h"
#include "external-apps/UpstreamEmulatorCore.h"
#include "session/EmulatorCoreFactory.h"
#include "session/UnavailableCore.h"
#include "support/TestSupport.h"

using namespace vestari;
using Route = EmulatorCoreFactory::Route;

namespace {

// Routes are checked for every kind that allCases() lists, not just for those in the two sets, so
// a core that gains or loses its row fails here until the sets are changed to match.
TEST(EmulatorCoreRegistrationTest, StartUpFillsTheRowOfEveryBuiltCore) {
    // Unsetting both switches keeps a value exported on the machine from deciding the outcome.
    vestari::testing::ScopedEnv dreamcast("VESTARI_DREAMCAST_CORE_ENABLED", std::nullopt);
    vestari::testing::ScopedEnv naomi("VESTARI_NAOMI_CORE_ENABLED", std::nullopt);
    register_libretro_cores();
    register_runtime_cores();
    const std::set<ConsoleKind> adapters = {
        ConsoleKind::nes,     ConsoleKind::snes,   ConsoleKind::md,  ConsoleKind::masterSystem, ConsoleKind::gameGear,
        ConsoleKind::sg1000,  ConsoleKind::gb,     ConsoleKind::gbc, ConsoleKind::gba,          ConsoleKind::ps1,
        ConsoleKind::saturn,  ConsoleKind::pcfx,   ConsoleKind::threeDO, ConsoleKind::n64,      ConsoleKind::pc98,
        ConsoleKind::model3,  ConsoleKind::dreamcast, ConsoleKind::naomi, ConsoleKind::naomi2, ConsoleKind::dos,
        ConsoleKind::sega32X, ConsoleKind::cps, ConsoleKind::neoGeo, ConsoleKind::mame, ConsoleKind::model2,
        ConsoleKind::psp,     ConsoleKind::gameCube,
    };
    const std::set<ConsoleKind> placeholders = {ConsoleKind::nds, ConsoleKind::threeDS, ConsoleKind::virtualBoy};
    for (ConsoleKind kind : console_kind::allCases()) {
        SCOPED_TRACE(std::string(console_kind::rawValue(kind)));
        // A kind in neither set is expected to be unavailable. The adapters are looked up first:
        // nds is not among them but is a placeholder, so Route::placeholder is expected.
        const Route expected = adapters.count(kind)       ? Route::adapter
                               : placeholders.count(kind) ? Route::placeholder
                                                          : Route::unavailable;
        EXPECT_EQ(EmulatorCoreFactory::route(kind), expected);
    }
}

// The rows are registered once and the switch changes afterwards, so makeCore has to read the
// variable when it builds a core; a value remembered from registration would fail half of the six
// cases.
TEST(EmulatorCoreRegistrationTest, NaomiRowsFollowTheirRuntimeSwitch) {
    register_runtime_cores();
    for (ConsoleKind console : {ConsoleKind::naomi, ConsoleKind::naomi2}) {
        // Unset, empty and "1" all leave the real core on; the three spellings of no turn it off.
        for (const auto& [value, naomi] : std::vector<std::pair<std::optional<std::string>, bool>>{
                 {std::nullopt, true}, {"", true}, {"1", true}, {"NO", false}, {"false", false}, {"0", false}}) {
            vestari::testing::ScopedEnv enabled("VESTARI_NAOMI_CORE_ENABLED", value);
            auto core = EmulatorCoreFactory::makeCore(console);
            EXPECT_EQ(dynamic_cast<NaomiCore*>(core.get()) != nullptr, naomi) << value.value_or("unset");
            if (!naomi) {
                EXPECT_TRUE(dynamic_cast<PlaceholderCore*>(core.get()));
            }
            // Real core or placeholder, the console asked for must come back, so naomi2 is not
            // reported as naomi.
            EXPECT_EQ(core->console(), console);
        }
    }
}

// Cores are made but given no game, so what is checked is the state right after construction: no
// process, no log or output path, no launch profile and a frame count of zero.
TEST(EmulatorCoreRegistrationTest, DOSAnd32XGetTheirOutsideApplicationCoresWithNothingStarted) {
    register_runtime_cores();
    auto dos = EmulatorCoreFactory::makeCore(ConsoleKind::dos);
    auto* dosCore = dynamic_cast<DOSCore*>(dos.get());
    // The assertion ends the test on a null cast, because the next lines go through the pointer.
    ASSERT_NE(dosCore, nullptr);
    EXPECT_EQ(dosCore->process(), nullptr);
    EXPECT_FALSE(dosCore->logURL().has_value());
    EXPECT_FALSE(dosCore->launchProfile().has_value());
    EXPECT_EQ(dosCore->frameID(), 0u);
    auto ares = EmulatorCoreFactory::makeCore(ConsoleKind::sega32X);
    auto* aresCore = dynamic_cast<Ares32XCore*>(ares.get());
    ASSERT_NE(aresCore, nullptr);
    EXPECT_EQ(aresCore->process(), nullptr);
    EXPECT_FALSE(aresCore->isRuntimePaused());
    EXPECT_FALSE(aresCore->stdoutURL().has_value());
}

// Without PPSSPP or Dolphin where this build looks for them, a load says which program is missing.
TEST(EmulatorCoreRegistrationTest, PSPAndGameCubeLoadsNameTheirMissingProgram) {
    vestari::testing::ScopedHome home;
    struct Case { ConsoleKind console; const char* variable; const char* text; } cases[] = {
        {ConsoleKind::psp, "VESTARI_PPSSPP_HOST_APP",
         "Unsupported ROM format: PSP runtime is enabled, but PPSSPP was not found. Only a PPSSPP build that writes "
         "Halcyra's frame hand-off files can run PSP games (Debian has no PPSSPP); it is taken from "
         "VESTARI_PPSSPP_HOST_APP, set to that build's executable, or from beside Halcyra."},
        {ConsoleKind::gameCube, "VESTARI_DOLPHIN_HOST_APP",
         "Unsupported ROM format: GameCube runtime is enabled, but Dolphin was not found. Only a Dolphin build that "
         "writes Halcyra's frame hand-off files can run GameCube games (Debian's dolphin-emu writes none); it is taken "
         "from VESTARI_DOLPHIN_HOST_APP, set to that build's dolphin-emu-nogui, or from beside Halcyra."},
    };
    register_runtime_cores();
    // The file exists but holds just four bytes of text. The load must fail on the missing program
    // before it judges the game, or the message would differ.
    const auto game = home.path() / "game.iso";
    vestari::testing::write_file(game, std::string("disc"));
    for (const auto& c : cases) {
        // Unset for one case at a time, so the program lookup cannot be satisfied by a path from
        // the caller's environment.
        vestari::testing::ScopedEnv unset(c.variable, std::nullopt);
        ASSERT_EQ(EmulatorCoreFactory::route(c.console), Route::adapter);
        auto core = EmulatorCoreFactory::makeCore(c.console);
        ASSERT_NE(dynamic_cast<UpstreamEmulatorCore*>(core.get()), nullptr);
        EXPECT_EQ(core->console(), c.console);
        EXPECT_EQ(core->audioSampleRate(), c.console == ConsoleKind::psp ? 44100.0 : 48000.0);
        try {
            core->load({}, game);
            // Reached when load returns normally. ADD_FAILURE records the failure and lets the
            // loop go on to the other console; the full text is compared because it tells the user
            // which variable to set.
            ADD_FAILURE() << "a load without its program must fail";
        } catch (const Error& error) {
            EXPECT_EQ(error.description(), c.text);
        }
    }
}

} // namespace
