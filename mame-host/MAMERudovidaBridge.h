#pragma once
// The object face of the MAME host: the adapter's one way to load, feed, step and stop the machine.
#include <cstdint>
#include <string>
#include <vector>

namespace vestari::mame {

struct MAMERudovidaLoadResult {
    std::int64_t statusCode = 0;
    std::string report;
};

struct MAMERudovidaFrame {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<std::uint8_t> rgba;
    std::vector<std::uint8_t> audioSamples; // 32-bit floats, interleaved stereo
    std::string report;
    std::int64_t statusCode = 0;
};

// No state of its own: every instance reaches the process-wide layer.
class MAMERudovidaBridge {
public:
    static bool supportsROMShortName(const std::string& name);
    static std::int64_t rotationDegreesForROMShortName(const std::string& name);

    std::int64_t videoWidth() const { return 640; }
    std::int64_t videoHeight() const { return 480; }
    double sampleRate() const { return 48000.0; }

    MAMERudovidaLoadResult loadROMAtPath(const std::string& path, const std::string& biosDirectory);
    MAMERudovidaLoadResult loadModel2ROMAtPath(const std::string& path, const std::string& biosDirectory);
    void reset();
    void setInputMask(std::uint32_t mask);
    void setInputMask(std::uint32_t mask, std::uint64_t player);
    void setLightgun(std::int64_t x, std::int64_t y, bool sensorActive, bool trigger);
    void setAnalog(std::int64_t steer, std::int64_t throttle, std::int64_t brake, std::int64_t rightX,
                   std::int64_t rightY);
    MAMERudovidaFrame stepFrame();
    // The same step into a frame kept by the caller: its buffers keep their capacity from step to
    // step, so a steady game allocates nothing.
    void stepFrame(MAMERudovidaFrame& frame);
    void resetRuntimeAudio();
    void shutdown();
};

} // namespace vestari::mame
