/*
 * Publishes the controller state to an emulator through a small mapped file with a fixed
 * little-endian layout. write() turns the state into a button word and, through the virtual
 * axes(), into the stick and trigger values of the emulator in question. It then fills the file
 * under its lock and stores a growing sequence number last, which tells a reader that a new state
 * is there.
 */
#include "external-apps/UpstreamInputSharedMemoryWriter.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

namespace vestari {

static_assert(std::endian::native == std::endian::little, "the input file is little-endian");

namespace {

// T sets how many bytes are written, so callers name it explicitly; memcpy avoids writing through
// a pointer of the wrong type.
template <class T>
void put(std::uint8_t* base, std::size_t offset, T value) {
    std::memcpy(base + offset, &value, sizeof value);
}

// Fills bytes 0 to 7; the sequence number follows at 8.
void writeHeader(std::uint8_t* bytes) {
    std::memcpy(bytes, "NIMV", 4);
    put<std::uint16_t>(bytes, 4, 1);
    put<std::uint16_t>(bytes, 6, std::uint16_t(UpstreamInputSharedMemoryWriter::fileSize));
}

// An absent value stays absent, so signedAxis() can still fall back to the direction keys.
std::optional<float> negated(std::optional<float> value) {
    if (!value) return std::nullopt;
    return -*value;
}

} // namespace

UpstreamInputSharedMemoryWriter::UpstreamInputSharedMemoryWriter(std::filesystem::path url)
    : file_(std::move(url), fileSize) {
    writeHeader(file_.bytes());
}

// The position in the array is the bit number and thus part of the file format: up is bit 0,
// select bit 11. Start and a together give 16 + 32 = 48.
std::uint32_t UpstreamInputSharedMemoryWriter::buttonWord(const ControllerState& s) {
    const bool bits[] = {s.up, s.down, s.left, s.right, s.start, s.a, s.b, s.x, s.y, s.l, s.r, s.select};
    std::uint32_t word = 0;
    for (std::size_t bit = 0; bit < std::size(bits); ++bit)
        if (bits[bit]) word |= 1u << bit;
    return word;
}

std::int16_t UpstreamInputSharedMemoryWriter::signedAxis(std::optional<float> value, bool negativePressed,
                                                         bool positivePressed) {
    // Opposite keys cancel out. A stick beyond the 0.02 dead zone overrides the keys: 0.5 gives
    // 16383.5, rounded to 16384.
    double v = negativePressed == positivePressed ? 0.0 : negativePressed ? -1.0 : 1.0;
    if (value && !std::isnan(*value) && std::fabs(*value) > 0.02f) v = *value;
    // Matches what exactly -1.0 gives, so the range is symmetric and -32768 does not occur.
    if (v < -1.0) return -32767;
    return std::int16_t(std::clamp(std::round(std::min(v, 1.0) * 32767.0), -32768.0, 32767.0));
}

// A press means full travel, 32767, whatever the analogue value says. Unpressed, 0.25 gives 8192,
// while an absent, NaN or negative value gives 0.
std::uint16_t DolphinInputSharedMemoryWriter::trigger(std::optional<float> value, bool isPressed) {
    double v = 0;
    if (!value || std::isnan(*value) || isPressed) v = isPressed ? 1.0 : 0.0;
    else if (*value > 0) v = std::min(double(*value), 1.0);
    return std::uint16_t(std::round(v * 32767.0));
}

void UpstreamInputSharedMemoryWriter::write(const ControllerState& state) {
    // Both conversions are done before locking, which keeps the lock short.
    const std::uint32_t buttons = buttonWord(state);
    const Axes a = axes(state);
    file_.lock();
    ++sequence_;
    std::uint8_t* bytes = file_.bytes();
    writeHeader(bytes);
    put<std::uint32_t>(bytes, 16, buttons);
    put<std::int16_t>(bytes, 20, a.leftX);
    put<std::int16_t>(bytes, 22, a.leftY);
    put<std::int16_t>(bytes, 24, a.rightX);
    put<std::int16_t>(bytes, 26, a.rightY);
    put<std::uint16_t>(bytes, 28, a.leftTrigger);
    put<std::uint16_t>(bytes, 30, a.rightTrigger);
    // Last, so a reader that sees the new number sees the whole state.
    std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(bytes + 8)).store(sequence_, std::memory_order_release);
    file_.flushAsynchronously();
    file_.unlock();
}

UpstreamInputSharedMemoryWriter::Axes PPSSPPInputSharedMemoryWriter::axes(const ControllerState& s) const {
    Axes a;
    a.leftX = signedAxis(s.leftStickX, s.left, s.right);
    // Up is negative here, so the stick is negated and the up key takes the negative side: a stick
    // fully up gives -32767.
    a.leftY = signedAxis(negated(s.leftStickY), s.up, s.down);
    return a;
}

UpstreamInputSharedMemoryWriter::Axes DolphinInputSharedMemoryWriter::axes(const ControllerState& s) const {
    Axes a;
    a.leftX = signedAxis(s.leftStickX, s.left, s.right);
    // Up stays positive for Dolphin, so the keys swap sides and the stick keeps its sign.
    a.leftY = signedAxis(s.leftStickY, s.down, s.up);
    // No keys stand in for the right stick; inside the dead zone it is 0.
    a.rightX = signedAxis(s.rightStickX, false, false);
    a.rightY = signedAxis(s.rightStickY, false, false);
    a.leftTrigger = trigger(s.leftTriggerValue, s.l || s.physicalLeftTriggerPressed.value_or(false));
    a.rightTrigger = trigger(s.rightTriggerValue, s.r || s.physicalRightTriggerPressed.value_or(false));
    return a;
}

} // namespace vestari
