// The DOS extractor (listing, checks, extraction, walk) against `bsdtar -xf` on a 1 GiB ZIP of 5,000 files,
// in the same run: instructions under callgrind first (target: within 1.10x), wall times as an informative
// second line (the machine is shared). VESTARI_BENCH_PACKAGE_MIB makes the archive smaller for a quick look.
#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BareNestopia.h"
#include "library/store/DOSArchiveExtractor.h"

namespace fs = std::filesystem;
using namespace vestari;
using namespace vestari::bench;

namespace {

// At the default 1 GiB this makes files of 214,748 bytes.
constexpr int kFiles = 5000;
constexpr double kTarget = 1.10;
const char* const kBsdtar = "/usr/bin/bsdtar";

// The variable is in MiB, and the shift by 20 turns it into bytes: 64 gives 67,108,864. Text that
// is not a number reads as 0, which leaves the members empty.
std::uint64_t archiveBytes() {
    if (const char* v = std::getenv("VESTARI_BENCH_PACKAGE_MIB")) return std::strtoull(v, nullptr, 10) << 20;
    return 1ull << 30;
}

// Stored members in 50 folders, as a game's install tree; bytes that do not repeat within a file.
void writeArchive(const fs::path& path) {
    struct archive* out = archive_write_new();
    archive_write_set_format_zip(out);
    // With stored members neither side spends instructions on inflating, so the ratio shows the
    // handling of entries and the writing.
    archive_write_set_options(out, "zip:compression=store");
    if (archive_write_open_filename(out, path.c_str()) != ARCHIVE_OK) throw Error("cannot write " + path.string());
    // The division drops the remainder, so the default archive holds 1,824 bytes of data less than
    // 1 GiB.
    const std::size_t perFile = archiveBytes() / kFiles;
    std::vector<char> data(perFile);
    // The start value must not be zero, as xorshift would then yield only zeros. It is fixed, so
    // every run packs the same bytes, and x carries on from file to file, so the contents differ.
    std::uint32_t x = 2463534242u;
    for (int n = 0; n < kFiles; ++n) {
        for (char& c : data) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x);
        }
        struct archive_entry* entry = archive_entry_new();
        std::string name = "GAME/DIR" + std::to_string(n % 50) + "/FILE" + std::to_string(n) + ".DAT";
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // The size belongs to the header and so must be set before the header is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
        archive_write_header(out, entry);
        archive_write_data(out, data.data(), data.size());
        archive_entry_free(entry);
    }
    // Closing writes the ZIP's central directory, so it must happen before the file is measured or
    // read.
    archive_write_close(out);
    archive_write_free(out);
}

// Starts this same program again with --extract, so that the extractor is counted as a whole
// process, just as bsdtar is.
CountedRun ours(const fs::path& archive, const fs::path& destination) {
    return {fs::read_symlink("/proc/self/exe"), {"--extract", archive.string(), destination.string()}, {}, {}};
}

// bsdtar does not create the folder named by -C; the caller must.
CountedRun bsdtar(const fs::path& archive, const fs::path& destination) {
    return {kBsdtar, {"-xf", archive.string(), "-C", destination.string()}, {}, {}};
}

// Each timing starts from an empty folder. The sync writes out what earlier rounds left in memory,
// so that it does not slow this one, and the deletions stay outside the measured time.
double wallOf(const CountedRun& run, const fs::path& destination) {
    fs::remove_all(destination);
    fs::create_directories(destination);
    ::sync();
    double seconds = wallSeconds(run);
    fs::remove_all(destination);
    return seconds;
}

int report() {
    if (!fs::exists(kBsdtar)) {
        std::fprintf(stderr, "dos_extract_bench: %s is missing (libarchive-tools)\n", kBsdtar);
        return 1;
    }
    const fs::path work = fs::temp_directory_path() / ("vestari-dos-extract-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const fs::path archive = work / "game.zip";
    int status = 0;
    try {
        writeArchive(archive);
        const double mib = static_cast<double>(fs::file_size(archive)) / (1 << 20);
        // Only bsdtar's folder is made here; the extractor is given a path that does not exist
        // yet.
        fs::create_directories(work / "tar-counted");
        auto counts = countInstructions({ours(archive, work / "ours-counted"), bsdtar(archive, work / "tar-counted")},
                                        work / "profiles");
        // Both trees together take about twice the archive's size, so they go before the wall
        // rounds write more.
        fs::remove_all(work / "ours-counted");
        fs::remove_all(work / "tar-counted");
        // The counts follow the order of the runs passed in: ours first, then bsdtar. A ratio of
        // 1.08 meets the target and 1.12 misses it, but a miss only shows in the printed verdict
        // and leaves the exit status at 0.
        const double ratio = static_cast<double>(counts[0].total) / static_cast<double>(counts[1].total);
        std::printf("DOS archive extraction, %.0f MiB ZIP of %d files (listing, extraction, walk), instructions (callgrind)\n",
                    mib, kFiles);
        std::printf("  extractor %.1f M, bsdtar -xf %.1f M: %.3fx (target <= %.2fx) %s\n", counts[0].total / 1e6,
                    counts[1].total / 1e6, ratio, kTarget, verdict(ratio <= kTarget));
        double bestOurs = 1e9, bestTar = 1e9;
        // Other load on the machine mostly adds time, so the best of three is kept, and the two
        // programs take turns so that a slow spell can hit both.
        for (int round = 0; round < 3; ++round) {
            bestTar = std::min(bestTar, wallOf(bsdtar(archive, work / "tar"), work / "tar"));
            bestOurs = std::min(bestOurs, wallOf(ours(archive, work / "ours"), work / "ours"));
        }
        std::printf("  wall, best of 3 (informative): extractor %.0f ms, bsdtar -xf %.0f ms: %.2fx\n", bestOurs * 1000,
                    bestTar * 1000, bestOurs / bestTar);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dos_extract_bench: %s\n", e.what());
        status = 1;
    }
    // Also reached after an exception; the error_code form keeps a failed cleanup from throwing
    // and hiding the status.
    std::error_code ec;
    fs::remove_all(work, ec);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // The child's side of ours(): a failed extraction prints its reason and exits with 2.
    if (argc == 4 && std::string(argv[1]) == "--extract") {
        try {
            DOSArchiveExtractor::extract(argv[2], argv[3]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 2;
        }
        return 0;
    }
    return report();
}
