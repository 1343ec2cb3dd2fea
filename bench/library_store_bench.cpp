// The library store on real files: loading and saving a 10,000-game index (target under 100 ms each), and the
// walk of a DOS workspace of 25,000 programs for start-program candidates (no target given; kept to 20,000).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/BenchLibrary.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/FileOperations.h"

using namespace vestari;
namespace fs = std::filesystem;

namespace {

constexpr double kIndexTargetMilliseconds = 100;

// A storage root of its own, with HOME and the data folder beside it so nothing of the user's is read.
struct Root {
    fs::path folder;
    Root() {
        std::string pattern = (fs::temp_directory_path() / "vestari-store-bench-XXXXXX").string();
        folder = mkdtemp(pattern.data());
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        setenv("VESTARI_APP_SUPPORT_DIRECTORY", (folder / "support").c_str(), 1);
    }
    ~Root() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    fs::path support() const { return folder / "support"; }
};

using Clock = std::chrono::steady_clock;

void report(benchmark::State& state, Clock::duration total, double target) {
    double mean = std::chrono::duration<double, std::milli>(total).count() / static_cast<double>(state.iterations());
    state.counters["mean_ms"] = mean;
    if (target > 0) {
        state.counters["target_ms"] = target;
        state.counters["within_target"] = mean < target ? 1 : 0;
    }
}

// The benchmark library as a store holds it: server games under their storage stems, every game's file present.
std::vector<ROMItem> storedLibrary(const fs::path& roms) {
    auto library = makeBenchLibrary(10000);
    fs::create_directories(roms);
    for (ROMItem& item : library) {
        if (item.sourceKind == ROMSourceKind::bramblecast)
            item.fileName = ROMLibraryStore::bramblecastStorageStem(*item.sourceGameID, *item.sourceServerURL) + ".bin";
        std::ofstream(roms / item.fileName);
    }
    return library;
}

void BM_StoreLoadIndex(benchmark::State& state) {
    Root root;
    const auto library = storedLibrary(root.support() / ROMLibraryStore::romsFolderName);
    FileOperations::real().writeFileAtomically(root.support() / ROMLibraryStore::indexFileName,
                                               encode_rom_items(library));
    ROMLibraryStore{}; // the load-time migrations settle the index once
    Clock::duration total{};
    std::size_t count = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        ROMLibraryStore store;
        total += Clock::now() - start;
        count = store.items().size();
    }
    if (count != library.size()) state.SkipWithError("the store did not load every item");
    state.counters["items"] = static_cast<double>(count);
    report(state, total, kIndexTargetMilliseconds);
}

void BM_StoreSaveIndex(benchmark::State& state) {
    Root root;
    ROMLibraryStore store;
    store.setItems(storedLibrary(root.support() / ROMLibraryStore::romsFolderName));
    store.saveIndex(); // from here on every save also writes the backup
    Clock::duration total{};
    for (auto _ : state) {
        auto start = Clock::now();
        store.saveIndex();
        total += Clock::now() - start;
    }
    state.counters["index_bytes"] = static_cast<double>(fs::file_size(root.support() / ROMLibraryStore::indexFileName));
    report(state, total, kIndexTargetMilliseconds);
}

void BM_DOSStartProgramWalk(benchmark::State& state) {
    Root root;
    ROMLibraryStore store;
    ROMItem dos = ROMItem::make("Game", ConsoleKind::dos, "DOS/1/game/game.zip", 0);
    store.setItems({dos});
    fs::path workspace = root.support() / "ROMs/DOS/1/game/workspace";
    for (int folder = 0; folder < 25; ++folder) {
        fs::create_directories(workspace / ("DIR" + std::to_string(folder)));
        for (int i = 0; i < 1000; ++i)
            std::ofstream(workspace / ("DIR" + std::to_string(folder)) / ("P" + std::to_string(i) + ".EXE"));
    }
    Clock::duration total{};
    std::size_t found = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        found = store.discoveredDOSStartupCandidates(dos.id).size();
        total += Clock::now() - start;
    }
    if (found != ROMLibraryStore::maximumDOSStartupCandidates) state.SkipWithError("the walk did not stop at the cap");
    state.counters["files"] = 25000;
    state.counters["candidates"] = static_cast<double>(found);
    report(state, total, 0);
}

} // namespace

BENCHMARK(BM_StoreLoadIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreSaveIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DOSStartProgramWalk)->Unit(benchmark::kMillisecond);
