// Reads 496 x 384 frames from the fake Model 3 runtime through the mapped frame transport, once
// with the writer at 60 Hz and once publishing flat out. Targets: a read that copies a frame takes
// p50 <= 0.15 ms and p99 <= 0.5 ms; no torn frame; under 1 % unstableFrame flat out.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "model3/Model3MappedFrameTransport.h"
#include "platform/Process.h"

using namespace vestari;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Spawns the fake runtime as a child process, reads its mapped frames for a fixed time and prints
// percentiles against the targets. For each frame rate, run() waits for a first readable frame,
// then sorts each attempt into a copied frame, nothing new, or an unstable read, and main turns
// the collected samples into percentiles. The frame index ties the steps together: it tells the
// transport what was last seen, picks the slot for the bare copy and gives the byte value the
// whole frame must hold.
struct Result {
    std::vector<double> micros;
    std::vector<double> bareMicros; // a plain copy of the same buffer right after, for the floor
    int torn = 0, unstable = 0, attempts = 0;
};

// `fps` goes to the child as text, and "0" also changes the polling here: a read that finds
// nothing new is then retried at once.
Result run(const std::string& fps, std::chrono::seconds duration) {
    const fs::path dir = fs::temp_directory_path() / ("vestari-model3-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path mapping = dir / "model3-shared-state.mmap";
    ProcessOptions options;
    options.executable = fs::path(VESTARI_FIXTURES_DIR) / "model3-runtime" / "bin" / "supermodel";
    options.environment = std::map<std::string, std::string>{
        {"VESTARI_MODEL3_SHARED_STATE_PATH", mapping.string()}, {"FAKE_MODEL3_FPS", fps}};
    auto child = ChildProcess::spawn(options);
    Model3MappedFrameTransport transport(mapping);
    std::optional<std::uint64_t> last;
    // Start-up is kept out of the figures: sampling begins only after one frame has been read, and
    // its index becomes the first `last`.
    while (!last) {
        try {
            if (auto f = transport.read(std::nullopt)) last = f->frameIndex;
        } catch (const Model3MappedFrameError&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    Result result;
    Bytes bare;
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
        ++result.attempts;
        const auto began = Clock::now();
        try {
            auto frame = transport.read(last);
            // The clock stops before the bare copy and the byte scan, so neither counts towards
            // the read time.
            const auto took = Clock::now() - began;
            // A read with nothing new still counts in `attempts`, the divisor of the unstable
            // share, but adds no time sample.
            if (!frame) {
                if (fps != "0") std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            result.micros.push_back(std::chrono::duration<double, std::micro>(took).count());
            {
                const auto* mapped = static_cast<const std::uint8_t*>(transport.address());
                const std::size_t bytes = frame->pixels->size();
                bare.resize(bytes);
                const auto bareBegan = Clock::now();
                // The two frame slots follow the header and the index's parity selects one: frame
                // 8 starts right after the header, frame 7 one frame size later.
                std::memcpy(bare.data(), mapped + Model3MappedFrameTransport::headerSize + (frame->frameIndex % 2) * bytes, bytes);
                result.bareMicros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - bareBegan).count());
            }
            // Frame 250 must be all 250 and frame 251 all 0. Neighbouring frames, and the two that
            // follow each other in one slot, therefore differ in every byte, and a mix of them
            // shows.
            const auto expected = static_cast<std::uint8_t>(frame->frameIndex % 251);
            if (std::any_of(frame->pixels->begin(), frame->pixels->end(), [&](std::uint8_t b) { return b != expected; })) {
                ++result.torn;
            }
            last = frame->frameIndex;
        } catch (const Model3MappedFrameError&) {
            ++result.unstable;
        }
    }
    child->terminate();
    fs::remove_all(dir);
    return result;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

} // namespace

int main() {
    bool ok = true;
    for (const auto& [label, fps] : {std::pair{"60 Hz", "60"}, std::pair{"flat out", "0"}}) {
        const Result r = run(fps, std::chrono::seconds(3));
        const double p50 = percentile(r.micros, 0.50) / 1000, p99 = percentile(r.micros, 0.99) / 1000;
        const double unstableShare = r.attempts ? 100.0 * r.unstable / r.attempts : 0;
        std::printf("model3 frame read, %s: %zu frames, p50 %.3f ms (target <= 0.15), p99 %.3f ms (target <= 0.5), "
                    "torn %d (target 0), unstableFrame %.2f %% of %d reads%s\n",
                    label, r.micros.size(), p50, p99, r.torn, unstableShare, r.attempts,
                    std::string(fps) == "0" ? " (target < 1 %)" : "");
        std::printf("  reference, a bare memcpy of the mapped frame just read: p50 %.3f ms, p99 %.3f ms (informative)\n",
                    percentile(r.bareMicros, 0.50) / 1000, percentile(r.bareMicros, 0.99) / 1000);
        // The unstable share decides only the flat-out run; at 60 Hz it is just printed.
        ok = ok && p50 <= 0.15 && p99 <= 0.5 && r.torn == 0 && (std::string(fps) != "0" || unstableShare < 1.0);
    }
    std::printf("model3 frame read, every target: %s\n", ok ? "met" : "NOT met");
    return 0;
}
