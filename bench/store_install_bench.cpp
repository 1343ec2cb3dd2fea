// Installing a downloaded 30-file disc package (copy into staging, cue check, swap into place, index write)
// against `cp -r` of the same files, in the same run; and the swap's move into place alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "library/store/ROMLibraryStore.h"
#include "platform/FileOperations.h"
#include "platform/Process.h"

namespace fs = std::filesystem;
using namespace vestari;

namespace {

constexpr int kFiles = 30;

std::uint64_t packageBytes() {
    if (const char* v = std::getenv("VESTARI_BENCH_PACKAGE_MIB")) return std::strtoull(v, nullptr, 10) << 20;
    return 1ull << 30; // 1 GiB
}

struct Download {
    fs::path root, folder;
    BramblecastDownloadedPackageFacts package;

    Download() {
        root = fs::temp_directory_path() / ("vestari-bench-install-" + std::to_string(::getpid()));
        folder = root / "download";
        fs::create_directories(folder);
        ::setenv("VESTARI_APP_SUPPORT_DIRECTORY", (root / "support").c_str(), 1);
        std::string cue;
        for (int n = 1; n < kFiles; ++n) cue += "FILE \"Track " + std::to_string(n) + ".bin\" BINARY\n";
        std::ofstream(folder / "game.cue") << cue;
        std::vector<char> block(1 << 20);
        std::mt19937 rng(7);
        for (auto& c : block) c = static_cast<char>(rng());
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
            for (std::uint64_t written = 0; written < perTrack; written += block.size()) {
                block[0] = static_cast<char>(written >> 20);
                out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), perTrack - written)));
            }
            package.files.push_back({name, "track", {}, {}, {}, folder / name, static_cast<std::int64_t>(perTrack)});
        }
        for (const auto& file : package.files) package.totalSize += file.size;
    }
    ~Download() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Download& download() {
    static Download d;
    return d;
}

void BM_CpRecursive(benchmark::State& state) {
    auto& d = download();
    fs::path target = d.root / "cp-copy";
    ProcessOptions options;
    options.executable = "/bin/cp";
    options.arguments = {"-r", d.folder.string(), target.string()};
    for (auto _ : state) {
        auto child = ChildProcess::spawn(options);
        if (child->wait() != 0) state.SkipWithError("cp failed");
        state.PauseTiming();
        fs::remove_all(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packageBytes()));
}

void BM_InstallDiscPackage(benchmark::State& state) {
    auto& d = download();
    ROMLibraryStore store;
    for (auto _ : state) {
        // Each round replaces the previous install, as a re-download does.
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
    fs::path staged = roms / ".game.ps1-staged.import", final = roms / "game.ps1";
    fs::copy(d.folder, staged, fs::copy_options::recursive);
    for (auto _ : state) {
        FileOperations::real().moveItem(staged, final);
        state.PauseTiming();
        FileOperations::real().moveItem(final, staged);
        state.ResumeTiming();
    }
    fs::remove_all(roms);
}

} // namespace

BENCHMARK(BM_CpRecursive)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InstallDiscPackage)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MoveStagedPackageIntoPlace)->Unit(benchmark::kMicrosecond)->Iterations(20);
