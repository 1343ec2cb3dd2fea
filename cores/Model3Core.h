#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "library/model/CabinetNetworkSupport.h"
#include "model3/Model3HostSession.h"
#include "session/EmulatorCore.h"

namespace vestari {

// Stateless; kept because the first Model 3 core of a run creates one.
class Model3RuntimeBridge {};

// Sega Model 3 through a runtime child process: a host session per load and reset, frames read from the
// shared-state mapping, the cabinet layout's input word and racing values written back into it.
class Model3Core final : public EmulatorCore {
public:
    using SessionMaker = std::function<std::unique_ptr<Model3HostSession>(const std::filesystem::path&)>;

    Model3Core();
    // Tests hand a maker that gives the session their clock and files.
    explicit Model3Core(SessionMaker makeSession);
    ~Model3Core() override;

    ConsoleKind console() const override { return ConsoleKind::model3; }
    double audioSampleRate() const override { return outputSampleRate_; }
    double nominalFrameRate() const override { return 60.0988; }
    // Ignores the bytes; without a URL: NESCoreError::unsupportedFormat("Missing Model 3 ROM file path.").
    void load(const Bytes& rom, const std::optional<std::filesystem::path>& url) override;
    void reset() override;
    void setAudioSampleRate(double rate) override;
    void setControllerState(const ControllerState& state, std::int64_t player) override;
    EmulatorFrame stepFrame() override;
    void shutdown() override;

    Model3CabinetControlProfile cabinetControlProfile() const { return cabinetControlProfile_; }
    const std::optional<std::pair<int, int>>& hostVideoSize() const { return hostVideoSize_; }
    Model3HostSession* hostSession() { return hostSession_.get(); }

    static std::uint32_t inputWord(const ControllerState& state, Model3CabinetControlProfile profile);
    static std::optional<Model3MappedRacingInput> racingInput(const ControllerState& state,
                                                              Model3CabinetControlProfile profile);
    static Model3RuntimeBridge& sharedRuntimeBridge();

private:
    std::unique_ptr<Model3HostSession> startSession();

    SessionMaker makeSession_;
    int audioChannelCount_ = 2;
    std::optional<std::filesystem::path> romURL_;
    double outputSampleRate_ = 48000;
    std::unique_ptr<Model3HostSession> hostSession_;
    std::optional<std::pair<int, int>> hostVideoSize_;
    Model3CabinetControlProfile cabinetControlProfile_ = Model3CabinetControlProfile::standard;
};

} // namespace vestari
