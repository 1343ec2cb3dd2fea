/*
 * Produces a generated stripe picture in place of a running game. load refuses some platforms and
 * otherwise boils the ROM down to a one-byte digest, which tints the picture. Each stepFrame
 * advances frameIndex_ and draws from that index, the digest and the first player's pad alone, so
 * saving these three values as JSON is enough to continue the same pictures after a restore.
 */
#include "session/PlaceholderCore.h"

#include <limits>

#include "session/NESCoreError.h"

namespace vestari {

void to_json(Json& j, const PlaceholderSaveState& state) {
    j = Json::object();
    j["console"] = state.console;
    j["frameIndex"] = state.frameIndex;
    j["romDigest"] = static_cast<std::int64_t>(state.romDigest);
    j["controllerState"] = state.controllerState;
}

void from_json(const Json& j, PlaceholderSaveState& state) {
    json_field::requireObject(j, "placeholder save state");
    // Filled separately and moved out at the end, so a record that fails halfway leaves the
    // caller's state untouched.
    PlaceholderSaveState read;
    try {
        read.console = json_field::required(j, "console").get<ConsoleKind>();
        read.frameIndex = json_field::integer(j, "frameIndex");
        auto digest = json_field::integer(j, "romDigest");
        // Checked before narrowing to one byte, where 256 would silently become 0.
        if (digest < 0 || digest > 255) throw JsonDecodingError("romDigest is outside 0-255.");
        read.romDigest = static_cast<std::uint8_t>(digest);
        read.controllerState = json_field::required(j, "controllerState").get<ControllerState>();
    } catch (const JsonDecodingError&) {
        throw;
    } catch (const std::exception& e) {
        throw JsonDecodingError(std::string("The placeholder save state could not be read: ") + e.what());
    }
    state = std::move(read);
}

std::pair<int, int> PlaceholderCore::videoSize(ConsoleKind console) {
    switch (console) {
    case ConsoleKind::nds: return {256, 384};
    case ConsoleKind::threeDS: return {400, 480};
    case ConsoleKind::virtualBoy: return {384, 224};
    default: return {640, 480};
    }
}

void PlaceholderCore::load(const Bytes& rom, const std::optional<std::filesystem::path>& url) {
    (void)url;
    // Both refusals come before any member is changed, so a refused load keeps the previous
    // digest, frame index and pad state.
    if (console_ == ConsoleKind::dreamcast) {
        throw NESCoreError::unsupportedFormat(
            "Dreamcast requires a Flycast runtime with JIT/hardware rendering support. This App Store build can "
            "import Dreamcast files but cannot run them yet.");
    }
    if (console_kind::isFlycastArcade(console_)) {
        std::string name(console_kind::displayName(console_));
        throw NESCoreError::unsupportedFormat(
            name +
            " requires a separate arcade Flycast mode with BIOS, ROM-set, CHD, key-file, coin, service, and "
            "cabinet-control handling. This build can import " +
            name + " files but cannot run them yet.");
    }
    std::uint8_t digest = 0;
    // XOR of all bytes: 0x12 and 0x30 give 0x22, and an empty ROM gives 0.
    for (auto byte : rom) digest ^= byte;
    romDigest_ = digest;
    frameIndex_ = 0;
    controllerState_ = ControllerState{};
}

// Keeps romDigest_, so the same ROM shows the same tint after a reset.
void PlaceholderCore::reset() {
    frameIndex_ = 0;
    controllerState_ = ControllerState{};
}

void PlaceholderCore::setControllerState(const ControllerState& state, std::int64_t player) {
    // The picture answers to one pad; input for other players is ignored.
    if (player == 0) controllerState_ = state;
}

EmulatorFrame PlaceholderCore::stepFrame() {
    // Wraps instead of overflowing after 2^63 frames.
    frameIndex_ = frameIndex_ == std::numeric_limits<std::int64_t>::max() ? 1 : frameIndex_ + 1;
    const std::int64_t n = frameIndex_;
    const auto [w, h] = videoSize(console_);
    // Always below 255 for a valid index. Frame 100 with digest 20 gives (300 + 20) % 255 = 65.
    const std::int64_t c = (3 * (n % 255) + romDigest_) % 255;

    const auto& input = controllerState_;
    std::int64_t shift = 0;
    // Left and right together cancel out, while up and down add to the result: right with up gives
    // 8 - 4 = 4.
    if (input.right && !input.left) shift = 8;
    if (input.left && !input.right) shift = -8;
    if (input.up) shift -= 4;
    if (input.down) shift += 4;
    const bool highlight = input.start || input.a || input.b;
    const bool threeDS = console_ == ConsoleKind::threeDS;

    Bytes pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    std::size_t offset = 0;
    for (int y = 0; y < h; ++y) {
        const bool bright = y % 3 == 0;
        for (int x = 0; x < w; ++x) {
            const std::int64_t stripe = (x + n + shift) / 12; // truncates toward zero
            // Stripes are 12 pixels wide and alternate between 42 and 16. As n grows by 1 per
            // frame, the pattern moves one pixel to the left.
            const std::int64_t base = stripe % 2 != 0 ? 16 : 42;
            std::uint8_t r, g, b;
            if (threeDS) {
                r = bright ? 62 : 44;
                g = static_cast<std::uint8_t>(base + c / 5);
                b = highlight ? 226 : 184;
            } else {
                r = bright ? 82 : 64;
                g = highlight ? 218 : 156;
                // c / 4 is at most 63, so the sum peaks at 42 + 63 = 105 and fits the byte.
                b = static_cast<std::uint8_t>(base + c / 4);
            }
            pixels[offset++] = r;
            pixels[offset++] = g;
            pixels[offset++] = b;
            pixels[offset++] = 255;
        }
    }
    return EmulatorFrame(w, h, std::move(pixels), EmulatorFramePixelFormat::rgba8);
}

Bytes PlaceholderCore::serializeState() {
    PlaceholderSaveState state{console_, frameIndex_, romDigest_, controllerState_};
    return json_write_bytes(Json(state));
}

void PlaceholderCore::restoreState(const Bytes& data) {
    // Parsing finishes before the first assignment, so data that throws leaves the running state
    // as it was.
    PlaceholderSaveState state = json_parse(data).get<PlaceholderSaveState>();
    frameIndex_ = state.frameIndex;
    romDigest_ = state.romDigest;
    controllerState_ = state.controllerState;
}

} // namespace vestari
