// Export and import of a 100 MiB save-sync archive against copying the same bytes with cp.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "library/model/ROMItem.h"
#include "platform/Process.h"
#include "saves/SaveRoot.h"
#include "saves/SaveStateStore.h"
#include "saves/SaveSyncArchiveStore.h"

using namespace vestari;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFiles = 50, kFileSize = 2 * 1024 * 1024; // 100 MiB

struct Setup {
    fs::path base, root, archive;
    std::vector<SaveSyncRecord> records;

    Setup() {
        std::string pattern = (fs::temp_directory_path() / "vestari-bench-XXXXXX").string();
        base = mkdtemp(pattern.data());
        root = base / "root";
        archive = base / "saves.vestarisaves";
        std::mt19937 random(7);
        for (std::size_t i = 0; i < kFiles; ++i) {
            ROMItem rom = ROMItem::make("Bench", ConsoleKind::gba, "Bench " + std::to_string(i) + ".gba", 1024);
            Bytes data(kFileSize);
            for (auto& b : data) b = static_cast<std::uint8_t>(random());
            const std::string relative = "SaveStates/" + save_state_file_name(rom, 0);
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
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFiles * kFileSize));
}

void BM_ExportAndImport(benchmark::State& state) {
    auto& s = setup();
    auto source = SaveSyncArchiveStore::at(s.root);
    auto destination = SaveSyncArchiveStore::at(s.base / "imported");
    for (auto _ : state) {
        source.exportArchive(s.records, s.archive);
        destination.importArchive(s.archive);
        state.PauseTiming();
        fs::remove_all(s.base / "imported");
        fs::remove(s.archive);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFiles * kFileSize));
}

} // namespace

BENCHMARK(BM_CopyWithCp)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportAndImport)->Unit(benchmark::kMillisecond)->Iterations(3);
