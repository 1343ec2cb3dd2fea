#pragma once
#include <cstdint>
#include <string>

namespace vestari {

// The default SDL2 output device, 32-bit float, interleaved, pulled by a callback on SDL's audio thread.
// Main thread only. The driver comes from SDL's own rules (SDL_AUDIODRIVER, e.g. "dummy" or "disk").
class SDLAudioDevice {
public:
    // Called on the audio thread with the device's stream of frames × channels floats.
    using RenderFunction = void (*)(void* context, float* stream, int frames);

    SDLAudioDevice() = default;
    ~SDLAudioDevice();
    SDLAudioDevice(const SDLAudioDevice&) = delete;
    SDLAudioDevice& operator=(const SDLAudioDevice&) = delete;

    // Opens the device paused. On failure returns false with SDL's reason and leaves nothing open.
    bool open(int sampleRate, int channelCount, int bufferFrames, RenderFunction render, void* context,
              std::string& error);
    // Stops the callbacks (returns after the last one ended) and releases the device.
    void close();
    void resume();
    void pause();

    bool isOpen() const { return device_ != 0; }
    bool isPlaying() const;
    // The callback size the driver granted; 0 while closed.
    int bufferFrames() const { return bufferFrames_; }
    // The driver SDL chose; empty while closed.
    std::string driverName() const;

private:
    static void trampoline(void* userdata, std::uint8_t* stream, int length);

    std::uint32_t device_ = 0;
    bool subsystemStarted_ = false;
    int channelCount_ = 1;
    int bufferFrames_ = 0;
    RenderFunction render_ = nullptr;
    void* context_ = nullptr;
};

} // namespace vestari
