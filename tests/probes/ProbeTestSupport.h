#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/SharedPixelStorage.h"
#include "platform/Clock.h"
#include "probes/CoreRuntimeProbeCommand.h"
#include "session/EmulatorCore.h"

namespace vestari::testing {

// Everything the probe asked of one scripted core, in call order.
struct ProbeCoreLog {
    std::vector<std::string> calls;
    Bytes loadedData;
    std::optional<std::filesystem::path> loadedURL;
    std::vector<std::filesystem::path> configuredMedia;
    std::vector<std::pair<std::int64_t, RemovableMediaDrive>> selections;
    std::vector<std::pair<bool, std::int64_t>> controllerStates; // (pressed, at step count)
    std::vector<bool> pauses;
    double sampleRate = 0;
    int steps = 0;
    int shutdowns = 0;

    int count(const std::string& call) const {
        int n = 0;
        for (const auto& c : calls) n += c == call;
        return n;
    }
};

// A core whose frames the test scripts: by default each step gives a 4 x 2 picture whose colour
// follows the step count (so every frame has its own checksum), and the save state is the step
// count plus whether a button is held.
class ScriptedProbeCore final : public EmulatorCore {
public:
    explicit ScriptedProbeCore(ConsoleKind console, std::shared_ptr<ProbeCoreLog> log = std::make_shared<ProbeCoreLog>())
        : console_(console), log_(std::move(log)) {}

    std::function<EmulatorFrame(int step)> frames;        // replaces the default picture
    std::function<std::optional<std::uint64_t>(int step)> sourceIDs;
    bool inputChangesState = true;
    bool hasSaveStates = true;
    std::function<void()> failLoad;

    ConsoleKind console() const override { return console_; }
    double audioSampleRate() const override { return 32040.5; }
    double nominalFrameRate() const override { return 59.727500; }

    void load(const Bytes& rom, const std::optional<std::filesystem::path>& url) override {
        log_->calls.push_back("load");
        log_->loadedData = rom;
        log_->loadedURL = url;
        if (failLoad) failLoad();
    }
    void setAudioSampleRate(double rate) override {
        log_->calls.push_back("setAudioSampleRate");
        log_->sampleRate = rate;
    }
    void setControllerState(const ControllerState& state, std::int64_t player) override {
        EXPECT_EQ(player, 0);
        held_ = state.a || state.right || state.start;
        log_->controllerStates.emplace_back(held_, log_->steps);
    }
    void configureRemovableMedia(const std::vector<std::filesystem::path>& urls) override {
        log_->calls.push_back("configureRemovableMedia");
        log_->configuredMedia = urls;
    }
    void selectRemovableMedia(std::int64_t index, RemovableMediaDrive drive) override {
        log_->calls.push_back("selectRemovableMedia@" + std::to_string(log_->steps));
        log_->selections.emplace_back(index, drive);
    }
    void setRuntimePaused(bool paused) override { log_->pauses.push_back(paused); }
    EmulatorFrame stepFrame() override {
        const int step = log_->steps++;
        if (held_) ++heldSteps_;
        EmulatorFrame frame;
        if (frames) {
            frame = frames(step);
        } else {
            Bytes pixels(4 * 2 * 4, 0);
            for (std::size_t i = 0; i < pixels.size(); i += 4) {
                pixels[i] = static_cast<std::uint8_t>(step + 1);
                pixels[i + 1] = static_cast<std::uint8_t>((step + 1) >> 8);
                pixels[i + 3] = 255;
            }
            frame = EmulatorFrame(4, 2, std::move(pixels));
            frame.setAudioSamples(std::vector<float>(10, 0.25f), 1);
        }
        if (sourceIDs) frame.sourceFrameID = sourceIDs(step);
        return frame;
    }
    Bytes serializeState() override {
        if (!hasSaveStates) return EmulatorCore::serializeState();
        log_->calls.push_back("serializeState");
        return {static_cast<std::uint8_t>(position_()), static_cast<std::uint8_t>(inputChangesState ? heldSteps_ : 0)};
    }
    void restoreState(const Bytes& data) override {
        log_->calls.push_back("restoreState");
        restoredAt_ = log_->steps - data.at(0);
        heldSteps_ = data.at(1);
    }
    void shutdown() override {
        log_->calls.push_back("shutdown");
        ++log_->shutdowns;
    }

    const std::shared_ptr<ProbeCoreLog>& log() const { return log_; }

private:
    // Steps since the start or since the state was restored, as the core's own clock would tell.
    int position_() const { return log_->steps - restoredAt_; }

    ConsoleKind console_;
    std::shared_ptr<ProbeCoreLog> log_;
    bool held_ = false;
    int heldSteps_ = 0;
    int restoredAt_ = 0;
};

// A probe environment selecting the core runtime probe for a console and game, plus extras.
inline ProbeEnvironment core_probe_environment(const std::string& console, const std::string& rom,
                                               std::map<std::string, std::string> extra = {}) {
    ProbeEnvironment env{{"VESTARI_CORE_RUNTIME_PROBE", "1"},
                         {"VESTARI_CORE_PROBE_CONSOLE", console},
                         {"VESTARI_CORE_PROBE_ROM", rom}};
    for (auto& [k, v] : extra) env[k] = v;
    return env;
}

// key=value lines after the first, as a map; the keys in order in `order`.
struct ProbeLines {
    std::map<std::string, std::string> values;
    std::vector<std::string> order;
    bool has(const std::string& key) const { return values.count(key) != 0; }
    const std::string& at(const std::string& key) const { return values.at(key); }
};

inline ProbeLines parse_probe_lines(const std::vector<std::string>& lines) {
    ProbeLines parsed;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto eq = lines[i].find('=');
        const std::string key = lines[i].substr(0, eq);
        parsed.order.push_back(key);
        parsed.values[key] = eq == std::string::npos ? "" : lines[i].substr(eq + 1);
    }
    return parsed;
}

} // namespace vestari::testing
