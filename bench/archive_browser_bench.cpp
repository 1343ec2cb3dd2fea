// One evaluation of the library browser over 500 catalogue games and 10,000 library items: the merged list,
// the library pane's list in title order and the recent list, as a redraw reads them (target < 8 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "views/archive/CuratedArchiveModel.h"

using namespace vestari;
namespace fs = std::filesystem;

namespace {

CuratedArchiveInputs library_of_ten_thousand() {
    CuratedArchiveInputs in;
    BramblecastGameFacets facets;
    for (const char* platform : {"nes", "snes", "md", "gba"}) {
        BramblecastGamePlatformFacet facet;
        facet.platform = platform;
        facets.platforms.push_back(facet);
    }
    in.facets = facets;
    for (int i = 0; i < 500; ++i) {
        BramblecastGame game;
        game.id = std::to_string(i + 1);
        game.title = "Server game " + std::to_string(i);
        game.platform = i % 2 ? "nes" : "snes";
        game.format = "zip";
        game.romSetName = "set" + std::to_string(i);
        game.manifestURL = "/api/client/games/" + game.id + "/manifest";
        in.catalogGames.push_back(std::move(game));
    }
    for (int i = 0; i < 10'000; ++i) {
        ROMItem item = ROMItem::make("Local game " + std::to_string(10'000 - i), i % 3 ? ConsoleKind::nes : ConsoleKind::md,
                                     "game" + std::to_string(i) + ".nes", 262144);
        item.importedAt = Date{static_cast<double>(i)};
        // A quarter of the library came from the server (half of those are in the loaded catalogue); a fifth played.
        if (i % 4 == 0) {
            item.sourceKind = ROMSourceKind::bramblecast;
            item.sourceGameID = i % 8 == 0 ? (i / 8) % 500 + 1 : 100'000 + i;
        }
        if (i % 5 == 0) item.lastPlayedAt = Date{static_cast<double>(20'000 - i)};
        in.localItems.push_back(std::move(item));
    }
    return in;
}

void BM_OneBrowserEvaluation(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("vestari-archive-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    UserDefaults defaults(root / "defaults.json");
    ManualClock clock;
    ManualMainLoop loop(clock);
    NotificationCenter center;
    CuratedArchiveModel model(library_of_ten_thousand(), {}, {}, defaults, loop, center);
    model.setSortOrder(ArchiveSortOrder::title);
    double worst = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto merged = model.archiveGames();
        auto filtered = model.filteredGames(merged);
        auto recent = model.recentGames(merged);
        const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(merged.data());
        benchmark::DoNotOptimize(filtered.data());
        benchmark::DoNotOptimize(recent.data());
        // 500 catalogue entries and the 8,750 items whose game the catalogue lacks.
        if (filtered.size() != merged.size() || merged.size() != 9250 || recent.size() < 1000)
            state.SkipWithError("unexpected list sizes");
        worst = std::max(worst, elapsed);
        state.SetIterationTime(elapsed / 1000.0);
    }
    state.counters["worst_ms"] = worst;
    state.counters["target_ms"] = 8;
    fs::remove_all(root);
}
BENCHMARK(BM_OneBrowserEvaluation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace
