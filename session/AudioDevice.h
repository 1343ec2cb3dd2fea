#pragma once
#include <string>

namespace vestari {

// An output device pulled by a callback on its own audio thread. The audio output talks only to this, so
// tests can hand it a device that fails or succeeds on cue. Main thread only.
class AudioDevice {
public:
    // Called on the audio thread with the device's stream of frames × channels floats.
    using RenderFunction = void (*)(void* context, float* stream, int frames);

    virtual ~AudioDevice() = default;

    // Opens the device paused. On failure returns false with the reason and leaves nothing open.
    virtual bool open(int sampleRate, int channelCount, int bufferFrames, RenderFunction render, void* context,
                      std::string& error) = 0;
    // Stops the callbacks (returns after the last one ended) and releases the device.
    virtual void close() = 0;
    virtual void resume() = 0;
    virtual void pause() = 0;

    virtual bool isOpen() const = 0;
    virtual bool isPlaying() const = 0;
    // The driver in use; empty while closed.
    virtual std::string driverName() const = 0;
};

} // namespace vestari
