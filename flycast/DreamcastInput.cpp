/*
 * Turns one controller state into the button mask and analog values Flycast reads, then hands them
 * over in two forms: a binary mapped file and a JSON sidecar. The functions in dreamcast_input
 * keep no state, and their results are the arguments of both
 * DreamcastInputSharedMemoryWriter::write() and DreamcastInputSidecarState::make(). The writer
 * owns the one running value, a sequence number that picks the ring slot and tells a reader that
 * something new has arrived. Reading the sidecar back is strict: a wrong type or range throws.
 */
#include "flycast/DreamcastInput.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/FileOperations.h"
#include "platform/JsonWriter.h"

namespace vestari {

// put() copies values in the machine's own byte order, so a big-endian build would write every
// number reversed.
static_assert(std::endian::native == std::endian::little, "the input file is little-endian");

namespace {

// Steps of 1/1024 swallow tiny stick jitter: 0.3 becomes 307/1024, which stickValue() scales to
// 9824.
double quantised(double value) { return std::round(value * 1024.0) / 1024.0; }

// An analog reading outside the dead zone wins over the digital pair. NaN fails the comparison and
// so falls through to the buttons, where both directions held together cancel to 0. negate flips
// only the reading; the caller already passes the digital directions in output order.
std::int16_t stickValue(const std::optional<float>& reading, bool negative, bool positive, bool negate) {
    double value = 0;
    if (reading && std::fabs(*reading) > 0.02f) value = negate ? -double(*reading) : double(*reading);
    else if (negative != positive) value = negative ? -1.0 : 1.0;
    // The min() below limits only the upper end, so readings under -1, minus infinity included,
    // end here with the same result as exactly -1.
    if (value < -1.0) return -32767;
    value = quantised(std::min(value, 1.0)) * 32767.0;
    return std::int16_t(std::clamp(std::round(value), -32768.0, 32767.0));
}

// Negative readings and NaN fail the test and leave the decision to the button, which counts as a
// full pull of 65535. A reading of 0.5 gives 32767.5, rounded to 32768.
std::uint16_t triggerValue(const std::optional<float>& reading, bool fallback) {
    double value = 0;
    if (reading && *reading > 0.01f) value = std::min(double(*reading), 1.0);
    else if (fallback) value = 1.0;
    value = quantised(value) * 65535.0;
    return std::uint16_t(std::clamp(std::round(value), 0.0, 65535.0));
}

// The longest text, "0xffff", takes seven bytes with its terminator, so the buffer suffices for
// any 16-bit mask.
std::string hexMask(std::uint16_t mask) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "0x%x", unsigned(mask));
    return buffer;
}

// memcpy lets a value go to any offset without alignment or aliasing trouble. The width written is
// that of T, so callers name T explicitly rather than let a literal choose it.
template <class T>
void put(std::uint8_t* base, std::size_t offset, T value) {
    std::memcpy(base + offset, &value, sizeof value);
}

// atomic_ref needs an address aligned for a 64-bit value, so use this only at offsets that are
// multiples of eight from an aligned base.
void putRelease(std::uint8_t* base, std::size_t offset, std::uint64_t value) {
    std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(base + offset)).store(value, std::memory_order_release);
}

} // namespace

