// Audio under load: the test cartridge's tone played the way the application plays a game. The real session
// loads tone.nes through the core factory (Nestopia), runs its frame loop on the Qt main loop, and hands
// every frame's samples to the real audio output on SDL's disk driver (into /dev/null), while eight threads
// keep the machine busy. The loop's pacing is the program's own: it follows the device. The disk driver
// writes a buffer and sleeps its length, so it plays close to real time; SDL's dummy driver is no stand-in
// for a sound card, as it takes a 576-frame buffer only every 21 ms (57 % of real time).
// Reports the queued latency just after each frame's enqueue (median and p99) against the game's buffering
// profile, and the underruns once playback started (target 0). BENCH_AUDIO_SECONDS shortens the run
// (default 120 s). Beside the median stand the instructions a second of game of the session's loop and the
// audio output (every thread of the process but the busy ones), counted under callgrind over a few seconds of
// game in a child run without the busy threads. Under callgrind the game runs slower than real time while
// the device still plays in real time, so the audio thread's share there is somewhat larger than in play.
#include <QCoreApplication>
#include <QTimer>

#include <valgrind/callgrind.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/QtMainLoop.h"
#include "bench/CountedWork.h"
#include "cores/LibretroCoreFactory.h"
#include "platform/WorkerPool.h"
#include "session/EmulationSession.h"
#include "session/EmulatorAudioOutput.h"
#include "session/FramePacing.h"
#include "session/SessionLibrary.h"
#include "support/FolderSessionLibrary.h"

using namespace vestari;
using namespace vestari::bench;
using WallClock = std::chrono::steady_clock;

namespace {

constexpr int kBusyThreads = 8;
// The counted child's frames once the device plays: three seconds of game.
constexpr int kCountedFrames = 180;

double percentileOf(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(at, values.size() - 1)];
}

// The session's audio output, watched: everything goes to the real output, and the queue is read just after
// each frame's samples went in, once the device plays.
class WatchedAudioOutput final : public SessionAudioOutput {
public:
    void useBufferingProfile(AudioBufferingProfile profile) override {
        SessionAudioOutput::useBufferingProfile(profile);
        output.useBufferingProfile(profile);
    }
    void reset() override { output.reset(); }
    void stop() override { output.stop(); }
    double effectiveSampleRate() const override { return output.effectiveSampleRate(); }
    void enqueue(const std::vector<float>& samples, int channelCount, double sourceSampleRate) override {
        output.enqueue(samples, channelCount, sourceSampleRate);
        if (!samples.empty()) ++frames;
        if (countedFrames && started && frames - framesAtStart >= countedFrames) {
            CALLGRIND_STOP_INSTRUMENTATION;
            QCoreApplication::quit();
            return;
        }
        bool any = false;
        for (float s : samples) any = any || s != 0;
        if (any) ++audibleFrames;
        if (!measuring || !output.isRunning()) return;
        if (!started) {
            started = true;
            atStart = output.diagnosticsSnapshot();
            playbackStart = WallClock::now();
            framesAtStart = frames;
            // From here on, every thread of the process, until countedFrames more frames went in.
            if (countedFrames) CALLGRIND_START_INSTRUMENTATION;
        }
        latencies.push_back(1000.0 * output.queuedSampleCount() / std::max(1, output.channelCount()) /
                            output.effectiveSampleRate());
        const auto underruns = output.diagnosticsSnapshot().underrunCallbacks - atStart.underrunCallbacks;
        if (underruns > lastUnderruns) {
            lastUnderruns = underruns;
            underrunTimes.push_back(std::chrono::duration<double>(WallClock::now() - playbackStart).count());
        }
    }
    int queuedSampleCount() const override { return output.queuedSampleCount(); }
    int channelCount() const override { return output.channelCount(); }
    bool isPrepared() const override { return output.isPrepared(); }
    double startBufferDuration() const override { return output.startBufferDuration(); }
    AudioOutputDiagnosticsSnapshot diagnosticsSnapshot() const override { return output.diagnosticsSnapshot(); }
    std::optional<double> pacingFillError() const override { return output.pacingFillError(); }
    void setStepRequestHandler(std::function<void()> handler) override {
        output.setStepRequestHandler(std::move(handler));
    }
    bool requestsSteps() const override { return output.requestsSteps(); }
    bool takeStepRequest() override { return output.takeStepRequest(); }

