/*
 * Produces predictable sound and pictures for session tests. stepFrame derives the sample count
 * from the two rates in Options, continues the sine from phase_, and attaches the samples to a
 * picture built once in the constructor. phase_ and steps carry over between calls, so a step's
 * output depends on the ones before it.
 */
#pragma once
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

#include "session/EmulatorCore.h"

namespace vestari::testing {

// A core that plays a steady sine tone: samplesPerFrame frames per step at its own sample rate, mono or
// interleaved stereo, with a constant picture. Counts its steps.
class ToneFakeCore final : public EmulatorCore {
public:
    struct Options {
        ConsoleKind console = ConsoleKind::nes;
        double sampleRate = 48000;
        double frameRate = 60;
        int channels = 1;
        double frequency = 440;
        float amplitude = 0.5f;
        int width = 320;
        int height = 240;
        bool numbersFrames = false;
    };

    ToneFakeCore() : ToneFakeCore(Options{}) {}
    explicit ToneFakeCore(Options options)
        : options_(options),
          pixels_(makePixels(options.width, options.height)) {}

    // 800 mono frames per step at 48 kHz, 60 Hz.
    static Options mono48k() { return Options{}; }
    // The same 800 frames per step as in mono, but 1600 floats.
    static Options stereo48k() {
        Options o;
        o.channels = 2;
        return o;
    }
    // 735 frames per step at 44.1 kHz.
    static Options mono44k() {
        Options o;
        o.sampleRate = 44100;
        // At 44100 Hz this makes a cycle exactly 100 samples long.
        o.frequency = 441;
        return o;
    }

    // Rounded to whole frames, with the remainder dropped and not carried into the next step.
    int samplesPerFrame() const { return static_cast<int>(std::lround(options_.sampleRate / options_.frameRate)); }

    ConsoleKind console() const override { return options_.console; }
    double audioSampleRate() const override { return options_.sampleRate; }
    double nominalFrameRate() const override { return options_.frameRate; }
    void load(const Bytes&, const std::optional<std::filesystem::path>&) override {}
    // Only noted for the test to look at; audioSampleRate and the tone keep the rate from the
    // options.
    void setAudioSampleRate(double rate) override { requestedSampleRate = rate; }

    EmulatorFrame stepFrame() override {
        ++steps;
        EmulatorFrame frame(options_.width, options_.height, pixels_);
        const int frames = samplesPerFrame();
        std::vector<float> samples(static_cast<std::size_t>(frames * options_.channels));
        const double step = 2 * std::numbers::pi * options_.frequency / options_.sampleRate;
        for (int i = 0; i < frames; ++i) {
            const float value = options_.amplitude * static_cast<float>(std::sin(phase_));
            // The phase runs on into the next step: 800 samples of 440 Hz are 7.33 cycles, so
            // restarting at 0 would put a jump at the frame border. fmod keeps the value small, so
            // precision does not fade over long runs.
            phase_ = std::fmod(phase_ + step, 2 * std::numbers::pi);
            for (int c = 0; c < options_.channels; ++c) samples[static_cast<std::size_t>(i * options_.channels + c)] = value;
        }
        frame.setAudioSamples(std::move(samples), options_.channels);
        // Numbers start at 1, because steps is raised before the frame is made.
        if (options_.numbersFrames) frame.sourceFrameID = steps;
        return frame;
    }

    std::int64_t steps = 0;
    std::optional<double> requestedSampleRate;

private:
    // Three colours and no black, so the load takes the first frame.
    static SharedBytes makePixels(int width, int height) {
        Bytes pixels(static_cast<std::size_t>(width * height) * 4, 0xFF);
        // The first byte of the pixels runs 10, 50, 90 and repeats; the other bytes stay at 255.
        for (std::size_t i = 0; i < pixels.size(); i += 4) pixels[i] = static_cast<std::uint8_t>(40 * ((i / 4) % 3) + 10);
        return std::make_shared<const Bytes>(std::move(pixels));
    }

    Options options_;
    SharedBytes pixels_;
    double phase_ = 0;
};

} // namespace vestari::testing
