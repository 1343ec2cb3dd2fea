#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "session/SessionLoopFixture.h"
#include "session/ToneFakeCore.h"
#include "session/EmulatorAudioOutput.h"
#include "session/audio/ClockedAudioDevice.h"

using namespace vestari;
using namespace vestari::testing;
using namespace std::chrono_literals;

namespace {

double rms_dbfs(const std::vector<float>& samples, std::size_t from) {
    double sum = 0;
    for (std::size_t i = from; i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
    const double rms = std::sqrt(sum / double(samples.size() - from));
    return 20 * std::log10(rms);
}

// The mean distance between rising zero crossings, over the stretches where the tone plays.
double mean_period_in_samples(const std::vector<float>& samples) {
    std::vector<std::size_t> crossings;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) crossings.push_back(i);
    }
    double sum = 0;
    int count = 0;
    for (std::size_t i = 1; i < crossings.size(); ++i) {
        const auto gap = crossings[i] - crossings[i - 1];
        if (gap > 50 && gap < 200) { // a gap across silence is no period
            sum += double(gap);
            ++count;
        }
    }
    return count > 0 ? sum / count : 0;
}

// A session playing a tone core into a device on the test's clock that keeps what it plays: the frame loop and
// the device's reads come in the clock's order, however busy the machine is. Playing on time against a real
// device under load is what the audio-under-load benchmark measures.
class SessionPlaybackTest : public ::testing::Test, public SessionLoopFixture {
protected:
    std::filesystem::path perfLog = home.path() / "perf.log";
    ScopedEnv perf{"VESTARI_PERF_LOG", "1"};
    ScopedEnv perfPath{"VESTARI_PERF_LOG_PATH", perfLog.string()};
    std::vector<float> played;

    void play(ToneFakeCore::Options options, std::chrono::milliseconds duration) {
        auto core = std::make_shared<ToneFakeCore>(options);
        audio = std::make_shared<EmulatorAudioOutput>(std::make_unique<ClockedAudioDevice>(loop, 1.0, &played));
        makeSession(core, audio);
        ASSERT_TRUE(load(options.console, "tone.nes", "Tone"));
        loop.advance(duration);
        EXPECT_EQ(audio->driverName(), "clocked");
        session.reset(); // closes the device: what it played is complete
        audio.reset();
    }

    std::string reportLine() {
        std::istringstream in(read_text(perfLog));
        for (std::string line; std::getline(in, line);) {
            if (line.find(" frame=300 ") != std::string::npos) return line;
        }
        return {};
    }

    std::shared_ptr<EmulatorAudioOutput> audio;
};

std::string field(const std::string& line, const std::string& key) {
    const auto at = line.find(" " + key + "=");
    if (at == std::string::npos) return "<missing>";
    const auto start = at + key.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
}

} // namespace

TEST_F(SessionPlaybackTest, aToneCorePlaysAudiblyWithoutUnderrunsOnceStarted) {
    // 300 frames at 60 Hz take five seconds: long enough for one performance line; the run allows for the start.
    play(ToneFakeCore::mono48k(), 5600ms);
    ASSERT_GT(played.size(), 48000u * 3);
    EXPECT_GT(rms_dbfs(played, 4800), -30.0);
    EXPECT_NEAR(mean_period_in_samples(played), 48000.0 / 440.0, 48000.0 / 440.0 * 0.01);

    const std::string line = reportLine();
    ASSERT_FALSE(line.empty()) << read_text(perfLog);
    EXPECT_EQ(field(line, "underrun_frames"), "0") << line;
    EXPECT_EQ(field(line, "dropped"), "0") << line;
    EXPECT_GT(std::stoi(field(line, "audio_cb")), 0) << line;
}

TEST_F(SessionPlaybackTest, a44kHzCoreIsResampledAndPlaysAtItsOwnPitch) {
    play(ToneFakeCore::mono44k(), 1500ms);
    ASSERT_GT(played.size(), 48000u);
    // 441 Hz at 48 kHz: 108.8 samples per period; played unconverted it would be 100 (480 Hz).
    EXPECT_NEAR(mean_period_in_samples(played), 48000.0 / 441.0, 48000.0 / 441.0 * 0.01);
}

TEST_F(SessionPlaybackTest, aStereoCorePlaysBothChannels) {
    play(ToneFakeCore::stereo48k(), 1000ms);
    ASSERT_GT(played.size(), 48000u);
    std::vector<float> left, right;
    for (std::size_t i = 0; i + 1 < played.size(); i += 2) {
        left.push_back(played[i]);
        right.push_back(played[i + 1]);
    }
    EXPECT_GT(rms_dbfs(left, 4800), -30.0);
    EXPECT_GT(rms_dbfs(right, 4800), -30.0);
    EXPECT_NEAR(mean_period_in_samples(left), 48000.0 / 440.0, 48000.0 / 440.0 * 0.01);
}
