/*
 * Plays sound through SDL by letting SDL's audio thread pull samples from the caller's render
 * function. open starts the audio subsystem and the device, which SDL leaves paused until resume;
 * trampoline then turns each SDL callback into a render call. close undoes both steps and may be
 * called repeatedly.
 */
#include "session/SDLAudioDevice.h"

#include <SDL.h>

namespace vestari {

SDLAudioDevice::~SDLAudioDevice() { close(); }

bool SDLAudioDevice::open(int sampleRate, int channelCount, int bufferFrames, RenderFunction render, void* context,
                          std::string& error) {
    // Opening again replaces the old device, so its callback has ended before render_ and context_
    // change.
    close();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1"); // the signals stay the process's own
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = SDL_GetError();
        return false;
    }
    subsystemStarted_ = true;
    // Only mono and stereo exist here: 0 becomes 1, and 6 becomes 2.
    channelCount_ = channelCount < 2 ? 1 : 2;
    render_ = render;
    context_ = context;

    SDL_AudioSpec desired{};
    desired.freq = sampleRate;
    desired.format = AUDIO_F32SYS;
    desired.channels = static_cast<Uint8>(channelCount_);
    desired.samples = static_cast<Uint16>(bufferFrames);
    desired.callback = &SDLAudioDevice::trampoline;
    desired.userdata = this;
    SDL_AudioSpec obtained{};
    // No changes allowed: SDL converts to whatever the hardware wants, so the callback always sees our format.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, 0);
    if (device == 0) {
        error = SDL_GetError();
        // Balances the successful SDL_InitSubSystem above, as SDL counts its users.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        subsystemStarted_ = false;
        return false;
    }
    device_ = device;
    bufferFrames_ = obtained.samples;
    return true;
}

void SDLAudioDevice::close() {
    // The device goes first: SDL_CloseAudioDevice returns once the callback no longer runs, so the
    // context may be freed after close.
    if (device_ != 0) {
        SDL_CloseAudioDevice(device_);
        device_ = 0;
    }
    if (subsystemStarted_) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        subsystemStarted_ = false;
    }
    bufferFrames_ = 0;
}

void SDLAudioDevice::resume() {
    if (device_ != 0) SDL_PauseAudioDevice(device_, 0);
}

void SDLAudioDevice::pause() {
    if (device_ != 0) SDL_PauseAudioDevice(device_, 1);
}

bool SDLAudioDevice::isPlaying() const {
    return device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING;
}

std::string SDLAudioDevice::driverName() const {
    if (device_ == 0) return {};
    const char* name = SDL_GetCurrentAudioDriver();
    return name ? name : "";
}

void SDLAudioDevice::trampoline(void* userdata, std::uint8_t* stream, int length) {
    auto* self = static_cast<SDLAudioDevice*>(userdata);
    // SDL gives the length in bytes: 4096 bytes of stereo floats are 4096 / 8 = 512 frames.
    const int frames = length / static_cast<int>(sizeof(float) * static_cast<unsigned>(self->channelCount_));
    self->render_(self->context_, reinterpret_cast<float*>(stream), frames);
}

} // namespace vestari
