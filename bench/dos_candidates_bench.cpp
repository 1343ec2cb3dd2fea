// The DOS start-program sheet's merge: 200 candidates from the game's profile and 20,000 found in the workspace
// (the store's cap), merged, deduplicated and sorted: target at most 40 ms per merge.
#include <benchmark/benchmark.h>

#if __has_include(<QApplication>)

#include <string>
#include <vector>

#include "views/launch-sheets/DOSStartupProgramModel.h"

namespace {

using namespace vestari;

// The 200 paths differ by their PROG number and spread over 37 folders, so i = 38 gives
// GAME\PART1\PROG38.EXE. The kind cycles on its own and does not follow the extension.
ROMItem profileItem() {
    ROMItem item = ROMItem::make("Big Game", ConsoleKind::dos, "DOS/1/big/big.zip", 1);
    item.dosLaunchProfile = DOSLaunchProfile{};
    for (int i = 0; i < 200; ++i) {
        const char* kinds[] = {"main", "setup", "exe", "bat"};
        item.dosLaunchProfile->candidates.push_back(
            {"GAME\\PART" + std::to_string(i % 37) + "\\PROG" + std::to_string(i) + ".EXE", kinds[i % 4]});
    }
    return item;
}

std::vector<DOSLaunchCandidate> discovered() {
    std::vector<DOSLaunchCandidate> out;
    out.reserve(20000);
    const char* folders[] = {"", "BIN/", "GAME/PART3/", "DRIVERS/", "SOUND/", "UTIL/SUB/"};
    const char* extensions[] = {"exe", "com", "bat"};
    for (int i = 0; i < 20000; ++i) {
        const std::string extension = extensions[i % 3];
        // 7919 shares no factor with 20000, so each number comes up exactly once but out of order:
        // 0, 7919, 15838, 3757. The sort thus gets unordered names, and none repeats by accident.
        std::string name = std::string(folders[i % 6]) + "FILE" + std::to_string(i * 7919 % 20000) + ".";
        for (char c : extension) name += static_cast<char>(c - 'a' + 'A');
        out.push_back({name, extension});
    }
    // Some repeat the profile's paths in another case.
    for (int i = 0; i < 200; i += 5) out[static_cast<std::size_t>(i)] = {"game/part" + std::to_string(i % 37) + "/prog" + std::to_string(i) + ".exe", "exe"};
    // The list still has 20,000 entries. Forty of them now name profile paths and match only if
    // both case and slash direction are ignored: game/part3/prog40.exe against
    // GAME\PART3\PROG40.EXE.
    return out;
}

void BM_LoadWorkspaceCandidates(benchmark::State& state) {
    const ROMItem item = profileItem();
    const auto found = discovered();
    std::size_t count = 0;
    for (auto _ : state) {
        // A new model for each round, so no merge starts from the result of the one before; its
        // construction is timed too.
        DOSStartupProgramModel model(item);
        model.loadWorkspaceCandidates(found);
        count = model.availableCandidates().size();
        benchmark::DoNotOptimize(count);
    }
    state.counters["candidates"] = static_cast<double>(count);
    state.SetLabel("target: at most 40 ms per merge");
}
BENCHMARK(BM_LoadWorkspaceCandidates)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

#endif
