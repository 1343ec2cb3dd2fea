/*
 * Plays the machine's sound through one SDL device, with a byte ring between two threads. Output,
 * on the caller's thread, mixes and converts samples and pushes them in with Queue; Fill, on SDL's
 * audio thread, takes them out, pads with silence and asks for more through the callback when the
 * ring runs low. Ring positions are changed under mutex_, and Queue, Queued and Capture expect
 * their caller to hold it. Sound flows after Open succeeds and until Close. Free functions and C
 * entry points reach the one object through Model3Audio::instance().
 */
#include "ringhost/model3_stubs.h"

#include <algorithm>
#include <cstring>

#include "ringhost/LinkLog.h"

namespace vestari {

namespace {

constexpr std::size_t kChunkBytes = 8192;

// Holds an SDL mutex for a scope, so early returns unlock it too. Copying is deleted because a
// copy would unlock a second time.
class MutexLock {
public:
    explicit MutexLock(SDL_mutex* mutex) : mutex_(mutex) { SDL_LockMutex(mutex_); }
    ~MutexLock() { SDL_UnlockMutex(mutex_); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    SDL_mutex* mutex_;
};

// SDL keeps the bit size inside the format value: AUDIO_S16SYS gives 16 / 8 = 2 bytes.
unsigned bytes_per_sample(SDL_AudioFormat format) { return SDL_AUDIO_BITSIZE(format) / 8; }

} // namespace

Model3Audio& Model3Audio::instance() {
    static Model3Audio audio;
    return audio;
}

// The mutex lives as long as the output: callers that capture or ask for the fill may come from
// other threads at any time, also while the output closes or before it opened.
Model3Audio::Model3Audio() : mutex_(SDL_CreateMutex()) {}

bool Model3Audio::Open(const SDL_AudioSpec& wanted) {
    // A second Open keeps the running device and ignores the new spec.
    if (device_ != 0) {
        return true;
    }
    if (mutex_ == nullptr) {
        SDL_LogError(SDL_LOG_CATEGORY_AUDIO, "SDL_CreateMutex failed: %s", SDL_GetError());
        return false;
    }
    // Works on a copy because the callback and its userdata are replaced here, whatever the caller
    // put in them.
    SDL_AudioSpec want = wanted;
    want.callback = &Model3Audio::DeviceCallback;
    want.userdata = this;
    SDL_AudioSpec got{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &got,
                                  SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_FORMAT_CHANGE |
                                      SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (device_ == 0) {
        SDL_LogError(SDL_LOG_CATEGORY_AUDIO, "SDL_OpenAudioDevice failed: %s", SDL_GetError());
        return false;
    }
    {
        // The device starts paused, so only other callers' threads can be here meanwhile.
        MutexLock lock(mutex_);
        obtained_ = got;
        sampleRate_ = got.freq;
        bytesPerSecond_ = unsigned(got.freq) * got.channels * bytes_per_sample(got.format);
        // Both levels are at least two device buffers, so large buffers still leave a reserve. At
        // 48 kHz s16 stereo with 512 frames, a second is 192000 bytes and got.size is 2048: the
        // target is max(4096, 11520) = 11520 and the ceiling max(4096, 23040) = 23040.
        targetFill_ = std::max(2 * got.size, bytesPerSecond_ * 60 / 1000);
        ceiling_ = std::max(2 * got.size, bytesPerSecond_ * 120 / 1000);
        // Leaves space for one device buffer above the ceiling, plus one byte that stays unused so
        // that a full ring differs from an empty one: 2048 + 23040 + 1 = 25089 in the example
        // above.
        play_.assign(std::size_t(got.size) + ceiling_ + 1, 0);
        readPos_ = writePos_ = 0;
        // Holds two seconds of stereo samples, counted as int16 values and not bytes, again with
        // one spare slot.
        capture_.assign(std::size_t(got.freq) * 4 + 1, 0);
        captureRead_ = captureWrite_ = 0;
        captureOn_ = false;
    }

    // Multiplies in 64 bits, since bytes * 1000 passes the 32-bit range above about 4.29 million
    // bytes. 11520 bytes at 192000 per second give 60 ms.
    const auto ms = [&](unsigned bytes) { return bytesPerSecond_ == 0 ? 0u : unsigned(std::uint64_t(bytes) * 1000 / bytesPerSecond_); };
    InfoLog("Model3 audio: device=%d Hz/%u ch/%u frames, target=%u ms, ceiling=%u ms", got.freq, unsigned(got.channels),
            unsigned(got.samples), ms(targetFill_), ms(ceiling_));

    // Input is 44.1 kHz s16 stereo; the stream converts it to whatever rate, format and channel
    // count the device granted.
    stream_ = SDL_NewAudioStream(AUDIO_S16SYS, 2, 44100, got.format, got.channels, got.freq);
    if (stream_ == nullptr) {
        SDL_LogError(SDL_LOG_CATEGORY_AUDIO, "SDL_NewAudioStream failed: %s", SDL_GetError());
        SDL_CloseAudioDevice(device_);
        device_ = 0;
        MutexLock lock(mutex_);
        std::vector<Uint8>().swap(play_);
        std::vector<std::int16_t>().swap(capture_);
        sampleRate_ = 0;
        return false;
    }
    // Playback starts last, once the rings and the stream are ready for the callback.
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void Model3Audio::Close() {
    // The audio thread may be in the callback: stop it before freeing what it reads.
    if (device_ != 0) {
        SDL_CloseAudioDevice(device_);
        device_ = 0;
    }
    if (stream_ != nullptr) {
        SDL_FreeAudioStream(stream_);
        stream_ = nullptr;
    }
    if (mutex_ == nullptr) {
        return;
    }
    MutexLock lock(mutex_);
    // Swapping with an empty vector releases the memory, which clear() need not do. The empty
    // vectors also mark the closed state: Queued and CopyCapture then report nothing.
    std::vector<Uint8>().swap(play_);
    std::vector<std::int16_t>().swap(capture_);
    readPos_ = writePos_ = 0;
    captureRead_ = captureWrite_ = 0;
    captureOn_ = false;
    bytesPerSecond_ = targetFill_ = ceiling_ = 0;
    obtained_ = SDL_AudioSpec{};
    sampleRate_ = 0;
}

// Adding the size before subtracting keeps the unsigned result right after a wrap: size 25089,
// write 10 and read 25000 give 99. Equal positions mean empty, so at most size - 1 bytes can be
// queued.
std::size_t Model3Audio::Queued() const {
    return play_.empty() ? 0 : (writePos_ + play_.size() - readPos_) % play_.size();
}

// Appends bytes and gives up the oldest sound when there is too much, so delay stays bounded
// instead of growing. Needs an allocated ring and a length of at most size - 1.
void Model3Audio::Queue(const Uint8* bytes, std::size_t length) {
    const std::size_t size = play_.size();
    const std::size_t queued = Queued();
    const std::size_t room = size - 1 - queued;
    // Makes space before copying, because the write position must not catch up with the read
    // position: the ring would then look empty.
    if (length > room) {
        readPos_ = (readPos_ + std::min(length - room, queued)) % size;
    }
    // Splits the copy at the end of the ring: with size 25089, write position 25000 and length
    // 200, 89 bytes go to the end and 111 to the start, and the new position is 111.
    const std::size_t first = std::min(length, size - writePos_);
    std::memcpy(&play_[writePos_], bytes, first);
    std::memcpy(&play_[0], bytes + first, length - first);
    writePos_ = (writePos_ + length) % size;
    const std::size_t nowQueued = Queued();
    if (nowQueued > ceiling_) {
        const std::size_t frame = std::size_t(obtained_.channels) * bytes_per_sample(obtained_.format);
        // Rounds down to whole frames so that this trim does not swap channels or split a sample.
        // With 4-byte frames, 10 bytes over the ceiling drop 8.
        const std::size_t excess = (nowQueued - ceiling_) / frame * frame;
        readPos_ = (readPos_ + excess) % size;
    }
}

// Returns true when the ring has reached its target fill, and also when sound is disabled or
// closed, where the samples are discarded.
bool Model3Audio::Output(unsigned count, const std::int16_t* leftFront, const std::int16_t* rightFront,
                         const std::int16_t* leftRear, const std::int16_t* rightRear, bool flipStereo) {
    ++outputCalls_;
    if (!enabled_ || device_ == 0) {
        return true;
    }
    // Kept per thread so that its storage is reused from call to call.
    thread_local std::vector<std::int16_t> stereo;
    stereo.resize(std::size_t(count) * 2);
    // A null channel counts as silence but still takes part in the average, so a front sample of
    // 1000 without a rear buffer becomes 500.
    const auto at = [](const std::int16_t* buffer, unsigned i) { return buffer ? int(buffer[i]) : 0; };
    for (unsigned i = 0; i < count; ++i) {
        // The sum is made in int, where two int16 values cannot overflow; halving brings it back
        // into range: (30000 + 20000) / 2 = 25000.
        const auto left = std::int16_t((at(leftFront, i) + at(leftRear, i)) / 2);
        const auto right = std::int16_t((at(rightFront, i) + at(rightRear, i)) / 2);
        stereo[2 * i] = flipStereo ? right : left;
        stereo[2 * i + 1] = flipStereo ? left : right;
    }
    SDL_AudioStreamPut(stream_, stereo.data(), int(stereo.size() * sizeof(std::int16_t)));
    // A chunk never exceeds what the ring can hold, whatever format the device was granted.
    Uint8 chunk[kChunkBytes];
    const std::size_t chunkBytes = std::min(kChunkBytes, play_.size() - 1);
    for (;;) {
        const int got = SDL_AudioStreamGet(stream_, chunk, int(chunkBytes));
        if (got <= 0) {
            break;
        }
        // Locks for one chunk at a time, outside the conversion, so the audio thread can get in
        // between chunks.
        MutexLock lock(mutex_);
        Queue(chunk, std::size_t(got));
    }
    MutexLock lock(mutex_);
    return targetFill_ == 0 || Queued() >= targetFill_;
}

void Model3Audio::DeviceCallback(void* self, Uint8* stream, int len) {
    static_cast<Model3Audio*>(self)->Fill(stream, len);
}

void Model3Audio::Fill(Uint8* stream, int len) {
    ++callbacks_;
    // A negative length becomes zero before it turns into an unsigned size.
    const std::size_t wanted = std::size_t(std::max(len, 0));
    if (!enabled_ || play_.empty()) {
        std::memset(stream, 0, wanted);
        return;
    }
    std::size_t copied = 0;
    std::size_t left = 0;
    {
        MutexLock lock(mutex_);
        const std::size_t size = play_.size();
        copied = std::min(wanted, Queued());
        const std::size_t first = std::min(copied, size - readPos_);
        std::memcpy(stream, &play_[readPos_], first);
        std::memcpy(stream + first, &play_[0], copied - first);
        readPos_ = (readPos_ + copied) % size;
        // The capture ring holds interleaved s16 stereo, so other device formats are not captured.
        // It reads the output buffer, where the sound is contiguous even if the play ring wrapped,
        // and leaves out the silence added below.
        if (captureOn_ && obtained_.format == AUDIO_S16SYS && obtained_.channels == 2 && copied >= 2) {
            Capture(stream, copied);
        }
        left = Queued();
    }
    // On an underrun the rest of the buffer must be cleared, as SDL plays all of it.
    std::memset(stream + copied, 0, wanted - copied);
    const AudioCallbackFn callback = callback_;
    void* data = callbackData_;
    // Asks for more below half the target, 5760 of 11520 bytes. The lock is already released, so
    // other threads can queue sound while the callback runs.
    if (callback != nullptr && data != nullptr && targetFill_ > 0 && left < targetFill_ / 2) {
        callback(data);
    }
}

void Model3Audio::Capture(const Uint8* bytes, std::size_t length) {
    const std::size_t capacity = capture_.size();
    std::size_t samples = length / 2;
    const Uint8* from = bytes;
    // A block larger than the ring keeps its newest samples.
    if (samples > capacity - 1) {
        from += (samples - (capacity - 1)) * 2;
        samples = capacity - 1;
    }
    const std::size_t used = (captureWrite_ + capacity - captureRead_) % capacity;
    const std::size_t room = capacity - 1 - used;
    // Overwrites the oldest samples when the reader falls behind: with room for 200 and 1024
    // arriving, the read position skips 824.
    if (samples > room) {
        captureRead_ = (captureRead_ + samples - room) % capacity;
    }
    for (std::size_t i = 0; i < samples; ++i) {
        std::int16_t sample;
        // Copies through memcpy because a byte pointer need not be aligned for int16.
        std::memcpy(&sample, from + 2 * i, 2);
        capture_[captureWrite_] = sample;
        captureWrite_ = (captureWrite_ + 1) % capacity;
    }
}

void Model3Audio::SetCallback(AudioCallbackFn callback, void* data) {
    // The data is stored before the function and Fill loads them in the opposite order, so once it
    // sees a newly set function it also sees its data.
    callbackData_ = data;
    callback_ = callback;
}

void Model3Audio::SetPaused(bool paused) {
    // The flag also makes Output discard samples, so no old sound piles up during a pause.
    enabled_ = !paused;
    if (device_ != 0) {
        SDL_PauseAudioDevice(device_, paused ? 1 : 0);
    }
}

unsigned Model3Audio::BufferedBytes() {
    if (mutex_ == nullptr) {
        return 0;
    }
    MutexLock lock(mutex_);
    return unsigned(Queued());
}

void Model3Audio::SetCaptureEnabled(bool enabled) {
    if (mutex_ == nullptr) {
        return;
    }
    MutexLock lock(mutex_);
    // Both switching on and switching off empty the ring, so a new capture starts with fresh
    // sound.
    captureRead_ = captureWrite_ = 0;
    captureOn_ = enabled;
}

// Removes what it copies and returns frames, not samples. The destination needs space for two
// samples per frame; with 600 samples waiting, a request for 1024 frames returns 300.
unsigned Model3Audio::CopyCapture(std::int16_t* destination, unsigned frames) {
    // The output may be closed: then there is nothing to copy.
    if (destination == nullptr || frames == 0 || mutex_ == nullptr) {
        return 0;
    }
    MutexLock lock(mutex_);
    const std::size_t capacity = capture_.size();
    if (capacity == 0) {
        return 0;
    }
    const std::size_t available = (captureWrite_ + capacity - captureRead_) % capacity;
    const std::size_t samples = std::min(available, std::size_t(frames) * 2);
    for (std::size_t i = 0; i < samples; ++i) {
        destination[i] = capture_[captureRead_];
        captureRead_ = (captureRead_ + 1) % capacity;
    }
    return unsigned(samples / 2);
}

void SetAudioCallback(AudioCallbackFn callback, void* data) { Model3Audio::instance().SetCallback(callback, data); }
void SetAudioEnabled(bool enabled) { Model3Audio::instance().SetEnabled(enabled); }
void SetAudioType(int) {}

// The configuration is not read. A buffer of 512 frames at 48 kHz lasts about 10.7 ms.
bool OpenAudio(const ConfigTree&) {
    SDL_AudioSpec wanted{};
    wanted.freq = 48000;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = 512;
    return Model3Audio::instance().Open(wanted);
}

bool OutputAudio(unsigned count, const std::int16_t* leftFront, const std::int16_t* rightFront,
                 const std::int16_t* leftRear, const std::int16_t* rightRear, bool flipStereo) {
    return Model3Audio::instance().Output(count, leftFront, rightFront, leftRear, rightRear, flipStereo);
}

void CloseAudio() { Model3Audio::instance().Close(); }
bool BeginFrameVideo() { return true; }
void EndFrameVideo() {}

} // namespace vestari

using vestari::Model3Audio;

extern "C" {

int model3_stub_audio_device_status() {
    const SDL_AudioDeviceID device = Model3Audio::instance().Device();
    // Zero stands for no device as well as for SDL_AUDIO_STOPPED.
    return device == 0 ? 0 : int(SDL_GetAudioDeviceStatus(device));
}
unsigned model3_stub_audio_callback_count() { return Model3Audio::instance().CallbackCount(); }
unsigned model3_stub_audio_output_call_count() { return Model3Audio::instance().OutputCallCount(); }
unsigned model3_stub_audio_buffered_bytes() { return Model3Audio::instance().BufferedBytes(); }
void model3_stub_set_audio_paused(int paused) { Model3Audio::instance().SetPaused(paused != 0); }
void model3_stub_set_audio_capture_enabled(int enabled) { Model3Audio::instance().SetCaptureEnabled(enabled != 0); }
unsigned model3_stub_copy_capture_audio(std::int16_t* destination, unsigned frames) {
    return Model3Audio::instance().CopyCapture(destination, frames);
}
unsigned model3_stub_capture_audio_sample_rate() {
    const int rate = Model3Audio::instance().SampleRate();
    // While closed, reports the rate that OpenAudio asks for, so callers do not get zero.
    return rate > 0 ? unsigned(rate) : 48000u;
}
}