namespace dreamcast_input {

std::int16_t signedAxis(std::optional<float> value, bool negativePressed, bool positivePressed) {
    return stickValue(value, negativePressed, positivePressed, false);
}

std::uint16_t triggerAxis(std::optional<float> value, bool pressed) { return triggerValue(value, pressed); }

DreamcastAnalogInputState analogInput(const ControllerState& s) {
    DreamcastAnalogInputState out;
    out.joyX = stickValue(s.leftStickX, s.left, s.right, false);
    // Up is the negative direction in the output: a reading of +1 and the up button both give
    // -32767.
    out.joyY = stickValue(s.leftStickY, s.up, s.down, true);
    // The digital fallback accepts either the logical button or the physical trigger; a physical
    // trigger that is not reported counts as released.
    out.leftTrigger = triggerValue(s.leftTriggerValue, s.l || s.physicalLeftTriggerPressed.value_or(false));
    out.rightTrigger = triggerValue(s.rightTriggerValue, s.r || s.physicalRightTriggerPressed.value_or(false));
    return out;
}

std::vector<std::string> pressedButtonNames(const ControllerState& s) {
    std::vector<std::string> names;
    for (ControllerButton button : controller_button::allCases())
        if (s.isPressed(button)) names.emplace_back(controller_button::rawValue(button));
    return names;
}

// Directions, start and select have the same bits on every console. Other consoles than NAOMI and
// NAOMI 2 then use one fixed layout and return before the preset matters.
std::uint16_t inputMask(const ControllerState& s, ConsoleKind console, CPSButtonPreset preset) {
    std::uint16_t mask = 0;
    auto bit = [&](bool on, std::uint16_t value) {
        if (on) mask |= value;
    };
    bit(s.up, 0x1);
    bit(s.down, 0x2);
    bit(s.left, 0x4);
    bit(s.right, 0x8);
    bit(s.start, 0x10);
    bit(s.select, 0x800);
    if (console != ConsoleKind::naomi && console != ConsoleKind::naomi2) {
        bit(s.a, 0x20);
        bit(s.b, 0x40);
        bit(s.x, 0x80);
        bit(s.y, 0x100);
        bit(s.l, 0x200);
        bit(s.r, 0x400);
        return mask;
    }
    // These are optionals, so this asks whether the pad reports any of the four controls, not
    // whether one is held. A reported but released shoulder still selects the physical layout.
    const bool physical = s.physicalLeftShoulderPressed || s.physicalRightShoulderPressed ||
                          s.physicalLeftTriggerPressed || s.physicalRightTriggerPressed;
    const bool rightShoulder = s.physicalRightShoulderPressed.value_or(false);
    const bool rightTrigger = s.physicalRightTriggerPressed.value_or(false);
    switch (preset) {
    case CPSButtonPreset::soccer3:
        bit(s.a, 0x20);
        bit(s.y, 0x40);
        bit(s.b, 0x80);
        break;
    // Five buttons in a row, 0x20 to 0x200. On a pad with physical controls the third and fifth
    // come from the right shoulder and right trigger; otherwise l and r stand in for them.
    case CPSButtonPreset::guiltyGear5:
        bit(s.b, 0x20);
        bit(s.x, 0x40);
        bit(physical ? rightShoulder : s.l, 0x80);
        bit(s.y, 0x100);
        bit(physical ? rightTrigger : s.r, 0x200);
        break;
    case CPSButtonPreset::fighter6:
        bit(s.y, 0x20);
        bit(s.x, 0x40);
        bit(physical ? rightShoulder : s.l, 0x80);
        bit(s.b, 0x100);
        bit(s.a, 0x200);
        bit(physical ? rightTrigger : s.r, 0x400);
        break;
    case CPSButtonPreset::arcade4:
        // This layout needs the right shoulder and trigger. Without physical controls it falls
        // through to the plain a, b, x, y order below.
        if (physical) {
            bit(s.y, 0x20);
            bit(rightShoulder, 0x40);
            bit(s.b, 0x80);
            bit(rightTrigger, 0x100);
            break;
        }
        [[fallthrough]];
    case CPSButtonPreset::beatEmUp2:
    case CPSButtonPreset::arcade3:
        bit(s.a, 0x20);
        bit(s.b, 0x40);
        bit(s.x, 0x80);
        bit(s.y, 0x100);
        break;
    }
    // The left-hand physical controls get bits of their own under every preset, but only on NAOMI
    // and NAOMI 2, since the other consoles have already returned.
    bit(s.physicalLeftShoulderPressed.value_or(false), 0x1000);
    bit(s.physicalLeftTriggerPressed.value_or(false), 0x2000);
    return mask;
}

} // namespace dreamcast_input

