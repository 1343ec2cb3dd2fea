/*
 * Sends controller and light-gun input to the MAME host bridge and turns each host step into a
 * finished EmulatorFrame. load() picks the rotation and gun correction from the ROM's file name,
 * and later frames and touches read them. Input goes out at once as button words per player, plus
 * analog bytes for player 0; load() and reset() return it to neutral. stepFrame() throws on a
 * nonzero host status, otherwise it swaps or rotates the picture into a pooled buffer. Cores made
 * with the one-argument constructor share one bridge, and so one host.
 */
#include "cores/MAMECore.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "cores/LibretroPixelConversion.h"
#include "library/model/ArcadeRouting.h"
#include "session/NESCoreError.h"

namespace vestari {

namespace {

std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// The search restarts from the front after each cut, so a ".zip" formed by joining the two halves
// goes too. A file game.zip.zip arrives here as the stem game.zip and leaves as game.
std::string without_zip(std::string name) {
    for (auto at = name.find(".zip"); at != std::string::npos; at = name.find(".zip")) name.erase(at, 4);
    return name;
}

// (v + 1) x 127.5 rounded, halves away from zero.
int centred_byte(double v) { return int(std::lround((v + 1.0) * 127.5)); }

int trigger_byte(const std::optional<float>& value, bool pressed) {
    // A present analog value wins over the button, even at 0.
    if (!value) return pressed ? 255 : 0;
    if (*value <= 0) return 0;
    return int(std::lround(std::min(double(*value), 1.0) * 255.0));
}

} // namespace

// Made on first use and never deleted, so no static destructor runs for it at exit.
mame::MAMERudovidaBridge& MAMECore::sharedBackend() {
    static mame::MAMERudovidaBridge* backend = new mame::MAMERudovidaBridge();
    return *backend;
}

MAMECore::MAMECore(ConsoleKind console) : MAMECore(console, sharedBackend()) {}

MAMECore::MAMECore(ConsoleKind console, mame::MAMERudovidaBridge& backend) : console_(console), backend_(backend) {}

MAMECore::VideoRotation MAMECore::videoRotationFor(const std::filesystem::path& url) {
    const std::string stem = lowered(url.stem().string());
    std::string name = without_zip(stem);
    // A name the routing does not know falls back to the stem, with any inner .zip kept.
    // tektagtac1 is looked up as tektagtc1a without that check.
    if (name == "tektagtac1") {
        name = "tektagtc1a";
    } else if (!MAMEArcadeRouting::routedShortNames().contains(name)) {
        name = stem;
    }
    switch (mame::MAMERudovidaBridge::rotationDegreesForROMShortName(name)) {
    case 90: return VideoRotation::clockwise;
    case 180: return VideoRotation::upsideDown;
    case 270: return VideoRotation::counterclockwise;
    default: return VideoRotation::none;
    }
}

MAMELightgunCalibration MAMECore::calibrationFor(const std::filesystem::path& url) {
    const std::string name = lowered(url.stem().string());
    if (name == "g13knd" || name == "golgo13") return {56, 0, true};
    return {};
}

void MAMECore::load(const Bytes& rom, const std::optional<std::filesystem::path>& url) {
    (void)rom;
    if (!url) throw NESCoreError::unsupportedFormat("Missing MAME ROM file path.");
    const std::string path = url->string();
    const std::string folder = url->parent_path().string();
    const mame::MAMERudovidaLoadResult result = console_ == ConsoleKind::model2
                                                    ? backend_.loadModel2ROMAtPath(path, folder)
                                                    : backend_.loadROMAtPath(path, folder);
    // Rotation and gun correction change only after the host accepts the set; a refusal throws
    // here and leaves the previous values.
    if (result.statusCode != 0) throw NESCoreError::unsupportedFormat(result.report);
    lightgunCalibration_ = calibrationFor(*url);
    videoRotation_ = videoRotationFor(*url);
    sendNeutralInput();
}

// Clearing the touch flag keeps a finger lifted after a load or reset from firing. 128 is the
// centre analogValues() gives for a resting stick, and both pedals rest at 0.
void MAMECore::sendNeutralInput() {
    isLightgunTouchActive_ = false;
    inputMasks_ = {};
    for (std::uint64_t player = 0; player < 4; ++player) backend_.setInputMask(0, player);
    backend_.setAnalog(128, 0, 0, 128, 128);
}

void MAMECore::reset() {
    backend_.reset();
    sendNeutralInput();
}

void MAMECore::setAudioSampleRate(double rate) {
    // Changes only the rate audioSampleRate() reports; NaN, infinity and 8000 or less are ignored.
    if (std::isfinite(rate) && rate > 8000) outputSampleRate_ = rate;
}

std::uint32_t MAMECore::buttonWord(const ControllerState& state, std::int64_t player) {
    std::uint32_t word = 0;
    const std::pair<bool, std::uint32_t> bits[] = {
        {state.a, 0x1},      {state.b, 0x2},     {state.x, 0x4},        {state.y, 0x8},
        {state.up, 0x10},    {state.down, 0x20}, {state.left, 0x40},    {state.right, 0x80},
        {state.select, 0x100}, {state.start, 0x200}, {state.l, 0x400}, {state.r, 0x800},
    };
    for (const auto& [held, bit] : bits)
        if (held) word |= bit;
    if (state.mameMahjongMask) word |= *state.mameMahjongMask;
    if (player == 0) {
        if (state.mameService.value_or(false)) word |= 0x40000000u;
        if (state.mameTest.value_or(false)) word |= 0x80000000u;
    }
    return word;
}

MAMECore::AnalogValues MAMECore::analogValues(const ControllerState& state) {
    AnalogValues values;
    double steer = 0;
    // The d-pad beats the stick, and right beats left when both are held. Full right gives 255,
    // centre 128 (127.5 rounded up), and a stick at 0.5 gives 1.5 x 127.5 = 191.25, so 191.
    if (state.right) steer = 1;
    else if (state.left) steer = -1;
    else if (state.leftStickX) steer = std::clamp(double(*state.leftStickX), -1.0, 1.0);
    values.steer = centred_byte(steer);
    values.throttle = trigger_byte(state.rightTriggerValue, state.physicalRightTriggerPressed.value_or(false) || state.r);
    values.brake = trigger_byte(state.leftTriggerValue, state.physicalLeftTriggerPressed.value_or(false) || state.l);
    if (state.rightStickX)
        values.rightX = *state.rightStickX <= -1 ? 0 : centred_byte(std::min(double(*state.rightStickX), 1.0));
    const double up = state.rightStickY ? std::clamp(double(*state.rightStickY), -1.0, 1.0) : 0.0;
    // Y is flipped: stick up (1) gives 0, down (-1) gives 255, and a missing stick gives 128.
    values.rightY = int(std::lround((1.0 - up) * 127.5));
    return values;
}

void MAMECore::setControllerState(const ControllerState& state, std::int64_t player) {
    if (player < 0 || player > 3) return;
    const std::uint32_t word = buttonWord(state, player);
    inputMasks_[std::size_t(player)] = word;
    backend_.setInputMask(word, std::uint64_t(player));
    if (player != 0) return;
    const AnalogValues v = analogValues(state);
    backend_.setAnalog(v.steer, v.throttle, v.brake, v.rightX, v.rightY);
}

// Maps 0...maxPixel to 0...511 and cuts the fraction: pixel 160 with maxPixel 319 gives 256.3, so
// 256. maxPixel must be above 0, which setTouchState() ensures.
int MAMECore::lightgunAxisValue(std::int64_t pixel, std::int64_t maxPixel) {
    if (pixel <= 0) return 0;
    const double scaled = double(std::min(pixel, maxPixel)) / double(maxPixel) * 511.0;
    return std::min(int(scaled), 511);
}

void MAMECore::setTouchState(std::int64_t x, std::int64_t y, bool isPressed) {
    const std::int64_t maxX = std::max<std::int64_t>(backend_.videoWidth() - 1, 1);
    const std::int64_t maxY = std::max<std::int64_t>(backend_.videoHeight() - 1, 1);
    std::int64_t gx = lightgunAxisValue(x, maxX);
    std::int64_t gy = lightgunAxisValue(y, maxY);
    // The flip comes before the offsets, so yOffset acts on the flipped value. With an xOffset of
    // 56, 256 becomes 312, and anything above 455 stops at 511.
    if (lightgunCalibration_.invertY) gy = 511 - gy;
    gx = std::clamp<std::int64_t>(gx + lightgunCalibration_.xOffset, 0, 511);
    gy = std::clamp<std::int64_t>(gy + lightgunCalibration_.yOffset, 0, 511);
    // A tap aims while held and fires when lifted.
    const bool trigger = !isPressed && isLightgunTouchActive_;
    backend_.setLightgun(gx, gy, isPressed, trigger);
    // Stored last, since the trigger needs the state from the previous call; a second release in a
    // row therefore does not fire.
    isLightgunTouchActive_ = isPressed;
}

std::shared_ptr<Bytes> MAMECore::freePicture() {
    for (auto& picture : pictures_) {
        // Only this core hands out references, so one seen alone here stays ours.
        if (picture && picture.use_count() == 1) {
            // Pairs with the release of the last other holder's reference: its reads come before our writes.
            std::atomic_thread_fence(std::memory_order_acquire);
            return picture;
        }
    }
    // Until three pictures exist, a new one joins the pool. When all three are still held
    // elsewhere, the caller gets a buffer outside the pool, freed with its last holder.
    for (auto& picture : pictures_) {
        if (!picture) return picture = std::make_shared<Bytes>();
    }
    return std::make_shared<Bytes>();
}

EmulatorFrame MAMECore::stepFrame() {
    backend_.stepFrame(step_);
    if (step_.statusCode != 0) throw NESCoreError::unsupportedFormat(step_.report);
    std::size_t width = std::size_t(std::max<std::int64_t>(step_.width, 1));
    std::size_t height = std::size_t(std::max<std::int64_t>(step_.height, 1));
    const std::size_t bytes = width * height * 4;
    // The frame and the rotation count on exactly width x height x 4 bytes, so a buffer of any
    // other size is replaced by zeros.
    if (step_.rgba.size() != bytes) step_.rgba.assign(bytes, 0);

    unsigned turns = 0; // quarter turns counter-clockwise
    // The enum names clockwise turns while the rotation counts counter-clockwise, so 90 degrees
    // clockwise becomes three turns.
    switch (videoRotation_) {
    case VideoRotation::none: break;
    case VideoRotation::clockwise: turns = 3; break;
    case VideoRotation::upsideDown: turns = 2; break;
    case VideoRotation::counterclockwise: turns = 1; break;
    }
    std::shared_ptr<Bytes> picture = freePicture();
    if (turns) {
        rotate_rgba_frame(step_.rgba, width, height, turns, *picture);
        if (turns % 2) std::swap(width, height);
    } else {
        picture->swap(step_.rgba); // the host's buffer goes out; the old picture's is filled next step
    }
    EmulatorFrame frame(int(width), int(height), std::shared_ptr<const Bytes>(std::move(picture)));
    // The sound arrives as raw bytes; memcpy avoids misaligned float reads, and the division drops
    // an incomplete float at the end.
    std::vector<float> samples(step_.audioSamples.size() / sizeof(float));
    if (!samples.empty()) std::memcpy(samples.data(), step_.audioSamples.data(), samples.size() * sizeof(float));
    frame.setAudioSamples(std::move(samples), 2);
    if (!step_.report.empty() && step_.report != "MAME primglex frame copied.") frame.diagnosticText = step_.report;
    const bool sideways = videoRotation_ == VideoRotation::clockwise || videoRotation_ == VideoRotation::counterclockwise;
    frame.displayAspectRatio = sideways ? 3.0 / 4.0 : 4.0 / 3.0;
    return frame;
}

} // namespace vestari
