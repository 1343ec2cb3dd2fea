// Export and import of a 100 MiB save-sync archive against copying the same bytes with cp.
// cp leaves its copies in the page cache; the archive store makes every file it writes durable (temporary
// file, fsync, rename). BM_CopyWithCpThenFsync is cp with that durability added, for comparison.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "library/model/ROMItem.h"
#include "platform/Process.h"
#include "saves/SaveRoot.h"
#include "saves/SaveStateStore.h"
#include "saves/SaveSyncArchiveStore.h"
#include "session/SaveStateStorage.h"

using namespace vestari;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFiles = 50, kFileSize = 2 * 1024 * 1024; // 100 MiB

// The data all three benchmarks share: save files under root, the path for the archive, and one
// record per file. Each benchmark removes its own copies, imports or archive after an iteration
// and leaves root untouched, so the next one starts from the same input.
struct Setup {
    fs::path base, root, archive;
    std::vector<SaveSyncRecord> records;

    Setup() {
        // mkdtemp replaces the X characters inside this buffer and creates the folder under the
        // resulting name, so it needs a writable string.
        std::string pattern = (fs::temp_directory_path() / "vestari-bench-XXXXXX").string();
        base = mkdtemp(pattern.data());
        root = base / "root";
        archive = base / "saves.vestarisaves";
        // The fixed seed gives the same bytes on each run, and random bytes leave compression
        // practically nothing to gain.
        std::mt19937 random(7);
        for (std::size_t i = 0; i < kFiles; ++i) {
            ROMItem rom = ROMItem::make("Bench", ConsoleKind::gba, "Bench " + std::to_string(i) + ".gba", 1024);
            Bytes data(kFileSize);
            for (auto& b : data) b = static_cast<std::uint8_t>(random());
            // The same relative path names the file on disk and goes into its record, so the
            // record can be resolved against root. Slot 0 appears in both the file name and the
            // record's kind, and the two have to agree.
            const std::string relative = "SaveStates/" + SaveStateStorage::fileName(rom, 0);
            FileOperations::real().createDirectories(root / "SaveStates");
            FileOperations::real().writeFileAtomically(root / relative, data);
            records.push_back(make_save_record(rom, SaveSyncKind::saveState(0), relative, data, Date::now()));
        }
    }
    ~Setup() { fs::remove_all(base); }
};

Setup& setup() {
    static Setup s;
    return s;
}

// When the target folder does not exist, cp -r makes it the copy itself; when it does exist, the
// source lands inside it as a subfolder. Callers therefore remove their copies after each
// iteration. A failing cp ends the program, because the time of a partial copy would mean nothing.
void runCp(const fs::path& from, const fs::path& to) {
    auto child = ChildProcess::spawn(ProcessOptions{"/bin/cp", {"-r", from.string(), to.string()}, {}, {}, {}, {}, {}});
    if (child->wait() != 0) std::abort();
}

void BM_CopyWithCp(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        runCp(s.root / "SaveStates", s.base / "copy");      // read and write the bytes once out ...
        runCp(s.base / "copy", s.base / "copy-back");        // ... and once back in
        state.PauseTiming();
        fs::remove_all(s.base / "copy");
        fs::remove_all(s.base / "copy-back");
        state.ResumeTiming();
    }
    // Counts the 100 MiB once per iteration although the data goes out and back. The other two
    // benchmarks count the same way, so the three rates can be compared directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFiles * kFileSize));
}

// Also used on folders: Linux lets a directory be opened read-only and flushed, which makes the
// names inside it durable.
void fsyncPath(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) std::abort();
    ::close(fd);
}

// Every copied file and then its folder flushed to disk, as a durable write needs; eight at a time, as the
// import writes its files.
void fsyncTree(const fs::path& folder) {
    // The listing does not descend into subfolders, which is enough because the copied folder
    // holds the save files directly.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    // Hands out file indexes: fetch_add gives each index to exactly one thread. With 50 files the
    // counter ends at 58, since each of the eight threads stops on one index past the end.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < files.size();) fsyncPath(files[i]);
        });
    // The threads use the local list and counter by reference, so they must finish before this
    // function returns. Joining here also means the folder is flushed after the files in it.
    for (auto& thread : threads) thread.join();
    fsyncPath(folder);
}

void BM_CopyWithCpThenFsync(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        runCp(s.root / "SaveStates", s.base / "copy");
        fsyncTree(s.base / "copy");
        runCp(s.base / "copy", s.base / "copy-back");
        fsyncTree(s.base / "copy-back");
        state.PauseTiming();
        fs::remove_all(s.base / "copy");
        fs::remove_all(s.base / "copy-back");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFiles * kFileSize));
}

// Exports the records from one root into the archive, then imports that archive under a second
// root. The library times the whole iteration, while the clock readings split it into an export
// and an import part, reported as averages in milliseconds.
void BM_ExportAndImport(benchmark::State& state) {
    auto& s = setup();
    auto source = SaveSyncArchiveStore::at(s.root);
    auto destination = SaveSyncArchiveStore::at(s.base / "imported");
    using Clock = std::chrono::steady_clock;
    double exportSeconds = 0, importSeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        source.exportArchive(s.records, s.archive);
        const auto exported = Clock::now();
        destination.importArchive(s.archive);
        exportSeconds += std::chrono::duration<double>(exported - start).count();
        importSeconds += std::chrono::duration<double>(Clock::now() - exported).count();
        state.PauseTiming();
        // With the folder and the archive gone, the next iteration again writes new files instead
        // of meeting those of the previous one.
        fs::remove_all(s.base / "imported");
        fs::remove(s.archive);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFiles * kFileSize));
    const auto n = static_cast<double>(state.iterations());
    state.counters["export_ms"] = exportSeconds * 1000 / n;
    state.counters["import_ms"] = importSeconds * 1000 / n;
}

} // namespace

// A fixed count of three keeps the library from choosing its own number of iterations, so each
// benchmark handles 300 MiB by the count above.
BENCHMARK(BM_CopyWithCp)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CopyWithCpThenFsync)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportAndImport)->Unit(benchmark::kMillisecond)->Iterations(3);
