#pragma once
#include <cstdint>

#include "library/model/ControllerState.h"
#include "platform/Json.h"
#include "session/EmulatorCore.h"

namespace vestari {

// The save-state record of the placeholder core; all four keys required when read.
struct PlaceholderSaveState {
    ConsoleKind console = ConsoleKind::nds;
    std::int64_t frameIndex = 0;
    std::uint8_t romDigest = 0;
    ControllerState controllerState;

    bool operator==(const PlaceholderSaveState&) const = default;
};

void to_json(Json& j, const PlaceholderSaveState& state);
void from_json(const Json& j, PlaceholderSaveState& state); // throws JsonDecodingError

// Stands in for platforms the library holds but no runtime plays. It shows a moving stripe
// pattern that answers to the pad, with no sound; for Dreamcast, NAOMI and NAOMI 2 (their runtime
// switched off) it refuses to load with a message that says why.
class PlaceholderCore final : public EmulatorCore {
public:
    explicit PlaceholderCore(ConsoleKind console) : console_(console) {}

    ConsoleKind console() const override { return console_; }
    double audioSampleRate() const override { return 48000.0; }
    double nominalFrameRate() const override { return 60.0988; }

    void load(const Bytes& rom, const std::optional<std::filesystem::path>& url) override;
    void reset() override;
    void setControllerState(const ControllerState& state, std::int64_t player) override;
    EmulatorFrame stepFrame() override;
    Bytes serializeState() override;
    void restoreState(const Bytes& data) override;

    // Picture size of the platform: nds 256 x 384, threeDS 400 x 480, virtualBoy 384 x 224,
    // 640 x 480 otherwise.
    static std::pair<int, int> videoSize(ConsoleKind console);

    std::int64_t frameIndex() const { return frameIndex_; }
    std::uint8_t romDigest() const { return romDigest_; }
    const ControllerState& controllerState() const { return controllerState_; }

private:
    ConsoleKind console_;
    std::int64_t frameIndex_ = 0;
    std::uint8_t romDigest_ = 0;
    ControllerState controllerState_{};
};

} // namespace vestari
