// Validating a stored server package (containment, size and SHA-1 of the entry)
// against `sha1sum` over the same file, in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "library/store/ROMLibraryStore.h"
#include "platform/Digest.h"
#include "platform/Process.h"

namespace fs = std::filesystem;
using namespace vestari;

namespace {

// Writes one large file of pseudo-random bytes and times two ways of checking it: the library's
// own validation and a spawned sha1sum. Both benchmarks get the file from package(), which builds
// it on first use, ahead of the timing loop, and keeps it until the process exits. This function
// gives the size to the file writer, the expected record and the throughput figures, so the
// environment variable must not change during a run. The variable counts MiB: 64 becomes
// 67,108,864 bytes.
std::uint64_t packageBytes() {
    if (const char* v = std::getenv("VESTARI_BENCH_PACKAGE_MIB")) return std::strtoull(v, nullptr, 10) << 20;
    return 1ull << 30; // 1 GiB
}

// Owns the temporary tree: the constructor writes the entry and takes its digest, the destructor
// removes everything.
struct Package {
    fs::path root, roms, stored, entry;
    std::string sha1;

    Package() {
        root = fs::temp_directory_path() / ("vestari-bench-package-" + std::to_string(::getpid()));
        roms = root / "ROMs";
        stored = roms / "game-1";
        entry = stored / "game.iso";
        fs::create_directories(stored);
        std::ofstream out(entry, std::ios::binary);
        std::vector<char> block(1 << 20);
        std::mt19937 rng(7);
        // The fixed seed makes the content the same in every run.
        for (auto& c : block) c = static_cast<char>(rng());
        // The size is a whole number of MiB, so writing full 1 MiB blocks ends exactly on it.
        for (std::uint64_t written = 0; written < packageBytes(); written += block.size()) {
            // Stamps the block's number, low 8 bits only, into its first byte, so consecutive
            // blocks differ; block 256 gets 0 again.
            block[0] = static_cast<char>(written >> 20);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        // Closing flushes the last buffered bytes; the digest below reads the file by its path and
        // would otherwise miss them.
        out.close();
        sha1 = file_digest_hex(DigestAlgorithm::sha1, entry);
    }
    ~Package() {
        std::error_code ec;
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        fs::remove_all(root, ec);
    }
};

Package& package() {
    static Package p;
    return p;
}

void BM_ValidateLocalPackage(benchmark::State& state) {
    auto& p = package();
    LocalBramblecastPackageValidation record;
    record.romsRootURL = p.roms;
    record.storedRootURL = p.stored;
    record.entryURL = p.entry;
    record.expectedSizedFileURL = p.entry;
    record.expectedTotalSize = static_cast<std::int64_t>(packageBytes());
    record.expectedEntrySHA1 = p.sha1;
    for (auto _ : state) {
        bool ok = ROMLibraryStore::validateLocalBramblecastPackage(record);
        if (!ok) state.SkipWithError("validation failed");
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packageBytes()));
}

void BM_Sha1sumTool(benchmark::State& state) {
    auto& p = package();
    ProcessOptions options;
    options.executable = "/usr/bin/sha1sum";
    options.arguments = {p.entry.string()};
    options.stdoutPath = "/dev/null";
    for (auto _ : state) {
        // Each iteration includes starting the process and waiting for its exit, not just the
        // hashing.
        auto child = ChildProcess::spawn(options);
        if (child->wait() != 0) state.SkipWithError("sha1sum failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packageBytes()));
}

} // namespace

BENCHMARK(BM_Sha1sumTool)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ValidateLocalPackage)->Unit(benchmark::kMillisecond)->Iterations(3);
