#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

#include "flycast/MappedInputFile.h"
#include "library/model/ControllerState.h"

namespace vestari {

// The 64-byte input hand-off file PPSSPP and Dolphin read: "NIMV", version 1, size 64, the sequence (stored
// last), the button word, both sticks and both triggers, 32 reserved bytes. Every write stores the header again.
class UpstreamInputSharedMemoryWriter {
public:
    static constexpr std::size_t fileSize = 64;

    struct Axes {
        std::int16_t leftX = 0, leftY = 0, rightX = 0, rightY = 0;
        std::uint16_t leftTrigger = 0, rightTrigger = 0;
    };

    virtual ~UpstreamInputSharedMemoryWriter() = default;

    // Under the bounded exclusive lock; throws FileOperationError when it cannot be had (nothing written).
    void write(const ControllerState& state);

    const std::filesystem::path& url() const { return file_.url(); }
    std::uint64_t sequence() const { return sequence_; }

    // Bits 0-11: up, down, left, right, start, a, b, x, y, l, r, select.
    static std::uint32_t buttonWord(const ControllerState& state);
    // The analog value beyond ±0.02 (single precision), else the d-pad's -1, 0 or 1; × 32767, halves away.
    static std::int16_t signedAxis(std::optional<float> value, bool negativePressed, bool positivePressed);

protected:
    // Creates the folder, opens (0600, not truncated), sizes, maps and zeroes the file and writes the header;
    // the sequence field stays 0 until the first write.
    explicit UpstreamInputSharedMemoryWriter(std::filesystem::path url);
    virtual Axes axes(const ControllerState& state) const = 0;

private:
    MappedInputFile file_;
    std::uint64_t sequence_ = 0;
};

// Left stick only, its vertical axis with the sign turned (up is negative).
class PPSSPPInputSharedMemoryWriter final : public UpstreamInputSharedMemoryWriter {
public:
    explicit PPSSPPInputSharedMemoryWriter(std::filesystem::path url) : UpstreamInputSharedMemoryWriter(std::move(url)) {}

protected:
    Axes axes(const ControllerState& state) const override;
};

// Both sticks (up is positive) and both triggers.
class DolphinInputSharedMemoryWriter final : public UpstreamInputSharedMemoryWriter {
public:
    explicit DolphinInputSharedMemoryWriter(std::filesystem::path url) : UpstreamInputSharedMemoryWriter(std::move(url)) {}

    // Absent: pressed gives full; pressed wins over any value; else the value within 0…1. × 32767, halves away.
    static std::uint16_t trigger(std::optional<float> value, bool isPressed);

protected:
    Axes axes(const ControllerState& state) const override;
};

} // namespace vestari
