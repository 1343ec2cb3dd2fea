#pragma once
// What the worker's machine hands over: the newest frame, its sound and its text output, and the
// OSD object through which the machine reaches them.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "mame-host/MAMEMachine.h"

namespace vestari::mame {

class vestari_frame_capture {
public:
    bool update_screen(const MAMEScreen& screen);
    void update(MAMERenderTarget& target);
    void publish_staging_rgba(int width, int height);
    // Waits up to timeoutMs for a frame not copied yet; false when none came or it does not fit.
    bool copy_frame(std::uint8_t* destination, std::size_t capacity, int* width, int* height, int timeoutMs);
    // Size of the newest published frame, consumed or not.
    std::pair<int, int> published_size();

private:
    std::mutex mutex_;
    std::condition_variable published_cv_;
    std::vector<std::uint8_t> published_;
    std::vector<std::uint8_t> staging_;
    std::vector<std::uint32_t> render_;
    int width_ = 0;
    int height_ = 0;
    std::uint64_t published_sequence_ = 0;
    std::uint64_t consumed_sequence_ = 0;
};

// steady_clock nanoseconds of the latest publish by any frame capture (for the step benchmark).
std::int64_t mame_last_publish_steady_ns();

class vestari_audio_capture {
public:
    static constexpr std::size_t kRingSize = 96000;
    vestari_audio_capture() : ring_(kRingSize, 0.0f) {}
    void push_interleaved_stereo_i16(const std::int16_t* samples, int frames);
    std::size_t copy_low_latency(float* destination, std::size_t capacity, std::size_t keep);
    void reset();
    std::size_t queued();

private:
    void push_locked(float x);
    std::mutex mutex_;
    std::vector<float> ring_;
    std::size_t read_ = 0, write_ = 0, count_ = 0;
    int trim_log_budget_ = 0;
};

// Keeps the last 4,096 characters of MAME's error, warning and info text.
class vestari_output_capture final : public MAMEOutputHandler {
public:
    static constexpr std::size_t kRetained = 4096;
    vestari_output_capture(std::mutex& mutex, std::string& text) : mutex_(mutex), text_(text) {}
    void output(MAMEOutputChannel channel, const std::string& text) override;

private:
    std::mutex& mutex_;
    std::string& text_;
};

struct MAMESoundNode {
    std::string name, displayName;
    std::uint32_t id = 0, rateDefault = 0, rateMinimum = 0, rateMaximum = 0;
    std::vector<std::string> portNames;
    std::vector<int> portPositions; // MAME's channel positions: front-left -1, front-right 1
    int sinks = 0, sources = 0;
};
struct MAMESoundInfo {
    std::uint32_t generation = 0, defaultSink = 0, defaultSource = 0;
    std::vector<MAMESoundNode> nodes;
};

// What a machine calls of its OSD. The null OSD answers everything a host without UI needs.
class MAMEHostOSD {
public:
    explicit MAMEHostOSD(vestari_audio_capture* audio) : audio_(audio) {}
    virtual ~MAMEHostOSD() = default;
    virtual void init(MAMERunningMachine&) {}
    virtual void update(bool /*skipRedraw*/) {}
    virtual void input_update(bool /*relativeReset*/) {}
    virtual void check_osd_inputs() {}
    bool no_sound() const { return false; }
    std::uint32_t sound_get_generation() const { return 1; }
    MAMESoundInfo sound_get_information() const;
    std::uint32_t sound_stream_sink_open(std::uint32_t node, const std::string& name, std::uint32_t rate);
    std::uint32_t sound_stream_source_open(std::uint32_t, const std::string&, std::uint32_t) { return 0; }
    void sound_stream_close(std::uint32_t id);
    void sound_stream_sink_update(std::uint32_t id, const std::int16_t* samples, int frames);

private:
    vestari_audio_capture* audio_;
    std::mutex stream_mutex_;
    std::uint32_t next_stream_id_ = 1;
    std::uint32_t primary_stream_id_ = 0;
    int sink_open_messages_ = 0;
    int ignored_update_messages_ = 0;
};
using vestari_null_osd = MAMEHostOSD;

class vestari_capture_osd final : public vestari_null_osd {
public:
    vestari_capture_osd(vestari_frame_capture& frames, vestari_audio_capture& audio, std::string driverName)
        : vestari_null_osd(&audio), frames_(frames), driver_(std::move(driverName)) {}
    void init(MAMERunningMachine& machine) override;
    void update(bool skipRedraw) override;
    void input_update(bool) override;
    void check_osd_inputs() override;

private:
    void applyInput();
    vestari_frame_capture& frames_;
    std::string driver_;
    MAMERenderTarget* target_ = nullptr;
    MAMERunningMachine* machine_ = nullptr;
    MAMEScreen* screen_ = nullptr;
    std::uint64_t last_frame_number_ = 0;
};

} // namespace vestari::mame
