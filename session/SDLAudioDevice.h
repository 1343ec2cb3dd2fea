#pragma once
#include <cstdint>
#include <string>

#include "session/AudioDevice.h"

namespace vestari {

// The default SDL2 output device, 32-bit float, interleaved, pulled by a callback on SDL's audio thread.
// Main thread only. The driver comes from SDL's own rules (SDL_AUDIODRIVER, e.g. "dummy" or "disk").
class SDLAudioDevice final : public AudioDevice {
public:
    SDLAudioDevice() = default;
    ~SDLAudioDevice() override;
    SDLAudioDevice(const SDLAudioDevice&) = delete;
    SDLAudioDevice& operator=(const SDLAudioDevice&) = delete;

    // On failure the error is SDL's reason.
    bool open(int sampleRate, int channelCount, int bufferFrames, RenderFunction render, void* context,
              std::string& error) override;
    void close() override;
    void resume() override;
    void pause() override;

    bool isOpen() const override { return device_ != 0; }
    bool isPlaying() const override;
    // The callback size the driver granted; 0 while closed.
    int bufferFrames() const { return bufferFrames_; }
    // The driver SDL chose; empty while closed.
    std::string driverName() const override;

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