    EmulatorAudioOutput output;
    int countedFrames = 0; // a counted child's run: its frames once the device plays
    bool measuring = false;
    bool started = false;
    std::vector<double> latencies;
    AudioOutputDiagnosticsSnapshot atStart;
    WallClock::time_point playbackStart;
    std::int64_t frames = 0, framesAtStart = 0, audibleFrames = 0;
    std::int64_t lastUnderruns = 0;
    std::vector<double> underrunTimes; // seconds into playback at which the frame loop saw new underruns
};

// The instructions a second of game of a counted child run.
double countedPerSecond() {
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    const std::vector<CountedRun> runs{CountedRun{self, {"--count"}, {}, {"--instr-atstart=no"}}};
    const auto totals = countRuns(runs, "vestari-audio-load-bench");
    return static_cast<double>(totals.at(0)) / (kCountedFrames / FramePacing::defaultFrameRate);
}

} // namespace

int main(int argc, char** argv) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    // Child mode "--count": the session and the audio output without load, counted under callgrind (which it
    // runs with --instr-atstart=no) over kCountedFrames frames once the device plays.
    const bool counting = argc == 2 && std::string(argv[1]) == "--count";
    double seconds = 120;
    if (const char* given = std::getenv("BENCH_AUDIO_SECONDS")) seconds = std::max(1.0, std::atof(given));
    if (counting) seconds = 1e9;
    if (!std::filesystem::exists(kNestopia)) {
        std::fprintf(stderr, "audio_load_bench: Nestopia (%s) is missing\n", kNestopia);
        return 1;
    }
    QCoreApplication app(argc, argv);
    register_libretro_cores();

    const auto folder = std::filesystem::temp_directory_path() / ("vestari-audio-load-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const Bytes rom = cartridge();
    std::ofstream(folder / "tone.nes", std::ios::binary).write(reinterpret_cast<const char*>(rom.data()),
                                                               static_cast<std::streamsize>(rom.size()));
    FolderSessionLibrary library(folder);
    const ROMItem item = ROMItem::make("Tone", ConsoleKind::nes, "tone.nes", static_cast<std::int64_t>(rom.size()));
    library.add(item);

    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < (counting ? 0 : kBusyThreads); ++i)
        busy.emplace_back([&stop, i] {
            volatile double x = 1 + i;
            while (!stop.load(std::memory_order_relaxed)) x = std::sqrt(x * x + 1.0);
        });

    QtMainLoop loop;
    WorkerPool pool{2};
    auto audio = std::make_shared<WatchedAudioOutput>();
    if (counting) audio->countedFrames = kCountedFrames;
    SessionServices services;
    services.audioOutput = audio;
    auto session = std::make_unique<EmulationSession>(loop, pool, services);
    session->load(item, library);

    // Measures from the moment the game runs until `seconds` later; a load that never finishes ends the run.
    std::optional<WallClock::time_point> runningSince;
    const auto began = WallClock::now();
    std::string failure;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const auto now = WallClock::now();
        if (!runningSince) {
            if (session->status()->isRunning()) {
                runningSince = now;
                audio->measuring = true;
            } else if (session->status()->kind() == EmulatorStatus::Kind::failed) {
                failure = "the load failed: " + session->status()->text();
                app.quit();
            } else if (const int wait = counting ? 300 : 30; now - began > std::chrono::seconds(wait)) {
                failure = "the game did not start within " + std::to_string(wait) + " s";
                app.quit();
            }
            return;
        }
        if (now - *runningSince >= std::chrono::duration<double>(seconds)) app.quit();
    });
    watch.start(20);
    app.exec();

    const AudioOutputDiagnosticsSnapshot end = audio->diagnosticsSnapshot();
    const double playedSeconds = std::chrono::duration<double>(WallClock::now() - audio->playbackStart).count();
    const std::string driver = audio->output.driverName();
    const double target = audio->output.targetBufferDuration() * 1000;
    const double start = audio->output.startBufferDuration() * 1000;
    const bool standard = audio->bufferingProfile() == AudioBufferingProfile::standard;
    session.reset();
    stop = true;
    for (auto& t : busy) t.join();
    std::filesystem::remove_all(folder);

    if (!failure.empty()) {
        std::fprintf(stderr, "audio_load_bench: %s\n", failure.c_str());
        return 1;
    }
    if (!audio->started) {
        std::fprintf(stderr, "audio_load_bench: playback never started (driver \"%s\")\n", driver.c_str());
        return 1;
    }
    if (audio->audibleFrames == 0) {
        std::fprintf(stderr, "audio_load_bench: the cartridge gave no sound\n");
        return 1;
    }
    if (counting) return audio->frames - audio->framesAtStart >= kCountedFrames ? 0 : 1;
    // Counted after the timed run, so that the child's load does not land on it.
    std::string counted = "instructions not counted";
    int status = 0;
    try {
        counted = instructionsText(countedPerSecond()) + " a second of game, session loop and audio output (" +
                  std::to_string(kCountedFrames) + " frames counted without the busy threads)";
    } catch (const std::exception& e) {
        std::fprintf(stderr, "audio_load_bench: the count under callgrind failed: %s\n", e.what());
        status = 1;
    }
    const auto& latencies = audio->latencies;
    const double median = medianOf(latencies), p99 = percentileOf(latencies, 0.99);
    const std::int64_t underruns = end.underrunCallbacks - audio->atStart.underrunCallbacks;
    const std::int64_t frames = audio->frames - audio->framesAtStart;
    std::printf("audio under %d busy threads: %.0f s of the cartridge's tone through the session (%lld frames), "
                "SDL driver \"%s\", the %s profile (target %.0f ms, start %.0f ms)\n",
                kBusyThreads, seconds, static_cast<long long>(frames), driver.c_str(),
                standard ? "standard" : "game's", target, start);
    std::printf("  queued latency median: %.1f ms (target <= %.0f ms) %s; %s\n", median, target, verdict(median <= target),
                counted.c_str());
    std::printf("  queued latency p99: %.1f ms (target <= %.0f ms) %s\n", p99, target, verdict(p99 <= target));
    std::printf("  queued latency max: %.1f ms\n", latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()));
    std::printf("  device: %lld callbacks, %lld frames rendered, %lld written, %lld dropped\n",
                static_cast<long long>(end.callbacks), static_cast<long long>(end.renderedFrames),
                static_cast<long long>(end.writtenFrames), static_cast<long long>(end.droppedFrames));
    // A driver that takes more or less than real time sets the game's pace: the loop follows it.
    std::printf("  the driver took %.2f s of audio in %.2f s of playback; the loop stepped %.2f frames a second\n",
                (end.requestedFrames - audio->atStart.requestedFrames) / EmulatorAudioOutput::outputSampleRate,
                playedSeconds, frames / playedSeconds);
    std::printf("  underruns after the start: %lld callbacks, %lld frames (target 0) %s\n",
                static_cast<long long>(underruns),
                static_cast<long long>(end.underrunFrames - audio->atStart.underrunFrames), verdict(underruns == 0));
    if (!audio->underrunTimes.empty()) {
        std::printf("  underruns seen at");
        for (std::size_t i = 0; i < std::min<std::size_t>(audio->underrunTimes.size(), 20); ++i)
            std::printf(" %.2f s", audio->underrunTimes[i]);
        std::printf("%s\n", audio->underrunTimes.size() > 20 ? " ..." : "");
    }
    return status;
}
