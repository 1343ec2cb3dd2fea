#pragma once
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "session/AudioDevice.h"

namespace vestari::testing {

// A sound device on the test's clock: it takes one buffer of `bufferFrames` frames every buffer's length
// divided by `speed`, so 0.8 plays a fifth slower than real time and 1.2 a fifth faster. Its reads are
// tasks of the manual loop, interleaved with the frame loop's steps in clock order. What it plays is appended
// to `played` when given.
class ClockedAudioDevice final : public AudioDevice {
public:
    ClockedAudioDevice(ManualMainLoop& loop, double speed, std::vector<float>* played = nullptr)
        : loop_(loop), speed_(speed), played_(played) {}
    ~ClockedAudioDevice() override { close(); }

    bool open(int sampleRate, int channelCount, int bufferFrames, RenderFunction render, void* context,
              std::string&) override {
        sampleRate_ = sampleRate;
        channels_ = channelCount;
        bufferFrames_ = bufferFrames;
        render_ = render;
        context_ = context;
        stream_.assign(static_cast<std::size_t>(bufferFrames * channelCount), 0.0f);
        open_ = true;
        return true;
    }
    void close() override {
        pause();
        open_ = false;
    }
    void resume() override {
        if (!open_ || playing_) return;
        playing_ = true;
        schedule();
    }
    void pause() override {
        playing_ = false;
        if (next_) loop_.cancel(*next_);
        next_.reset();
    }
    bool isOpen() const override { return open_; }
    bool isPlaying() const override { return playing_; }
    std::string driverName() const override { return open_ ? "clocked" : ""; }

private:
    void schedule() {
        const double seconds = bufferFrames_ / (sampleRate_ * speed_);
        next_ = loop_.postAfter(Nanoseconds(std::llround(seconds * 1e9)), [this] {
            next_.reset();
            if (!playing_) return;
            render_(context_, stream_.data(), bufferFrames_);
            if (played_) played_->insert(played_->end(), stream_.begin(), stream_.end());
            schedule();
        });
    }

    ManualMainLoop& loop_;
    double speed_;
    std::vector<float>* played_;
    double sampleRate_ = 48000;
    int channels_ = 1;
    int bufferFrames_ = 0;
    RenderFunction render_ = nullptr;
    void* context_ = nullptr;
    std::vector<float> stream_;
    bool open_ = false;
    bool playing_ = false;
    std::optional<TaskID> next_;
};

} // namespace vestari::testing
