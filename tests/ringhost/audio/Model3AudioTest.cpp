#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>

#include "ringhost/audio/ToneSupport.h"
#include <thread>
#include <vector>

#include "ringhost/RinghostTestSupport.h"
#include "ringhost/Model3Runtime.h"
#include "ringhost/model3_stubs.h"

namespace vestari::testing {
namespace {

SDL_AudioSpec wanted_format(int freq, SDL_AudioFormat format, Uint8 channels, Uint16 samples) {
    SDL_AudioSpec s{};
    s.freq = freq;
    s.format = format;
    s.channels = channels;
    s.samples = samples;
    return s;
}

// Each test brings up SDL's audio on the driver it names and leaves it closed.
class Model3AudioTest : public ::testing::Test {
protected:
    void start(const char* driver) {
        ASSERT_EQ(setenv("SDL_AUDIODRIVER", driver, 1), 0);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    }
    void TearDown() override {
        SetAudioCallback(nullptr, nullptr);
        CloseAudio();
        SetAudioEnabled(true);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    static bool waitFor(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    Model3Audio& audio = Model3Audio::instance();
};

TEST_F(Model3AudioTest, OpensTheMachineFormatAndLogsItsFill) {
    EXPECT_EQ(model3_stub_capture_audio_sample_rate(), 48000u); // before any open
    start("dummy");
    SDLLogCapture log;
    ConfigTree config;
    ASSERT_TRUE(OpenAudio(config));
    EXPECT_TRUE(OpenAudio(config)); // already open
    ASSERT_EQ(audio.Obtained().size, 2048u);
    EXPECT_EQ(audio.BytesPerSecond(), 192000u);
    EXPECT_EQ(audio.TargetFill(), 11520u);
    EXPECT_EQ(audio.Ceiling(), 23040u);
    EXPECT_EQ(audio.PlayRingSize(), 2048u + 23040u + 1u);
    EXPECT_TRUE(log.contains("Model3 audio: device=48000 Hz/2 ch/512 frames, target=60 ms, ceiling=120 ms"));
    EXPECT_EQ(model3_stub_audio_device_status(), int(SDL_AUDIO_PLAYING));
    EXPECT_TRUE(waitFor([] { return model3_stub_audio_callback_count() > 0; }));
    CloseAudio();
    EXPECT_EQ(model3_stub_audio_device_status(), 0);
    EXPECT_EQ(model3_stub_capture_audio_sample_rate(), 48000u);
    std::int16_t out[4];
    EXPECT_EQ(model3_stub_copy_capture_audio(out, 2), 0u); // closed: nothing to copy
}

TEST_F(Model3AudioTest, MixesFrontAndRearToStereo) {
    start("dummy");
    // At the input rate the stream converts nothing, so the capture shows the mix itself.
    ASSERT_TRUE(audio.Open(wanted_format(44100, AUDIO_S16SYS, 2, 512)));
    struct Case {
        std::int16_t lf, rf, lr, rr;
        bool flip;
        std::int16_t left, right;
    };
    for (Case c : {Case{1000, 1000, -1001, -1001, false, 0, 0}, {1000, 3000, -1001, 1000, false, 0, 2000},
                   {1000, 3000, -1001, 1000, true, 2000, 0}, {-3, 7, 0, 0, false, -1, 3}}) {
        model3_stub_set_audio_capture_enabled(1);
        std::vector<std::int16_t> lf(64, c.lf), rf(64, c.rf), lr(64, c.lr), rr(64, c.rr);
        audio.Output(64, lf.data(), rf.data(), lr.data(), rr.data(), c.flip);
        std::vector<std::int16_t> got(128);
        ASSERT_TRUE(waitFor([&] { return audio.BufferedBytes() == 0; }));
        ASSERT_TRUE(waitFor([&] { return model3_stub_copy_capture_audio(got.data(), 1) == 1; }));
        EXPECT_EQ(got[0], c.left) << c.lf << " " << c.rf << " " << c.lr << " " << c.rr << " " << c.flip;
        EXPECT_EQ(got[1], c.right) << c.lf << " " << c.rf << " " << c.lr << " " << c.rr << " " << c.flip;
    }
    // A missing buffer counts as silence.
    model3_stub_set_audio_capture_enabled(1);
    std::vector<std::int16_t> front(64, 800);
    audio.Output(64, front.data(), nullptr, nullptr, front.data(), false);
    std::int16_t pair[2] = {1, 1};
    ASSERT_TRUE(waitFor([&] { return audio.BufferedBytes() == 0; }));
    ASSERT_TRUE(waitFor([&] { return model3_stub_copy_capture_audio(pair, 1) == 1; }));
    EXPECT_EQ(pair[0], 400);
    EXPECT_EQ(pair[1], 400);
}

TEST_F(Model3AudioTest, CaptureCopiesWholeStereoFrames) {
    start("dummy");
    ASSERT_TRUE(audio.Open(wanted_format(44100, AUDIO_S16SYS, 2, 512)));
    SDL_PauseAudioDevice(audio.Device(), 1);
    SDL_LockAudioDevice(audio.Device()); // the test plays the audio thread
    model3_stub_set_audio_capture_enabled(1);
    std::vector<std::int16_t> samples = {1, 2, 3, 4, 5, 6, 7, 8};
    audio.Output(4, samples.data(), samples.data(), nullptr, nullptr, false);
    Uint8 played[14];
    Model3Audio::DeviceCallback(&audio, played, sizeof played); // 7 samples
    SDL_UnlockAudioDevice(audio.Device());
    std::int16_t out[20] = {};
    EXPECT_EQ(model3_stub_copy_capture_audio(out, 10), 3u);
    EXPECT_EQ(model3_stub_copy_capture_audio(out, 10), 0u); // the odd sample went with them
    EXPECT_EQ(model3_stub_copy_capture_audio(nullptr, 10), 0u);
    EXPECT_EQ(model3_stub_copy_capture_audio(out, 0), 0u);
}

TEST_F(Model3AudioTest, PausedOrDisabledQueuesNothing) {
    start("dummy");
    ConfigTree config;
    ASSERT_TRUE(OpenAudio(config));
    const unsigned calls = model3_stub_audio_output_call_count();
    model3_stub_set_audio_paused(1);
    EXPECT_EQ(model3_stub_audio_device_status(), int(SDL_AUDIO_PAUSED));
    std::vector<std::int16_t> tone(735, 1000);
    EXPECT_TRUE(OutputAudio(735, tone.data(), tone.data(), tone.data(), tone.data(), false));
    EXPECT_EQ(model3_stub_audio_buffered_bytes(), 0u);
    EXPECT_EQ(model3_stub_audio_output_call_count(), calls + 1);
    model3_stub_set_audio_paused(0);
    SDL_LockAudioDevice(audio.Device());
    EXPECT_FALSE(OutputAudio(735, tone.data(), tone.data(), tone.data(), tone.data(), false)); // below target
    EXPECT_GT(model3_stub_audio_buffered_bytes(), 0u);
    SDL_UnlockAudioDevice(audio.Device());
}

// Converted chunks used to be up to 8,192 bytes whatever the ring's size; a small granted
// format gives a ring of 1,537 bytes.
TEST_F(Model3AudioTest, SmallDeviceFormatNeverOverrunsThePlayRing) {
    start("dummy");
    ASSERT_TRUE(audio.Open(wanted_format(8000, AUDIO_U8, 1, 512)));
    ASSERT_EQ(audio.Obtained().format, AUDIO_U8);
    ASSERT_EQ(audio.PlayRingSize(), 1537u);
    SDL_LockAudioDevice(audio.Device());
    std::vector<std::int16_t> ramp(50000);
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = std::int16_t(i * 7);
    }
    for (int round = 0; round < 3; ++round) {
        audio.Output(unsigned(ramp.size()), ramp.data(), ramp.data(), nullptr, nullptr, false);
        const unsigned queued = audio.BufferedBytes();
        EXPECT_GE(queued, audio.Ceiling() - 1);
        EXPECT_LE(queued, audio.Ceiling());
    }
    SDL_UnlockAudioDevice(audio.Device());
}

// CloseAudio used to free the mutex and rings while SDL's audio thread could still be in
// the callback. Holding the device lock parks the audio thread right before a callback;
// that callback must still find the open output (and so ask the core for more sound).
TEST_F(Model3AudioTest, CloseLetsARunningCallbackFinishFirst) {
    start("dummy");
    ConfigTree config;
    ASSERT_TRUE(OpenAudio(config));
    static std::atomic<int> asked{0};
    static int token = 0;
    SetAudioCallback([](void*) { ++asked; }, &token);
    ASSERT_TRUE(waitFor([] { return asked.load() > 0; }));
    const SDL_AudioDeviceID device = audio.Device();
    std::atomic<bool> locked{false};
    std::thread holder([device, &locked] {
        SDL_LockAudioDevice(device);
        locked = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        SDL_UnlockAudioDevice(device);
    });
    ASSERT_TRUE(waitFor([&] { return locked.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the audio thread now waits on the lock
    asked = 0;
    CloseAudio();
    holder.join();
    // The parked callback ran against the open output; the audio thread may fit in one more before the
    // device is closed, but none after.
    const int atClose = asked.load();
    EXPECT_GE(atClose, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(asked.load(), atClose);
}

// A caller drains the capture from its own thread while the output opens and closes under it:
// no access may reach what the close freed (the asan preset shows one), and once closed the
// capture holds nothing.
TEST_F(Model3AudioTest, CaptureCopiesWhileTheOutputOpensAndCloses) {
    start("dummy");
    std::atomic<bool> done{false};
    std::atomic<unsigned> copied{0};
    std::thread drainer([&] {
        std::vector<std::int16_t> out(2 * 1024);
        while (!done.load()) {
            copied += model3_angle_runtime_copy_capture_audio(out.data(), 1024);
            model3_angle_runtime_set_audio_capture_enabled(1);
            (void)model3_angle_runtime_capture_audio_sample_rate();
            (void)model3_stub_audio_buffered_bytes();
        }
    });
    ConfigTree config;
    std::vector<std::int16_t> tone(735, 9000);
    for (int round = 0; round < 40; ++round) {
        ASSERT_TRUE(OpenAudio(config));
        model3_angle_runtime_set_audio_capture_enabled(1);
        for (int frame = 0; frame < 3; ++frame) {
            OutputAudio(unsigned(tone.size()), tone.data(), tone.data(), nullptr, nullptr, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // While the output is open, what it plays reaches the copy; the tone goes on until then.
        const unsigned before = copied.load();
        EXPECT_TRUE(waitFor([&] {
            if (audio.BufferedBytes() < audio.TargetFill()) {
                OutputAudio(unsigned(tone.size()), tone.data(), tone.data(), nullptr, nullptr, false);
            }
            return copied.load() > before;
        })) << "round " << round << ": nothing copied while the output was open";
        CloseAudio();
        std::int16_t out[64];
        EXPECT_EQ(model3_angle_runtime_copy_capture_audio(out, 32), 0u) << "round " << round;
    }
    done = true;
    drainer.join();
    std::int16_t out[64];
    EXPECT_EQ(model3_angle_runtime_copy_capture_audio(out, 32), 0u);
}

TEST_F(Model3AudioTest, ToneKeepsItsPitchOnTheDevice) {
    const auto file = std::filesystem::temp_directory_path() / ("ringhost-audio-" + std::to_string(getpid()) + ".raw");
    ASSERT_EQ(setenv("SDL_DISKAUDIOFILE", file.c_str(), 1), 0);
    start("disk");
    ConfigTree config;
    ASSERT_TRUE(OpenAudio(config));
    ASSERT_EQ(audio.Obtained().freq, 48000);
    // 1 kHz on all four channels at 44.1 kHz, one machine frame (735 samples) at a time.
    std::vector<std::int16_t> tone(735);
    std::size_t n = 0;
    for (int frame = 0; frame < 45; ++frame) {
        for (auto& sample : tone) {
            sample = std::int16_t(std::lround(12000 * std::sin(2 * M_PI * 1000.0 * double(n++) / 44100.0)));
        }
        OutputAudio(735, tone.data(), tone.data(), tone.data(), tone.data(), false);
        waitFor([&] { return audio.BufferedBytes() < audio.TargetFill(); });
    }
    waitFor([&] { return audio.BufferedBytes() == 0; });
    CloseAudio();
    const std::vector<std::int16_t> left = left_channel_of_recording(file);
    std::filesystem::remove(file);
    ASSERT_GT(left.size(), 24000u);
    EXPECT_NEAR(48000.0 / median_period(left), 1000.0, 25.0);
}

} // namespace
} // namespace vestari::testing
