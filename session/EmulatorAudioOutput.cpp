/*
 * Carries samples from the frame loop to the audio thread and sends requests for more frames the
 * other way. Enqueued samples are resampled if needed, written to the ring and trimmed to the
 * profile's limit; at the start threshold, start() builds the render callback and opens the
 * device. Configured means the callback object exists, prepared means the device was started.
 * stop() clears only the second, so a restart reuses the callback, while tearDown() clears both,
 * because the callback is built for one channel count and target. The ring, the threshold and the
 * request flag are shared between the two threads.
 */
#include "session/EmulatorAudioOutput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vestari {

// Values are seconds: start, target, device buffer, maximum. At 48000 Hz the standard profile
// starts at 864 queued frames and aims at 1536; nullopt sets no maximum.
EmulatorAudioOutput::BufferingProfileValues EmulatorAudioOutput::bufferingProfileValues(BufferingProfile profile) {
    switch (profile) {
    case BufferingProfile::standard: return {0.018, 0.032, 0.012, std::nullopt};
    case BufferingProfile::mameNamco3D: return {0.06, 0.08, 0.02, 0.1};
    case BufferingProfile::cps1LowLatency: return {0.08, 0.1, 0.02, 0.16};
    case BufferingProfile::cps2Heavy: return {0.032, 0.055, 0.02, std::nullopt};
    case BufferingProfile::cps3: return {0.05, 0.085, 0.03, 0.16};
    case BufferingProfile::cps3Heavy: return {0.07, 0.12, 0.04, 0.21};
    }
    return {0.018, 0.032, 0.012, std::nullopt};
}

EmulatorAudioOutput::EmulatorAudioOutput() : EmulatorAudioOutput(std::make_unique<SDLAudioDevice>()) {}

EmulatorAudioOutput::EmulatorAudioOutput(std::unique_ptr<AudioDevice> device) : device_(std::move(device)) {}

EmulatorAudioOutput::~EmulatorAudioOutput() {
    // The callback must be over before the ring and its state go.
    device_->close();
}

void EmulatorAudioOutput::useBufferingProfile(BufferingProfile profile) {
    const auto values = bufferingProfileValues(profile);
    startBufferDuration_ = values.startBufferDuration;
    targetBufferDuration_ = values.targetBufferDuration;
    preferredIOBufferDuration_ = values.preferredIOBufferDuration;
    maximumBufferDuration_ = values.maximumBufferDuration;
    // Compared before the base class is given the new profile, while the old one can still be
    // read.
    const bool changed = profile != bufferingProfile();
    SessionAudioOutput::useBufferingProfile(profile);
    if (changed && isConfigured_) tearDown();
    updateStepRequestThreshold();
}

void EmulatorAudioOutput::useChannelCount(int count) {
    const int normalised = count < 2 ? 1 : 2;
    if (normalised == channelCount_) return;
    // Queued samples are interleaved for the old count, so they are discarded before the new one
    // applies.
    tearDown();
    channelCount_ = normalised;
}

void EmulatorAudioOutput::tearDown() {
    // The device stops before the ring is cleared, so no callback reads it half-way.
    device_->close();
    isPrepared_ = false;
    // renderTrampoline() dereferences this pointer, so it may go only once the device is closed.
    renderCallback_.reset();
    ringBuffer_.clear();
    diagnostics_.reset();
    if (resampler_) resampler_->clearCarry();
    isConfigured_ = false;
    stepRequested_ = false;
}

int EmulatorAudioOutput::startThresholdFrames() const {
    return static_cast<int>(std::llround(effectiveSampleRate_ * startBufferDuration_));
}

void EmulatorAudioOutput::enqueue(const std::vector<float>& samples, int channelCount, double sourceSampleRate) {
    if (samples.empty()) return;
    // A source at 44100 Hz differs by about 8.8 % and is resampled; one at 47990 Hz differs by
    // about 0.02 % and passes straight through. A zero, negative or non-finite rate is taken as
    // the output rate.
    const bool resamples = std::isfinite(sourceSampleRate) && sourceSampleRate > 0 &&
                           std::fabs(effectiveSampleRate_ / sourceSampleRate - 1.0) > 0.001;
    if (!resamples) {
        enqueue(samples, channelCount);
        return;
    }
    const std::size_t channels = channelCount < 2 ? 1 : 2;
    // The resampler lives on between calls so that what it carries over joins consecutive blocks;
    // only a new channel count replaces it.
    if (!resampler_ || resampler_->channelCount() != channels) {
        resampler_.emplace(LinearAudioResampler::CountRounding::nearest, channels);
    }
    enqueue(resampler_->process(samples, sourceSampleRate, effectiveSampleRate_), channelCount);
}

