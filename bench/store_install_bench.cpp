// Installing a downloaded 30-file disc package (copy into staging, cue check, swap into place, index write)
// against `cp -r` of the same files, in the same run; and the swap's move into place alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "library/store/ROMLibraryStore.h"
#include "platform/FileOperations.h"
#include "platform/Process.h"

namespace fs = std::filesystem;
using namespace vestari;

namespace {

// Counts the cue sheet too: one cue and 29 tracks, which is why the track loops run from 1 to
// kFiles - 1.
constexpr int kFiles = 30;

// The variable is a number of MiB, and the shift by 20 turns it into bytes: "64" gives 67108864.
std::uint64_t packageBytes() {
    if (const char* v = std::getenv("VESTARI_BENCH_PACKAGE_MIB")) return std::strtoull(v, nullptr, 10) << 20;
    return 1ull << 30; // 1 GiB
}

// Writes the package to disk on construction and describes the same files in `package`, which the
// installs are given. It owns everything under `root` and removes it on destruction.
struct Download {
    fs::path root, folder;
    BramblecastDownloadedPackageFacts package;

    Download() {
        root = fs::temp_directory_path() / ("vestari-bench-install-" + std::to_string(::getpid()));
        folder = root / "download";
        fs::create_directories(folder);
        ::setenv("VESTARI_APP_SUPPORT_DIRECTORY", (root / "support").c_str(), 1);
        std::string cue;
        // These names must match the ones the track loop below gives its files.
        for (int n = 1; n < kFiles; ++n) cue += "FILE \"Track " + std::to_string(n) + ".bin\" BINARY\n";
        std::ofstream(folder / "game.cue") << cue;
        std::vector<char> block(1 << 20);
        // The fixed seed gives the same bytes in each run.
        std::mt19937 rng(7);
        for (auto& c : block) c = static_cast<char>(rng());
        // Integer division drops a remainder of at most 28 bytes: 1 GiB over 29 tracks is 37025580
        // bytes each, 4 short in total.
        std::uint64_t perTrack = packageBytes() / (kFiles - 1);
        package.game.sourceGameID = 1;
        package.game.title = "Bench";
        package.game.format = "cue";
        package.game.importConsole = ConsoleKind::ps1;
        package.entryFileName = "game.cue";
        package.files.push_back({"game.cue", "descriptor", {}, {}, {}, folder / "game.cue",
                                 static_cast<std::int64_t>(cue.size())});
        for (int n = 1; n < kFiles; ++n) {
            std::string name = "Track " + std::to_string(n) + ".bin";
            std::ofstream out(folder / name, std::ios::binary);
            // Writes whole 1 MiB blocks and then the rest: 37025580 bytes are 35 blocks and a last
            // piece of 325420 bytes.
            for (std::uint64_t written = 0; written < perTrack; written += block.size()) {
                // Puts the block's index, modulo 256, in its first byte, so neighbouring blocks of
                // a track differ.
                block[0] = static_cast<char>(written >> 20);
                out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), perTrack - written)));
            }
            package.files.push_back({name, "track", {}, {}, {}, folder / name, static_cast<std::int64_t>(perTrack)});
        }
        for (const auto& file : package.files) package.totalSize += file.size;
    }
    ~Download() {
        // With an error code a failed removal does not throw, which would end the program from
        // inside a destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// Built on the first call and shared by the three benchmarks until the process exits. Its
// constructor also sets the support directory variable, so the benchmarks call this before they
// create a store.
Download& download() {
    static Download d;
    return d;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double cp_once(const Download& d) {
    // This folder must not exist yet: cp -r would otherwise put the copy inside it, as
    // cp-copy/download. The removal below clears it for the next round.
    fs::path target = d.root / "cp-copy";
    ProcessOptions options;
    options.executable = "/bin/cp";
    options.arguments = {"-r", d.folder.string(), target.string()};
    auto start = std::chrono::steady_clock::now();
    auto child = ChildProcess::spawn(options);
    if (child->wait() != 0) std::fprintf(stderr, "cp failed\n");
    double elapsed = seconds_since(start);
    fs::remove_all(target);
    return elapsed;
}

// A fresh install against cp -r of the same files, alternated so both meet the same machine load; the best
// round of each is compared. The earlier install is deleted between rounds, outside the timing, as cp's copy is.
void BM_InstallAgainstCp(benchmark::State& state) {
    auto& d = download();
    ROMLibraryStore store;
    double bestCp = 1e9, bestInstall = 1e9;
    for (auto _ : state) {
        // The cp round stays out of the library's timing, and the sync writes out its dirty data
        // so that this does not fall on the install.
        state.PauseTiming();
        bestCp = std::min(bestCp, cp_once(d));
        ::sync();
        state.ResumeTiming();
        // A clock of its own, because the library reports a mean over the iterations while the
        // ratio needs the best single round.
        auto start = std::chrono::steady_clock::now();
        ROMItem item = store.importBramblecastROM(d.package, "http://127.0.0.1:1", std::nullopt);
        bestInstall = std::min(bestInstall, seconds_since(start));
        state.PauseTiming();
        // Without this the next round would replace an earlier copy instead of making a fresh
        // install.
        store.deleteItems({item.id});
        ::sync();
        state.ResumeTiming();
    }
    state.counters["cp_ms"] = bestCp * 1000;
    state.counters["install_ms"] = bestInstall * 1000;
    state.counters["ratio"] = bestInstall / bestCp;
    std::printf("install of %llu MiB in %d files: %.0f ms, cp -r %.0f ms: %.2fx (target <= 1.15x)\n",
                static_cast<unsigned long long>(packageBytes() >> 20), kFiles, bestInstall * 1000, bestCp * 1000,
                bestInstall / bestCp);
}

// Informative: a re-download, which also removes the earlier copy of the same game.
void BM_ReplaceDiscPackage(benchmark::State& state) {
    auto& d = download();
    ROMLibraryStore store;
    for (auto _ : state) {
        // Nothing is deleted between iterations, so from the second one on the import meets the
        // copy left by the one before.
        ROMItem item = store.importBramblecastROM(d.package, "http://127.0.0.1:1", std::nullopt);
        benchmark::DoNotOptimize(item);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packageBytes()));
}

// The swap's second step: a staged package folder renamed into place inside "ROMs".
void BM_MoveStagedPackageIntoPlace(benchmark::State& state) {
    auto& d = download();
    fs::path roms = d.root / "move";
    fs::create_directories(roms);
    // Both names lie in the same folder and so on one filesystem, where a move needs no copying of
    // data.
    fs::path staged = roms / ".game.ps1-staged.import", final = roms / "game.ps1";
    fs::copy(d.folder, staged, fs::copy_options::recursive);
    for (auto _ : state) {
        FileOperations::real().moveItem(staged, final);
        state.PauseTiming();
        // Puts the folder back, untimed, since the next iteration needs the staged name to exist
        // and the final one to be free.
        FileOperations::real().moveItem(final, staged);
        state.ResumeTiming();
    }
    fs::remove_all(roms);
}

} // namespace

// The fixed counts bound the disk work, as each install writes a whole package. The move is
// reported in microseconds because it only renames a folder.
BENCHMARK(BM_InstallAgainstCp)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReplaceDiscPackage)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MoveStagedPackageIntoPlace)->Unit(benchmark::kMicrosecond)->Iterations(20);
