#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "session/AudioOutputDiagnostics.h"
#include "session/AudioOutputDiagnosticsSnapshot.h"
#include "session/AudioRenderCallback.h"
#include "session/FloatRingBuffer.h"
#include "session/LinearAudioResampler.h"
#include "session/SDLAudioDevice.h"
#include "session/SessionAudioOutput.h"

namespace vestari {

// Plays the cores' samples. The frame loop pushes each frame's interleaved samples into a ring; the SDL
// device pulls them on its audio thread. A buffering profile, chosen per game, sets how much must be queued
// before playback starts, the fill adaptive playback aims at and the most that may stay queued. When no
// device opens the output says so once per error, plays nothing, tries again on the next enqueue past the
// threshold and the game keeps running.
//
// Every operation is for the main thread; only the render callback runs on the audio thread.
class EmulatorAudioOutput final : public SessionAudioOutput {
public:
    using BufferingProfile = AudioBufferingProfile;

    struct BufferingProfileValues {
        double startBufferDuration;
        double targetBufferDuration;
        double preferredIOBufferDuration;
        std::optional<double> maximumBufferDuration;
    };
    static BufferingProfileValues bufferingProfileValues(BufferingProfile profile);

    static constexpr double outputSampleRate = 48000.0;

    EmulatorAudioOutput();
    // Plays through the given device instead of SDL's default one.
    explicit EmulatorAudioOutput(std::unique_ptr<AudioDevice> device);
    ~EmulatorAudioOutput() override;
    EmulatorAudioOutput(const EmulatorAudioOutput&) = delete;
    EmulatorAudioOutput& operator=(const EmulatorAudioOutput&) = delete;

    // Takes the profile's durations; a different profile on a configured output tears the device down.
    void useBufferingProfile(BufferingProfile profile) override;
    // 1 below 2, else 2; a change tears the device down.
    void useChannelCount(int count);
    // Queues one frame's interleaved samples at the output rate and starts playback once enough is queued.
    void enqueue(const std::vector<float>& samples, int channelCount);
    // The same for samples made at sourceSampleRate: resampled to the output rate when the two differ by
    // more than 0.1 %.
    void enqueue(const std::vector<float>& samples, int channelCount, double sourceSampleRate) override;
    // Opens and starts the device as needed; enqueue calls it.
    void start();
    // Empties the ring and the counters; a playing device is paused and started again.
    void reset() override;
    // Releases the device; the next start opens it again.
    void stop() override;
    double effectiveSampleRate() const override { return effectiveSampleRate_; }

    int queuedSampleCount() const override { return ringBuffer_.availableCount(); }
    // Queued frames needed before the first start: round(rate × startBufferDuration).
    int startThresholdFrames() const;
    AudioOutputDiagnosticsSnapshot diagnosticsSnapshot() const override { return diagnostics_.snapshot(); }
    // Queued frames the loop should hold while the device plays: the target for adaptive playback (so the
    // callback plays at its own rate), else halfway between the last frame's audio and the target.
    int pacingSetpointFrames() const;
    std::optional<double> pacingFillError() const override;
    // While the device plays (not for adaptive playback, which holds its fill by resampling), each render
    // that leaves the queue below stepRequestThresholdFrames() asks for a step.
    void setStepRequestHandler(std::function<void()> handler) override;
    bool requestsSteps() const override;
    bool takeStepRequest() override;
    // Fewer queued frames than this after a render ask for a step: as many as one frame more still fits under
    // the target, and never less than one device buffer, so the next render finds a whole one. 0: no requests.
    int stepRequestThresholdFrames() const;

    double targetBufferDuration() const { return targetBufferDuration_; }
    double startBufferDuration() const override { return startBufferDuration_; }
    double preferredIOBufferDuration() const { return preferredIOBufferDuration_; }
    std::optional<double> maximumBufferDuration() const { return maximumBufferDuration_; }
    bool isConfigured() const { return isConfigured_; }
    bool isPrepared() const override { return isPrepared_; }
    int channelCount() const override { return channelCount_; }
    bool isRunning() const { return device_->isPlaying(); }
    // The SDL driver in use; empty while no device is open.
    std::string driverName() const { return device_->driverName(); }
    // The render state of the configured device (null while unconfigured), for diagnostics and tests.
    const AudioRenderCallback* renderCallback() const { return renderCallback_.get(); }

private:
    void tearDown();
    bool startDevice();
    int deviceBufferFrames() const;
    static void renderTrampoline(void* context, float* stream, int frames);
    // Audio thread, after each render.
    void requestStepIfLow(int renderedFrames);
    void updateStepRequestThreshold();

    double targetBufferDuration_ = 0.07;
    double startBufferDuration_ = 0.045;
    double preferredIOBufferDuration_ = 0.07;
    std::optional<double> maximumBufferDuration_;
    std::unique_ptr<AudioDevice> device_;
    FloatRingBuffer ringBuffer_{FloatRingBuffer::defaultCapacity};
    AudioOutputDiagnostics diagnostics_;
    std::unique_ptr<AudioRenderCallback> renderCallback_;
    bool isConfigured_ = false;
    bool isPrepared_ = false;
    // Start failures already told; a successful start forgets them, so a later failure is told again.
    std::set<std::string> reportedStartErrors_;
    double effectiveSampleRate_ = outputSampleRate;
    int channelCount_ = 1;
    int lastEnqueuedFrames_ = 0;
    std::optional<LinearAudioResampler> resampler_;
    bool hasStepRequestHandler_ = false;
    std::atomic<int> stepRequestThreshold_{0};
    std::atomic<bool> stepRequested_{false};
    std::mutex stepRequestMutex_; // guards the handler against its replacement while the audio thread calls it
    std::function<void()> stepRequestHandler_;
};

} // namespace vestari