void EmulatorAudioOutput::enqueue(const std::vector<float>& samples, int channelCount) {
    if (samples.empty()) return;
    useChannelCount(channelCount);
    const int n = channelCount_;
    // A trailing partial frame would shift the channels of everything after it.
    const std::size_t count = samples.size() - samples.size() % static_cast<std::size_t>(n);
    if (count == 0) return;
    int dropped = ringBuffer_.write(samples.data(), count);
    if (maximumBufferDuration_) {
        // Rounding to frames before multiplying keeps the limit on a frame boundary: 0.16 s is
        // 7680 frames, or 15360 stereo samples. Dropping the oldest samples bounds the delay.
        const auto limit = std::llround(*maximumBufferDuration_ * effectiveSampleRate_) * n;
        dropped += ringBuffer_.discardOldest(static_cast<int>(limit));
    }
    diagnostics_.recordEnqueue(static_cast<std::int64_t>(count) / n, dropped / n);
    lastEnqueuedFrames_ = static_cast<int>(count) / n;
    updateStepRequestThreshold();
    if (!isPrepared_) {
        // Applies only until the device has started. With the standard profile and 800 frames per
        // call, the first call (800 < 864) waits and the second (1600) starts playback.
        if (ringBuffer_.availableCount() / std::max(n, 1) < startThresholdFrames()) return;
    }
    start();
}

// With the standard profile and 800 frames enqueued last, this gives (1536 + 800) / 2 = 1168.
int EmulatorAudioOutput::pacingSetpointFrames() const {
    const int target = static_cast<int>(std::llround(effectiveSampleRate_ * targetBufferDuration_));
    if (bufferingProfile() == BufferingProfile::mameNamco3D) return target;
    // Just after a frame went in, the queue swings by about one device buffer as the device takes its reads.
    // Halfway between one frame's audio (what the device may take before the next frame arrives) and the
    // target leaves the same room on both sides: no underrun below, no more than the target above.
    return (target + lastEnqueuedFrames_) / 2;
}

// The distance from the setpoint as a fraction of the target, positive when too much is queued:
// 1360 frames against a setpoint of 1168 and a target of 1536 give 0.125. There is no value while
// the device is not draining the queue.
std::optional<double> EmulatorAudioOutput::pacingFillError() const {
    if (!isPrepared_ || !device_->isPlaying()) return std::nullopt;
    const double target = std::round(effectiveSampleRate_ * targetBufferDuration_);
    if (target <= 0) return std::nullopt;
    const int queued = ringBuffer_.availableCount() / std::max(channelCount_, 1);
    return (queued - pacingSetpointFrames()) / target;
}

int EmulatorAudioOutput::deviceBufferFrames() const {
    // The profile's preferred I/O duration, as SDL's callback size: 576 frames (12 ms) for the standard profile.
    const auto preferred = std::llround(preferredIOBufferDuration_ * effectiveSampleRate_);
    // The upper bound keeps one device request within a single pass of the render callback.
    return static_cast<int>(std::clamp<long long>(preferred, 64, AudioRenderCallback::maxFramesPerPass));
}

void EmulatorAudioOutput::start() {
    if (isPrepared_) {
        if (!device_->isPlaying()) device_->resume();
        return;
    }
    if (!isConfigured_) {
        const int targetFrames = static_cast<int>(std::llround(effectiveSampleRate_ * targetBufferDuration_));
        // Must exist before the device opens, since the first render dereferences it. It also
        // survives a failed open, so the next attempt only retries the device.
        renderCallback_ = std::make_unique<AudioRenderCallback>(
            ringBuffer_, diagnostics_, channelCount_, targetFrames,
            bufferingProfile() == BufferingProfile::mameNamco3D);
        isConfigured_ = true;
    }
    isPrepared_ = startDevice();
}

