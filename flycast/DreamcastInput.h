#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/model/ConsoleKind.h"
#include "flycast/MappedInputFile.h"
#include "library/model/ControllerState.h"
#include "platform/Bytes.h"
#include "platform/Json.h"

namespace vestari {

// The four analog values Flycast reads beside the button mask.
struct DreamcastAnalogInputState {
    std::int16_t joyX = 0;
    std::int16_t joyY = 0;
    std::uint16_t leftTrigger = 0;
    std::uint16_t rightTrigger = 0;
    bool operator==(const DreamcastAnalogInputState&) const = default;
};

// "flycast-input-state.json": the same input in readable form.
struct DreamcastInputSidecarState {
    int version = 1;
    std::int64_t player = 0;
    int mask = 0;
    std::string maskHex = "0x0";
    int joyX = 0;
    int joyY = 0;
    int leftTrigger = 0;
    int rightTrigger = 0;
    std::vector<std::string> pressedButtons;

    static DreamcastInputSidecarState make(std::int64_t player, std::uint16_t mask, const DreamcastAnalogInputState& analog,
                                           std::vector<std::string> pressedButtons);
    // Pretty-printed, sorted keys, "key" : value.
    Bytes encoded() const;
    // Writes atomically, creating the parent folders first.
    void write(const std::filesystem::path& url) const;

    bool operator==(const DreamcastInputSidecarState&) const = default;
};

void to_json(Json& j, const DreamcastInputSidecarState& state);
void from_json(const Json& j, DreamcastInputSidecarState& state);

// Conversions of one ControllerState into what Flycast reads.
namespace dreamcast_input {
// Dead zones strict (magnitude > 0.02 for sticks, > 0.01 for triggers) in single precision; NaN and readings
// inside the zone take the digital value. Quantised to 1/1024, rounded half away from zero.
std::int16_t signedAxis(std::optional<float> value, bool negativePressed, bool positivePressed);
std::uint16_t triggerAxis(std::optional<float> value, bool pressed);
DreamcastAnalogInputState analogInput(const ControllerState& state);
// Raw values of the held buttons, in the order up, down, left, right, a, b, x, y, l, r, start, select.
std::vector<std::string> pressedButtonNames(const ControllerState& state);
// The 16-bit Flycast button mask for the platform and (naomi, naomi2) the arcade preset.
std::uint16_t inputMask(const ControllerState& state, ConsoleKind console, CPSButtonPreset preset);
} // namespace dreamcast_input

// The 2048-byte input hand-off file "flycast-input-state.bin", mapped shared and written under an exclusive
// advisory lock.
class DreamcastInputSharedMemoryWriter {
public:
    static constexpr std::size_t fileSize = 2048;
    static constexpr std::size_t ringCapacity = 64;

    explicit DreamcastInputSharedMemoryWriter(std::filesystem::path url);
    DreamcastInputSharedMemoryWriter(const DreamcastInputSharedMemoryWriter&) = delete;
    DreamcastInputSharedMemoryWriter& operator=(const DreamcastInputSharedMemoryWriter&) = delete;

    // Publishes one input. When the reader holds its lock for more than about 2 ms the write fails (the file
    // is untouched) rather than stall the frame loop; the caller writes the next state again.
    void write(std::int64_t player, std::uint16_t mask, const DreamcastAnalogInputState& analog);

    const std::filesystem::path& url() const { return file_.url(); }
    std::uint64_t sequence() const { return sequence_; }
    int fileDescriptor() const { return file_.fileDescriptor(); }

private:
    MappedInputFile file_;
    std::uint8_t* mapping_;
    std::uint64_t sequence_ = 0;
};

} // namespace vestari
