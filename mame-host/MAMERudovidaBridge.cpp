/*
 * Turns C++ calls into calls on the process-wide vsmame C functions and converts the values on the
 * way: short names to lower case, 64-bit numbers into the range of int, character buffers and raw
 * samples into strings and vectors. A load gives back a status with its report text. A step sizes
 * the picture buffer first, runs the machine layer once, then drains the audio into the same
 * frame.
 */
#include "mame-host/MAMERudovidaBridge.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "mame-host/MAMERudovidaCore.h"
#include "mame-host/mame_rudovida_embed_probe.h"

namespace vestari::mame {

namespace {
constexpr std::size_t kReportBytes = 2048;
constexpr std::size_t kFrameBytes = 640 * 480 * 4;

// Changes ASCII letters only, so the result does not depend on the locale: "PacMan" becomes
// "pacman".
std::string lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Reads the first byte unchecked, so the buffer must not be empty; the text ends at the first NUL.
std::string reportText(const std::vector<char>& buffer) { return buffer[0] ? std::string(buffer.data()) : std::string(); }

// Saturates instead of wrapping: 3000000000 becomes 2147483647, where a plain cast would turn
// negative.
int clampInt(std::int64_t v) {
    return int(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

using Load = int (*)(const char*, const char*, char*, std::size_t);
// Both loaders share this signature. The buffer starts zeroed, so a loader that writes no report
// yields an empty string.
MAMERudovidaLoadResult runLoad(Load load, const std::string& path, const std::string& folder) {
    std::vector<char> report(kReportBytes, '\0');
    const int status = load(path.c_str(), folder.c_str(), report.data(), report.size());
    return {status, reportText(report)};
}
} // namespace

bool MAMERudovidaBridge::supportsROMShortName(const std::string& name) {
    if (name.empty()) return false;
    return vsmame_has_driver(lowered(name).c_str());
}

std::int64_t MAMERudovidaBridge::rotationDegreesForROMShortName(const std::string& name) {
    if (name.empty()) return 0;
    return vsmame_driver_rotation_degrees(lowered(name).c_str());
}

MAMERudovidaLoadResult MAMERudovidaBridge::loadROMAtPath(const std::string& path, const std::string& biosDirectory) {
    return runLoad(vsmame_load_rom, path, biosDirectory);
}

MAMERudovidaLoadResult MAMERudovidaBridge::loadModel2ROMAtPath(const std::string& path,
                                                             const std::string& biosDirectory) {
    return runLoad(vsmame_load_model2_rom, path, biosDirectory);
}

void MAMERudovidaBridge::reset() { vsmame_reset(); }
void MAMERudovidaBridge::setInputMask(std::uint32_t mask) { vsmame_set_input_mask(mask); }
// The player is tested at 64 bits, before narrowing: 4294967296 would otherwise turn into player
// 0. Players 4 and up are ignored.
void MAMERudovidaBridge::setInputMask(std::uint32_t mask, std::uint64_t player) {
    if (player < 4) vsmame_set_input_mask_for_player(mask, std::uint32_t(player));
}
void MAMERudovidaBridge::setLightgun(std::int64_t x, std::int64_t y, bool sensorActive, bool trigger) {
    vsmame_set_lightgun(clampInt(x), clampInt(y), sensorActive, trigger);
}
void MAMERudovidaBridge::setAnalog(std::int64_t steer, std::int64_t throttle, std::int64_t brake, std::int64_t rightX,
                                   std::int64_t rightY) {
    vsmame_set_analog_input(clampInt(steer), clampInt(throttle), clampInt(brake), clampInt(rightX), clampInt(rightY));
}

MAMERudovidaFrame MAMERudovidaBridge::stepFrame() {
    MAMERudovidaFrame frame;
    stepFrame(frame);
    return frame;
}

void MAMERudovidaBridge::stepFrame(MAMERudovidaFrame& frame) {
    char report[kReportBytes];
    report[0] = '\0';
    int width = 0, height = 0;
    // Room for the newest published picture: a screen larger than 640 x 480 (800 x 600, say) would not fit
    // the layer's 640 x 480 buffer and would be reported as pending on every step.
    int publishedWidth = 0, publishedHeight = 0;
    vestari_mame_rudovida_runtime_frame_size(&publishedWidth, &publishedHeight);
    const std::size_t capacity =
        std::max(kFrameBytes, std::size_t(std::max(publishedWidth, 0)) * std::size_t(std::max(publishedHeight, 0)) * 4);
    frame.rgba.resize(capacity); // a kept frame keeps its capacity: a steady game allocates nothing
    const int status = vsmame_step_frame(frame.rgba.data(), frame.rgba.size(), &width, &height, report, sizeof report);
    if (status == 0) {
        // A pending step reports the black 640 x 480 picture the layer cleared at the buffer's start.
        const std::size_t bytes = std::size_t(std::max(width, 1)) * std::size_t(std::max(height, 1)) * 4;
        // The size reported by the step trims the buffer, so 320 x 240 leaves 307200 bytes.
        // Shrinking a vector keeps its capacity for the next step.
        if (bytes <= frame.rgba.size()) frame.rgba.resize(bytes);
    } else {
        // A failed step leaves the cleared 640 x 480 picture at the start of the buffer, so
        // exactly those bytes are kept.
        frame.rgba.resize(kFrameBytes);
    }
    float samples[8192];
    // The count is in floats, not bytes or stereo pairs: a full buffer is 8192 floats, or 32768
    // bytes.
    const std::size_t count = vsmame_copy_audio(samples, 8192);
    frame.audioSamples.resize(count * sizeof(float));
    if (count) std::memcpy(frame.audioSamples.data(), samples, count * sizeof(float));
    frame.width = width;
    frame.height = height;
    frame.report.assign(report[0] ? report : "");
    frame.statusCode = status;
}

void MAMERudovidaBridge::resetRuntimeAudio() { vsmame_reset_audio(); }
void MAMERudovidaBridge::shutdown() { vsmame_shutdown(); }

} // namespace vestari::mame
