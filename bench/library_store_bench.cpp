// The library store on real files: loading and saving a 10,000-game index (target under 100 ms each), and the
// walk of a DOS workspace of 25,000 programs for start-program candidates (no target given; kept to 20,000).
// First the load's targets, 40 ms for 10,000 items and 400 ms for 100,000, judged by the instructions of one
// load under callgrind (bench/CountedWork.h) with the median of several loads beside them, and how the figures
// grow between them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/BenchLibrary.h"
#include "bench/CountedWork.h"
#include "library/store/ROMLibraryStore.h"

using namespace vestari;
namespace fs = std::filesystem;

namespace {

constexpr double kIndexTargetMilliseconds = 100;
// Each load's instructions a millisecond of CPU time on the development machine (the fastest median of its
// runs there): 101.7 M in 16.3 ms, 1,016 M in 391 ms, where the larger index's items reach memory more often
// than the smaller one's do from the cache.
constexpr double kLoadInstructionsPerMs[] = {6.26e6, 2.60e6};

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

void BM_StoreLoadIndex(benchmark::State& state) {
    Root root;
    const auto library = settleBenchLibrary(root.support());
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
    store.setItems(storedBenchLibrary(root.support() / ROMLibraryStore::romsFolderName));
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

// A root holding a settled index of `count` items, every game's file present.
void prepareIndex(const Root& root, int count) { settleBenchLibrary(root.support(), count); }

// Child mode "--count-load N": one store load of N items, counted.
int countLoadChild(int count) {
    Root root;
    prepareIndex(root, count);
    std::size_t loaded = 0;
    bench::vestari_bench_work([](void* n) { *static_cast<std::size_t*>(n) = ROMLibraryStore{}.items().size(); }, &loaded);
    return loaded == static_cast<std::size_t>(count) ? 0 : 1;
}

int report() {
    struct Size {
        int count;
        double targetMs;
        int runs;
        double instructionsPerMs;
    };
    const std::vector<Size> sizes = {{10000, 40, 15, kLoadInstructionsPerMs[0]}, {100000, 400, 5, kLoadInstructionsPerMs[1]}};
    std::vector<double> medians;
    std::vector<double> cpuMedians;
    for (const Size& size : sizes) {
        Root root;
        prepareIndex(root, size.count);
        std::size_t loaded = 0;
        medians.push_back(bench::medianMilliseconds(size.runs, [&] { loaded = ROMLibraryStore{}.items().size(); }));
        cpuMedians.push_back(bench::medianCpuMilliseconds(size.runs, [&] { loaded = ROMLibraryStore{}.items().size(); }));
        if (loaded != static_cast<std::size_t>(size.count)) {
            std::fprintf(stderr, "library_store_bench: the store loaded %zu of %d items\n", loaded, size.count);
            return 1;
        }
    }
    std::vector<std::uint64_t> counts;
    try {
        counts = bench::countWork({{"--count-load", "10000"}, {"--count-load", "100000"}}, "vestari-store-bench");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "library_store_bench: %s\n", e.what());
        return 1;
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string what = "store load, " + std::to_string(sizes[i].count) + " items";
        bench::printFigure(what.c_str(), counts[i], sizes[i].targetMs, sizes[i].instructionsPerMs, medians[i], cpuMedians[i]);
    }
    // Ten times the items: a figure growing no faster than the count grows at most 10x. A load is all per-item
    // work, so its count grows by 10x within the allocator's own drift (a few tenths of a per cent either way):
    // the verdict allows 1 %, and the cost of an item at both sizes is printed beside it.
    const double timeGrowth = medians[0] > 0 ? medians[1] / medians[0] : 0;
    const double countGrowth = counts[0] ? double(counts[1]) / double(counts[0]) : 0;
    std::printf("store load growth, 10,000 -> 100,000 items: time %.2fx, instructions %.3fx, %.0f and %.0f an item "
                "(target <= 10x within 1 %%: %s)\n",
                timeGrowth, countGrowth, double(counts[0]) / sizes[0].count, double(counts[1]) / sizes[1].count,
                bench::verdict(countGrowth > 0 && countGrowth <= 10.1));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--count-load") return countLoadChild(std::stoi(argv[2]));
    const int status = report();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return status;
}

BENCHMARK(BM_StoreLoadIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreSaveIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DOSStartProgramWalk)->Unit(benchmark::kMillisecond);
