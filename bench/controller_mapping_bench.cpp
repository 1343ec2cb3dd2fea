// Maps one controller reading through a profile, as every 1/120 s poll does. Target: 300 ns or less.
#include <benchmark/benchmark.h>

#include "input/ControllerMapping.h"
#include "input/ControllerMappingEngine.h"

using namespace vestari;

namespace {

void BM_ControllerStateFromProfile(benchmark::State& state) {
    using P = ControllerPhysicalButton;
    using A = ControllerPhysicalAxis;
    std::map<P, float> buttons;
    for (auto b : controller_physical_button::allCases())
        if (!controller_physical_button::isStickDirection(b)) buttons[b] = 0.0f;
    buttons[P::a] = 1.0f;
    buttons[P::leftTrigger] = 0.6f;
    const ControllerPhysicalInputSnapshot snapshot(buttons, {{A::leftX, 0.4f}, {A::leftY, -0.2f}, {A::rightX, 0.0f}, {A::rightY, 0.9f}});
    auto profile = ControllerMappingProfile::identity();
    profile.axes[A::leftY] = {A::leftY, true, 0.15f, 1.2f};
    for (auto _ : state) {
        auto mapped = ControllerMappingEngine::controllerState(snapshot, profile);
        benchmark::DoNotOptimize(mapped);
    }
    state.SetLabel("target <= 300 ns");
}
BENCHMARK(BM_ControllerStateFromProfile);

} // namespace