// maskHex is derived from the mask here, so the two agree: start with select gives 2064 and
// "0x810".
DreamcastInputSidecarState DreamcastInputSidecarState::make(std::int64_t player, std::uint16_t mask,
                                                            const DreamcastAnalogInputState& analog,
                                                            std::vector<std::string> pressedButtons) {
    DreamcastInputSidecarState s;
    s.player = player;
    s.mask = mask;
    s.maskHex = hexMask(mask);
    s.joyX = analog.joyX;
    s.joyY = analog.joyY;
    s.leftTrigger = analog.leftTrigger;
    s.rightTrigger = analog.rightTrigger;
    s.pressedButtons = std::move(pressedButtons);
    return s;
}

// The calls themselves are in alphabetical order to keep the keys sorted; a new field belongs at
// its sorted place, and in to_json() and from_json() as well.
Bytes DreamcastInputSidecarState::encoded() const {
    JsonWriter out(JsonWriter::Style::pretty);
    out.setSpaceBeforeColon(true);
    out.beginObject();
    out.key("joyX");
    out.integer(joyX);
    out.key("joyY");
    out.integer(joyY);
    out.key("leftTrigger");
    out.integer(leftTrigger);
    out.key("mask");
    out.integer(mask);
    out.key("maskHex");
    out.string(maskHex);
    out.key("player");
    out.integer(player);
    out.key("pressedButtons");
    out.beginArray();
    for (const auto& name : pressedButtons) out.string(name);
    out.endArray();
    out.key("rightTrigger");
    out.integer(rightTrigger);
    out.key("version");
    out.integer(version);
    out.endObject();
    return out.takeBytes();
}

void DreamcastInputSidecarState::write(const std::filesystem::path& url) const {
    auto& files = FileOperations::real();
    files.createDirectories(url.parent_path());
    // The atomic replacement means a reader finds either the previous state or the new one, not
    // half a file.
    files.writeFileAtomically(url, encoded());
}

void to_json(Json& j, const DreamcastInputSidecarState& s) {
    j = Json{{"version", s.version}, {"player", s.player}, {"mask", s.mask}, {"maskHex", s.maskHex},
             {"joyX", s.joyX}, {"joyY", s.joyY}, {"leftTrigger", s.leftTrigger}, {"rightTrigger", s.rightTrigger},
             {"pressedButtons", s.pressedButtons}};
}

