// Reading a new Flycast frame from the hand-off files. Target: the mapped way (metadata carrying
// "nonZeroColorBytes", pool hit) at most 30 µs median at 640 x 480 and 1920 x 1440. The copied way is
// reported beside it for comparison (no target).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "flycast/FlycastSharedMemoryFrameReader.h"
#include "platform/Bytes.h"

namespace {

using namespace vestari;
namespace fs = std::filesystem;

// One frame on disk, removed with the object. The folder is named by width alone, so two sizes of
// equal width would share it.
struct Files {
    fs::path dir, frame, meta;
    std::int64_t width, height;
    std::uint64_t index = 0;

    Files(std::int64_t w, std::int64_t h) : width(w), height(h) {
        dir = fs::temp_directory_path() / ("flycast-reader-bench-" + std::to_string(w));
        fs::create_directories(dir);
        frame = dir / "flycast-frame-bgra8.raw";
        meta = dir / "flycast-frame-bgra8.json";
        // Four bytes a pixel, all nonzero: 1,228,800 bytes at 640 x 480. The pixels are written
        // once; later frames renew only the metadata.
        Bytes pixels(std::size_t(w * h * 4), 0x40);
        FILE* f = std::fopen(frame.c_str(), "wb");
        std::fwrite(pixels.data(), 1, pixels.size(), f);
        std::fclose(f);
        // Completes the pair, so the files can be read as soon as the object exists.
        publishNext();
    }
    ~Files() {
        // A destructor must not throw, so cleanup errors are dropped.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    // A new frame: the writer publishes new metadata by rename.
    void publishNext() {
        // The index rises with each call, so no two metadata files of a run are the same.
        ++index;
        // The nonzero count covers three colour bytes a pixel and leaves out alpha: 921,600 at 640
        // x 480, true of the pixels written above.
        const std::string json = "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
                                 ",\"bytesPerRow\":" + std::to_string(width * 4) + ",\"byteCount\":" +
                                 std::to_string(width * height * 4) +
                                 ",\"pixelFormat\":\"BGRA8\",\"frameIndex\":" + std::to_string(index) +
                                 ",\"nonZeroColorBytes\":" + std::to_string(width * height * 3) +
                                 ",\"isVerticallyFlipped\":true}";
        const fs::path temp = dir / "meta.tmp";
        FILE* f = std::fopen(temp.c_str(), "wb");
        std::fwrite(json.data(), 1, json.size(), f);
        std::fclose(f);
        // The temporary file lies in the same folder, so the rename replaces the old metadata in
        // one step and a reader never meets half a file.
        fs::rename(temp, meta);
    }
};

void readFrames(benchmark::State& state, bool mapped) {
    Files files(state.range(0), state.range(1));
    FlycastMappedFramePool pool;
    // Read once before timing, so that setting up the storage is not measured; the copied run does
    // this too.
    FlycastSharedMemoryFrameReader::readFrame(files.frame, files.meta, &pool, true); // the pool holds the storage
    for (auto _ : state) {
        // Writing the metadata is the writer's work and stays out of the figure.
        state.PauseTiming();
        files.publishNext();
        state.ResumeTiming();
        // A null pool selects the copied way; the other arguments are the same for both.
        auto r = FlycastSharedMemoryFrameReader::readFrame(files.frame, files.meta, mapped ? &pool : nullptr, true);
        benchmark::DoNotOptimize(r.nonZeroByteCount);
    }
    state.SetLabel(mapped ? "mapped, target median <= 30 us" : "copied, no target");
}

void BM_MappedReadFrame(benchmark::State& state) { readFrames(state, true); }
void BM_CopiedReadFrame(benchmark::State& state) { readFrames(state, false); }

BENCHMARK(BM_MappedReadFrame)->Args({640, 480})->Args({1920, 1440})->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_CopiedReadFrame)->Args({640, 480})->Args({1920, 1440})->Unit(benchmark::kMicrosecond)
    ->Repetitions(3)->ReportAggregatesOnly(true);

} // namespace
