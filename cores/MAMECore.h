#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "mame-host/MAMERudovidaBridge.h"
#include "session/EmulatorCore.h"

namespace vestari {

// Per-game correction of the light gun.
struct MAMELightgunCalibration {
    std::int64_t xOffset = 0;
    std::int64_t yOffset = 0;
    bool invertY = false;
    bool operator==(const MAMELightgunCalibration&) const = default;
};

// MAME and Model 2 games in the MAME host, through its one process-wide bridge. Four players'
// button words, one set of analog values for player 0 and a light gun go in; the newest picture
// comes back turned upright, with interleaved stereo sound and the host's report as diagnostic text.
// No save states, no battery memory.
class MAMECore final : public EmulatorCore {
public:
    enum class VideoRotation { none, clockwise, upsideDown, counterclockwise };

    explicit MAMECore(ConsoleKind console);
    MAMECore(ConsoleKind console, mame::MAMERudovidaBridge& backend);

    ConsoleKind console() const override { return console_; }
    double audioSampleRate() const override { return outputSampleRate_; }
    double nominalFrameRate() const override { return console_ == ConsoleKind::model2 ? 57.52416014726185 : 60.0988; }
    // Throws NESCoreError::unsupportedFormat with the host's report when the host refuses the set.
    void load(const Bytes& rom, const std::optional<std::filesystem::path>& url) override;
    void reset() override;
    void setAudioSampleRate(double rate) override;
    void setControllerState(const ControllerState& state, std::int64_t player) override;
    void setTouchState(std::int64_t x, std::int64_t y, bool isPressed) override;
    EmulatorFrame stepFrame() override;
    void resetRuntimeAudio() override { backend_.resetRuntimeAudio(); }
    void shutdown() override { backend_.shutdown(); }

    mame::MAMERudovidaBridge& backend() { return backend_; }
    VideoRotation videoRotation() const { return videoRotation_; }
    const MAMELightgunCalibration& lightgunCalibration() const { return lightgunCalibration_; }
    const std::array<std::uint32_t, 4>& inputMasks() const { return inputMasks_; }
    bool isLightgunTouchActive() const { return isLightgunTouchActive_; }

    static VideoRotation videoRotationFor(const std::filesystem::path& url);
    static MAMELightgunCalibration calibrationFor(const std::filesystem::path& url);
    // Player 0 adds the service and test bits.
    static std::uint32_t buttonWord(const ControllerState& state, std::int64_t player);
    struct AnalogValues {
        int steer = 128, throttle = 0, brake = 0, rightX = 128, rightY = 128;
        bool operator==(const AnalogValues&) const = default;
    };
    static AnalogValues analogValues(const ControllerState& state);
    static int lightgunAxisValue(std::int64_t pixel, std::int64_t maxPixel);

    static mame::MAMERudovidaBridge& sharedBackend();

private:
    void sendNeutralInput();
    // A picture buffer nobody else holds any more, or a new one.
    std::shared_ptr<Bytes> freePicture();

    ConsoleKind console_;
    mame::MAMERudovidaBridge& backend_;
    double outputSampleRate_ = 48000;
    bool isLightgunTouchActive_ = false;
    MAMELightgunCalibration lightgunCalibration_;
    VideoRotation videoRotation_ = VideoRotation::none;
    std::array<std::uint32_t, 4> inputMasks_{};
    // The host's step and the pictures handed out, kept for their capacity: a steady game allocates
    // no picture per frame.
    mame::MAMERudovidaFrame step_;
    std::array<std::shared_ptr<Bytes>, 3> pictures_;
};

} // namespace vestari