void from_json(const Json& j, DreamcastInputSidecarState& s) {
    // Missing keys and fractional numbers are refused. Unsigned values above INT64_MAX are refused
    // too, because converting them would turn them negative.
    auto integer = [&](const char* key) -> std::int64_t {
        auto it = j.find(key);
        if (it == j.end() || !it->is_number_integer() ||
            (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
            throw JsonDecodingError(std::string("DreamcastInputSidecarState: \"") + key + "\" is not an integer");
        return it->get<std::int64_t>();
    };
    // The record's fields are 16-bit: a value outside their range fails the read rather than wrap.
    auto ranged = [&](const char* key, std::int64_t low, std::int64_t high) -> int {
        const std::int64_t value = integer(key);
        if (value < low || value > high)
            throw JsonDecodingError(std::string("DreamcastInputSidecarState: \"") + key + "\" is out of range");
        return int(value);
    };
    if (!j.is_object()) throw JsonDecodingError("DreamcastInputSidecarState: not an object");
    // Filled as a local and moved out at the end, so a throw at any field leaves the caller's
    // state as it was.
    DreamcastInputSidecarState out;
    out.version = ranged("version", INT_MIN, INT_MAX);
    out.player = integer("player");
    out.mask = ranged("mask", 0, 65535);
    out.joyX = ranged("joyX", -32768, 32767);
    out.joyY = ranged("joyY", -32768, 32767);
    out.leftTrigger = ranged("leftTrigger", 0, 65535);
    out.rightTrigger = ranged("rightTrigger", 0, 65535);
    auto hex = j.find("maskHex");
    auto names = j.find("pressedButtons");
    if (hex == j.end() || !hex->is_string()) throw JsonDecodingError("DreamcastInputSidecarState: \"maskHex\" is not text");
    if (names == j.end() || !names->is_array())
        throw JsonDecodingError("DreamcastInputSidecarState: \"pressedButtons\" is not an array");
    out.maskHex = hex->get<std::string>();
    for (const auto& name : *names) {
        if (!name.is_string()) throw JsonDecodingError("DreamcastInputSidecarState: a pressed button is not text");
        out.pressedButtons.push_back(name.get<std::string>());
    }
    s = std::move(out);
}

// mapping_ is taken from file_, so file_ must stay declared first. The header goes in at once,
// which lets a reader recognise the file before any input is published.
DreamcastInputSharedMemoryWriter::DreamcastInputSharedMemoryWriter(std::filesystem::path url)
    : file_(std::move(url), fileSize), mapping_(file_.bytes()) {
    std::memcpy(mapping_, "NIMV", 4);
    put<std::uint16_t>(mapping_, 4, 2);
    put<std::uint16_t>(mapping_, 6, std::uint16_t(fileSize));
}

void DreamcastInputSharedMemoryWriter::write(std::int64_t player, std::uint16_t mask,
                                             const DreamcastAnalogInputState& analog) {
    file_.lock();
    // Counted only after lock() has succeeded, so a write that fails on the lock uses up no number
    // and leaves no gap.
    ++sequence_;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t time = std::uint64_t(now.tv_sec) * 1'000'000'000ull + std::uint64_t(now.tv_nsec);
    // The file has 32 bits for the player: negatives become 0 and larger values stop at
    // 4294967295.
    const auto playerValue = std::uint32_t(std::clamp<std::int64_t>(player, 0, 4294967295ll));

    // Sequence numbers start at 1, so write 1 fills slot 0 at offset 32, write 64 the last slot,
    // and write 65 slot 0 again.
    std::uint8_t* record = mapping_ + 32 + 24 * ((sequence_ - 1) % ringCapacity);
    put<std::uint64_t>(record, 0, sequence_);
    put<std::uint64_t>(record, 8, time);
    put<std::uint32_t>(record, 16, playerValue);
    put<std::uint32_t>(record, 20, mask);

    // The analog block starts where the ring ends, 32 + 24 × 64 = 1568. A change to the ring's
    // capacity or record size would move it. It holds the latest values only, tagged with their
    // sequence number.
    std::memcpy(mapping_ + 1568, "XAMV", 4);
    put<std::uint16_t>(mapping_, 1572, 1);
    put<std::uint16_t>(mapping_, 1574, 24);
    put<std::uint64_t>(mapping_, 1576, sequence_);
    put<std::int16_t>(mapping_, 1584, analog.joyX);
    put<std::int16_t>(mapping_, 1586, analog.joyY);
    put<std::uint16_t>(mapping_, 1588, analog.leftTrigger);
    put<std::uint16_t>(mapping_, 1590, analog.rightTrigger);

    std::memcpy(mapping_, "NIMV", 4);
    put<std::uint16_t>(mapping_, 4, 2);
    put<std::uint16_t>(mapping_, 6, std::uint16_t(fileSize));
    put<std::uint32_t>(mapping_, 24, playerValue);
    put<std::uint32_t>(mapping_, 28, mask);
    // Stored after the ring record and analog block: a reader that loads the new number with
    // acquire ordering also sees the bytes written before it.
    putRelease(mapping_, 8, sequence_);
    putRelease(mapping_, 16, time);
    // No step since lock() throws. One that could would skip this unlock and leave the reader shut
    // out.
    file_.unlock();
}

} // namespace vestari