bool EmulatorAudioOutput::startDevice() {
    std::string error;
    if (!device_->isOpen() && !device_->open(static_cast<int>(effectiveSampleRate_), channelCount_,
                                             deviceBufferFrames(), &EmulatorAudioOutput::renderTrampoline, this,
                                             error)) {
        // Tried again on every enqueue past the threshold, so each distinct error is told once.
        if (reportedStartErrors_.insert(error).second) {
            std::printf("Audio output failed to start: %s\n", error.c_str());
            std::fflush(stdout);
        }
        return false;
    }
    reportedStartErrors_.clear();
    device_->resume();
    return true;
}

void EmulatorAudioOutput::reset() {
    ringBuffer_.clear();
    diagnostics_.reset();
    if (resampler_) resampler_->clearCarry();
    // A request left pending would make requestStepIfLow() hold back every later one.
    stepRequested_ = false;
    if (device_->isPlaying()) {
        device_->pause();
        device_->resume();
    }
}

// The ring keeps its contents, which is why pauseAndFlush() calls reset() afterwards. With
// isPrepared_ false, the next enqueue has to meet the start threshold again.
void EmulatorAudioOutput::stop() {
    device_->close();
    isPrepared_ = false;
}

// Called on the audio thread; the level is checked after rendering so that it reflects the frames
// just taken.
void EmulatorAudioOutput::renderTrampoline(void* context, float* stream, int frames) {
    auto* self = static_cast<EmulatorAudioOutput*>(context);
    self->renderCallback_->renderInterleaved(stream, frames);
    self->requestStepIfLow(frames);
}

void EmulatorAudioOutput::setStepRequestHandler(std::function<void()> handler) {
    {
        std::lock_guard<std::mutex> guard(stepRequestMutex_);
        stepRequestHandler_ = std::move(handler);
        hasStepRequestHandler_ = static_cast<bool>(stepRequestHandler_);
    }
    // Cleared so that a request the former handler left unanswered does not silence the new one.
    stepRequested_ = false;
    updateStepRequestThreshold();
}

int EmulatorAudioOutput::stepRequestThresholdFrames() const {
    if (!hasStepRequestHandler_ || bufferingProfile() == BufferingProfile::mameNamco3D) return 0;
    const int target = static_cast<int>(std::llround(effectiveSampleRate_ * targetBufferDuration_));
    // With the standard profile and 800 frames enqueued last, this is max(576, 1536 - 800 + 1) =
    // 737: at 736 queued, another 800 lands exactly on the target.
    return std::max(deviceBufferFrames(), target - lastEnqueuedFrames_ + 1);
}

void EmulatorAudioOutput::updateStepRequestThreshold() {
    // The audio thread reads this atomic copy instead of the plain fields it is derived from.
    // Relaxed order is enough because no other data is published through it.
    stepRequestThreshold_.store(stepRequestThresholdFrames(), std::memory_order_relaxed);
}

bool EmulatorAudioOutput::requestsSteps() const {
    return stepRequestThresholdFrames() > 0 && isPrepared_ && device_->isPlaying();
}

bool EmulatorAudioOutput::takeStepRequest() {
    // Cleared before the queue is measured, so a render during the check can raise a new request.
    // The fresh measurement then turns down a request that an enqueue has already met.
    stepRequested_ = false;
    const int threshold = stepRequestThresholdFrames();
    return threshold > 0 && ringBuffer_.availableCount() / std::max(channelCount_, 1) < threshold;
}

void EmulatorAudioOutput::requestStepIfLow(int renderedFrames) {
    // A device may take more than the planned buffer, so the level must also cover as many frames
    // as it just took.
    const int threshold = std::max(stepRequestThreshold_.load(std::memory_order_relaxed), renderedFrames);
    // Tested on the stored value, because the maximum above would hide the 0 that turns requests
    // off.
    if (stepRequestThreshold_.load(std::memory_order_relaxed) <= 0) return;
    // Asked right after a render, the loop has about a whole device period to answer before the next one.
    if (ringBuffer_.availableCount() / renderCallback_->channelCount() >= threshold) return;
    // One request at a time: later renders stop here until takeStepRequest() or a reset clears the
    // flag.
    if (stepRequested_.exchange(true)) return;
    std::lock_guard<std::mutex> guard(stepRequestMutex_);
    if (stepRequestHandler_) {
        // Runs on the audio thread with the mutex held, so the handler must be brief and must not
        // call setStepRequestHandler(), which would lock the same mutex again.
        stepRequestHandler_();
    } else {
        // Nobody was asked, so the flag is taken back for a later handler.
        stepRequested_ = false;
    }
}

} // namespace vestari
