// The controller poll, which runs every 1/120 s while a pad is present. Targets: mapping one reading through a
// profile 300 ns or less; one poll tick with two idle pads attached, median 20 µs or less.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdlib>

#include "input/ControllerMapping.h"
#include "input/ControllerMappingEngine.h"
#include "input/GameControllerBridge.h"
#include "input/SDLGameControllerFramework.h"
#include "platform/UserDefaults.h"
#include "tests/input/VirtualJoystick.h"

using namespace vestari;

namespace {

// Snapshot and profile are built once, ahead of the loop, so the timing covers controllerState
// alone.
void BM_ControllerStateFromProfile(benchmark::State& state) {
    using P = ControllerPhysicalButton;
    using A = ControllerPhysicalAxis;
    std::map<P, float> buttons;
    // Stick directions are left out because the snapshot gets its sticks as axis values. The
    // remaining buttons each get an explicit 0, so the map is full and not just the pressed ones.
    for (auto b : controller_physical_button::allCases())
        if (!controller_physical_button::isStickDirection(b)) buttons[b] = 0.0f;
    buttons[P::a] = 1.0f;
    buttons[P::leftTrigger] = 0.6f;
    const ControllerPhysicalInputSnapshot snapshot(buttons, {{A::leftX, 0.4f}, {A::leftY, -0.2f}, {A::rightX, 0.0f}, {A::rightY, 0.9f}});
    auto profile = ControllerMappingProfile::identity();
    // Replaces one entry of the identity profile by hand; the other axes keep what identity() gave
    // them.
    profile.axes[A::leftY] = {A::leftY, true, 0.15f, 1.2f};
    for (auto _ : state) {
        auto mapped = ControllerMappingEngine::controllerState(snapshot, profile);
        benchmark::DoNotOptimize(mapped);
    }
    state.SetLabel("target <= 300 ns");
}
BENCHMARK(BM_ControllerStateFromProfile);

// One tick of the bridge's poll timer on the manual loop: list the pads, read and map the followed one, see
// that nothing changed.
void BM_PollTickWithTwoIdlePads(benchmark::State& state) {
    // The last argument 0 keeps a driver already set in the environment. This has to come before
    // the framework and the virtual pads use SDL.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    char dir[] = "/tmp/controller-bench-XXXXXX";
    // mkdtemp writes the final name into dir itself, so dir must be an array and not a pointer to
    // a literal.
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string defaultsPath = std::string(dir) + "/defaults.json";
    {
        UserDefaults defaults{defaultsPath};
        ControllerMappingStore store{defaults, std::string(ControllerMappingStore::defaultStorageKey)};
        ManualClock clock;
        ManualMainLoop loop{clock};
        NotificationCenter center;
        SDLGameControllerFramework framework{center, loop};
        GameControllerBridge bridge{center, store, loop, framework};
        // Declared after the bridge, the pads are destroyed before it, while the loop, center and
        // store it was given still exist.
        vestari::testing::VirtualJoystick first("Bench Pad 1", SDL_JOYSTICK_TYPE_GAMECONTROLLER);
        vestari::testing::VirtualJoystick second("Bench Pad 2", SDL_JOYSTICK_TYPE_GAMECONTROLLER);
        GameControllerEventRouting::resetForTesting();
        GameControllerEventRouting::markReady();
        int published = 0;
        bridge.start([&](const ControllerState&) { ++published; }, [](const ExternalControllerStatus&) {},
                     [](const std::string&) {});
        // Lets the bridge find the pads before timing begins: four intervals of 1/120 s are about
        // 33 ms on the manual clock, with no real waiting.
        loop.advance(GameControllerBridge::presentInterval * 4);
        // Without a followed pad the loop below would time ticks that read nothing, so the run is
        // given up.
        if (bridge.pollInterval() != GameControllerBridge::presentInterval) {
            state.SkipWithError("the bridge does not follow a pad");
            return;
        }
        // Setup may publish; only what comes after this point counts against the idle pads.
        const int before = published;
        for (auto _ : state) loop.advance(GameControllerBridge::presentInterval);
        if (published != before) state.SkipWithError("an idle pad published");
        GameControllerEventRouting::resetForTesting();
    }
    // rmdir removes only an empty folder, so the file goes first, after the block above has
    // destroyed the defaults object.
    std::remove(defaultsPath.c_str());
    rmdir(dir);
    state.SetLabel("target median <= 20 us");
}
BENCHMARK(BM_PollTickWithTwoIdlePads)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
