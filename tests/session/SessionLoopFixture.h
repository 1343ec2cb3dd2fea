#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/WorkerPool.h"
#include "session/EmulationSession.h"
#include "session/SessionLibrary.h"
#include "support/FolderSessionLibrary.h"
#include "support/TestSupport.h"

namespace vestari::testing {

// A picture the load accepts at once as the first visible frame: three colours, no black.
inline EmulatorFrame visible_frame(int width = 64, int height = 64, std::optional<std::uint64_t> id = std::nullopt) {
    Bytes pixels(static_cast<std::size_t>(width * height) * 4, 0xFF);
    for (std::size_t i = 0; i < pixels.size(); i += 4) pixels[i] = static_cast<std::uint8_t>(40 * ((i / 4) % 3) + 10);
    EmulatorFrame frame(width, height, std::move(pixels));
    frame.sourceFrameID = id;
    return frame;
}

// A core built from lambdas: frames come from `frame(step)`; `onStep` runs inside stepFrame (to move the
// clock or throw).
class LambdaCore final : public EmulatorCore {
public:
    ConsoleKind consoleKind = ConsoleKind::nes;
    double sampleRate = 48000;
    double frameRate = 60;
    std::function<EmulatorFrame(int step)> frame = [](int) { return visible_frame(); };
    std::function<void(int step)> onStep;
    Bytes saveRAM;
    int steps = 0;
    int saveRAMReads = 0;

    ConsoleKind console() const override { return consoleKind; }
    double audioSampleRate() const override { return sampleRate; }
    double nominalFrameRate() const override { return frameRate; }
    void load(const Bytes&, const std::optional<std::filesystem::path>&) override {}
    EmulatorFrame stepFrame() override {
        ++steps;
        if (onStep) onStep(steps);
        return frame(steps);
    }
    Bytes saveRAMData() override {
        ++saveRAMReads;
        return saveRAM;
    }
};

// Records what the loop hands the output; always ready, like the stand-in.
class RecordingAudioOutput final : public SessionAudioOutput {
public:
    void enqueue(const std::vector<float>& samples, int channelCount, double sourceSampleRate) override {
        enqueued.push_back(samples.size());
        lastChannelCount = channelCount;
        lastSourceRate = sourceSampleRate;
    }
    std::vector<std::size_t> enqueued;
    int lastChannelCount = 0;
    double lastSourceRate = 0;
};

class RecordingBatteryStorage final : public BatterySaveStorage {
public:
    explicit RecordingBatteryStorage(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::filesystem::path batterySavesDirectory() const override { return folder_; }
    void save(const Bytes& data, const ROMItem&) override { saved.push_back(data); }
    std::vector<Bytes> saved;

private:
    std::filesystem::path folder_;
};

// A session on a manual loop and clock, loading one given core for a game of the given platform.
class SessionLoopFixture {
public:
    SessionLoopFixture() : loop(clock), library(home.path() / "ROMs") {
        std::filesystem::create_directories(home.path() / "ROMs");
    }
    ~SessionLoopFixture() { session.reset(); }

    // The session runs on `on` when given (a loop wrapping this one), else on this loop.
    void makeSession(std::shared_ptr<EmulatorCore> core, std::shared_ptr<SessionAudioOutput> audio,
                     MainLoop* on = nullptr) {
        SessionServices services;
        services.audioOutput = std::move(audio);
        batteries = std::make_shared<RecordingBatteryStorage>(home.path() / "Saves");
        services.batterySaves = batteries;
        auto shared = std::move(core);
        services.makeCore = [shared](ConsoleKind) -> std::unique_ptr<EmulatorCore> {
            return std::make_unique<Forwarding>(shared);
        };
        session = std::make_unique<EmulationSession>(on ? *on : loop, pool, services);
    }

    // Loads the game and runs the main loop (without moving the clock) until it is running.
    bool load(ConsoleKind console, const std::string& fileName, const std::string& title = "Game") {
        write_file(home.path() / "ROMs" / fileName, Bytes{1, 2, 3});
        item = ROMItem::make(title, console, fileName, 3);
        library.add(item);
        session->load(item, library);
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < limit) {
            loop.runPending();
            if (session->status()->isRunning()) return true;
            loop.waitForPosted(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Lets the loop run against the real time for `duration`, the manual clock following the steady one.
    void runInRealTime(std::chrono::milliseconds duration) {
        const auto start = std::chrono::steady_clock::now();
        const auto base = clock.now();
        for (;;) {
            const auto elapsed = std::chrono::steady_clock::now() - start;
            const auto target = base + std::chrono::duration_cast<Nanoseconds>(elapsed);
            if (target > clock.now()) loop.advance(target - clock.now());
            if (elapsed >= duration) break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    ScopedHome home;
    ManualClock clock{std::chrono::seconds(1000)};
    ManualMainLoop loop;
    WorkerPool pool{1};
    FolderSessionLibrary library;
    std::shared_ptr<RecordingBatteryStorage> batteries;
    ROMItem item;
    std::unique_ptr<EmulationSession> session;

private:
    // The session owns its core; the test keeps the real one to look at.
    class Forwarding final : public EmulatorCore {
    public:
        explicit Forwarding(std::shared_ptr<EmulatorCore> inner) : inner_(std::move(inner)) {}
        ConsoleKind console() const override { return inner_->console(); }
        double audioSampleRate() const override { return inner_->audioSampleRate(); }
        double nominalFrameRate() const override { return inner_->nominalFrameRate(); }
        void load(const Bytes& rom, const std::optional<std::filesystem::path>& url) override { inner_->load(rom, url); }
        void setAudioSampleRate(double rate) override { inner_->setAudioSampleRate(rate); }
        EmulatorFrame stepFrame() override { return inner_->stepFrame(); }
        Bytes saveRAMData() override { return inner_->saveRAMData(); }

    private:
        std::shared_ptr<EmulatorCore> inner_;
    };
};

} // namespace vestari::testing
