#pragma once
#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "ringhost/ConfigTree.h"

namespace vestari {

using AudioCallbackFn = void (*)(void* data);

// The machine's sound on one SDL audio device: OutputAudio mixes the four channels to stereo,
// converts them to the device's format and queues them in a byte ring that SDL's audio thread
// drains; a second ring keeps what was played for callers that capture the process's sound.
class Model3Audio {
public:
    static Model3Audio& instance();
    Model3Audio();

    // Opens SDL's default output asking for `wanted` (the machine asks 48 kHz s16 stereo).
    bool Open(const SDL_AudioSpec& wanted);
    void Close();
    bool Output(unsigned count, const std::int16_t* leftFront, const std::int16_t* rightFront,
                const std::int16_t* leftRear, const std::int16_t* rightRear, bool flipStereo);

    void SetCallback(AudioCallbackFn callback, void* data);
    void SetEnabled(bool enabled) { enabled_ = enabled; }
    void SetPaused(bool paused);
    void SetCaptureEnabled(bool enabled);
    unsigned CopyCapture(std::int16_t* destination, unsigned frames);

    SDL_AudioDeviceID Device() const { return device_; }
    const SDL_AudioSpec& Obtained() const { return obtained_; }
    unsigned BufferedBytes();
    // The open device's rate, 0 while closed; safe from any thread.
    int SampleRate() const { return sampleRate_.load(); }
    unsigned BytesPerSecond() const { return bytesPerSecond_; }
    unsigned TargetFill() const { return targetFill_; }
    unsigned Ceiling() const { return ceiling_; }
    std::size_t PlayRingSize() const { return play_.size(); }
    unsigned CallbackCount() const { return callbacks_; }
    unsigned OutputCallCount() const { return outputCalls_; }

    // SDL's audio callback (SDL's audio thread).
    static void DeviceCallback(void* self, Uint8* stream, int len);

private:
    void Fill(Uint8* stream, int len);
    void Queue(const Uint8* bytes, std::size_t length);
    std::size_t Queued() const;
    void Capture(const Uint8* bytes, std::size_t length);

    SDL_AudioDeviceID device_ = 0;
    SDL_AudioSpec obtained_{};
    SDL_AudioStream* stream_ = nullptr;
    SDL_mutex* mutex_ = nullptr;
    std::vector<Uint8> play_;
    std::size_t readPos_ = 0;
    std::size_t writePos_ = 0;
    unsigned bytesPerSecond_ = 0;
    unsigned targetFill_ = 0;
    unsigned ceiling_ = 0;
    std::vector<std::int16_t> capture_;
    std::size_t captureRead_ = 0;
    std::size_t captureWrite_ = 0;
    bool captureOn_ = false;
    std::atomic<bool> enabled_{true};
    std::atomic<AudioCallbackFn> callback_{nullptr};
    std::atomic<void*> callbackData_{nullptr};
    std::atomic<unsigned> callbacks_{0};
    std::atomic<unsigned> outputCalls_{0};
    std::atomic<int> sampleRate_{0};
};

// The host functions the core calls.
void SetAudioCallback(AudioCallbackFn callback, void* data);
void SetAudioEnabled(bool enabled);
void SetAudioType(int type);
bool OpenAudio(const ConfigTree& config);
bool OutputAudio(unsigned count, const std::int16_t* leftFront, const std::int16_t* rightFront,
                 const std::int16_t* leftRear, const std::int16_t* rightRear, bool flipStereo);
void CloseAudio();
bool BeginFrameVideo();
void EndFrameVideo();

} // namespace vestari

extern "C" {
int model3_stub_audio_device_status();
unsigned model3_stub_audio_callback_count();
unsigned model3_stub_audio_output_call_count();
unsigned model3_stub_audio_buffered_bytes();
void model3_stub_set_audio_paused(int paused);
void model3_stub_set_audio_capture_enabled(int enabled);
unsigned model3_stub_copy_capture_audio(std::int16_t* destination, unsigned frames);
unsigned model3_stub_capture_audio_sample_rate();
}
