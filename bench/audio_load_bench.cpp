// Audio under load: the test cartridge's tone from Nestopia, frame by frame at the core's rate, through the
// real audio output on SDL's dummy driver (which takes samples at the device's real pace), while eight threads
// keep every core of the machine busy. Reports the queued latency after each frame (median and p99) against
// the standard profile's target, and the underruns once playback started (target 0).
// BENCH_AUDIO_SECONDS shortens the run (default 120 s).
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/CountedWork.h"
#include "cores/NestopiaLibretroCore.h"
#include "cores/NestopiaNESCore.h"
#include "session/EmulatorAudioOutput.h"

using namespace vestari;
using namespace vestari::bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBusyThreads = 8;

double percentileOf(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(at, values.size() - 1)];
}

} // namespace

int main() {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    double seconds = 120;
    if (const char* given = std::getenv("BENCH_AUDIO_SECONDS")) seconds = std::max(1.0, std::atof(given));

    NestopiaLibretroCore bridge{std::filesystem::path(kNestopia)};
    if (!bridge.isAvailable()) {
        std::fprintf(stderr, "audio_load_bench: Nestopia (%s) is missing\n", kNestopia);
        return 1;
    }
    NestopiaNESCore core(ConsoleKind::nes, bridge);
    core.load(cartridge(), std::nullopt);
    // The output's own durations, which the session keeps for a game without a profile of its own.
    EmulatorAudioOutput output;
    const double target = output.targetBufferDuration() * 1000;
    const double start = output.startBufferDuration() * 1000;

    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < kBusyThreads; ++i)
        busy.emplace_back([&stop, i] {
            volatile double x = 1 + i;
            while (!stop.load(std::memory_order_relaxed)) x = std::sqrt(x * x + 1.0);
        });

    const double rate = core.nominalFrameRate() > 0 ? core.nominalFrameRate() : 60.0988;
    const auto frameTime = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    const auto begin = Clock::now();
    auto next = begin;
    std::vector<double> latencies;
    AudioOutputDiagnosticsSnapshot atStart;
    bool started = false;
    Clock::time_point playbackStart;
    std::int64_t frames = 0;
    double silentFrames = 0;
    while (Clock::now() - begin < std::chrono::duration<double>(seconds)) {
        const EmulatorFrame frame = core.stepFrame();
        double energy = 0;
        for (float s : frame.audioSamples()) energy += std::fabs(s);
        if (energy == 0) ++silentFrames;
        output.enqueue(frame.audioSamples(), frame.audioChannelCount, core.audioSampleRate());
        ++frames;
        if (output.isRunning()) {
            if (!started) {
                started = true;
                atStart = output.diagnosticsSnapshot();
                playbackStart = Clock::now();
            }
            latencies.push_back(1000.0 * output.queuedSampleCount() / std::max(1, output.channelCount()) /
                                EmulatorAudioOutput::outputSampleRate);
        }
        next += frameTime;
        std::this_thread::sleep_until(next);
    }
    const AudioOutputDiagnosticsSnapshot end = output.diagnosticsSnapshot();
    const double playedSeconds = std::chrono::duration<double>(Clock::now() - playbackStart).count();
    stop = true;
    for (auto& t : busy) t.join();
    const std::string driver = output.driverName();
    output.stop();

    if (!started) {
        std::fprintf(stderr, "audio_load_bench: playback never started (driver \"%s\")\n", driver.c_str());
        return 1;
    }
    if (silentFrames == static_cast<double>(frames)) {
        std::fprintf(stderr, "audio_load_bench: the cartridge gave no sound\n");
        return 1;
    }
    const double median = medianOf(latencies), p99 = percentileOf(latencies, 0.99);
    const std::int64_t underruns = end.underrunCallbacks - atStart.underrunCallbacks;
    std::printf("audio under %d busy threads, %.0f s of the cartridge's tone (%lld frames), SDL dummy driver, "
                "the output's own durations (target %.0f ms, start %.0f ms)\n",
                kBusyThreads, seconds, static_cast<long long>(frames), target, start);
    std::printf("  queued latency median: %.1f ms (target <= %.0f ms) %s\n", median, target, verdict(median <= target));
    std::printf("  queued latency p99: %.1f ms (target <= %.0f ms) %s\n", p99, target, verdict(p99 <= target));
    std::printf("  device: driver \"%s\", %lld callbacks, %lld frames rendered, %lld written, %lld dropped\n",
                driver.c_str(), static_cast<long long>(end.callbacks),
                static_cast<long long>(end.renderedFrames), static_cast<long long>(end.writtenFrames),
                static_cast<long long>(end.droppedFrames));
    // A driver that takes less than real time lets the queue grow whatever the output does: shown beside it.
    std::printf("  the driver took %.2f s of audio in %.2f s of playback\n",
                (end.requestedFrames - atStart.requestedFrames) / EmulatorAudioOutput::outputSampleRate, playedSeconds);
    std::printf("  underruns after the start: %lld callbacks, %lld frames (target 0) %s\n",
                static_cast<long long>(underruns), static_cast<long long>(end.underrunFrames - atStart.underrunFrames),
                verdict(underruns == 0));
    return 0;
}
