/*
 * Collects what a running machine produces, its picture, sound and text, into buffers that another
 * thread can read, and pushes input into the machine on the way. The OSD's update applies the
 * input first, then passes the screen, or a render target when there is no screen, to the frame
 * capture. That converts to RGBA in a staging buffer and swaps it in under a lock, so readers get
 * the newest complete frame. Sound of the primary stream goes into a ring that drops its oldest
 * samples when full.
 */
#include "mame-host/MAMECapture.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "mame-host/MAMEInputMapping.h"

namespace vestari::mame {

// ---- frames -------------------------------------------------------------------------------------

namespace {
// Zero until the first publish. Relaxed order is enough because the value is only a time and no
// other data is read on the strength of it.
std::atomic<std::int64_t> g_last_publish_ns{0};
}

std::int64_t mame_last_publish_steady_ns() { return g_last_publish_ns.load(std::memory_order_relaxed); }

// Returns false and publishes nothing for an invalid format, an empty visible area, an indexed
// bitmap without a palette, or any format other than rgb32 and ind16.
bool vestari_frame_capture::update_screen(const MAMEScreen& screen) {
    const MAMEBitmapFormat format = screen.bitmapFormat();
    if (format == MAMEBitmapFormat::invalid) return false;
    const MAMERect area = screen.visibleArea();
    const int width = area.width(), height = area.height();
    if (width < 1 || height < 1) return false;
    const std::vector<std::uint32_t>* palette = screen.adjustedPalette();
    if (format != MAMEBitmapFormat::rgb32 && !(format == MAMEBitmapFormat::ind16 && palette)) return false;
    // After a publish this buffer is the previously published one, perhaps of another size, so it
    // is sized again for each frame. The loop overwrites every byte.
    staging_.resize(std::size_t(width) * height * 4);
    std::uint8_t* out = staging_.data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint32_t c;
            if (format == MAMEBitmapFormat::rgb32) {
                // The visible area need not begin at the bitmap's corner, hence the offsets; the
                // row comes first.
                c = screen.pixel32(area.top + y, area.left + x);
            } else {
                const std::uint16_t index = screen.pixel16(area.top + y, area.left + x);
                // An index past the end of the palette gives black instead of a read outside the
                // vector.
                c = index < palette->size() ? (*palette)[index] : 0;
            }
            *out++ = std::uint8_t(c >> 16);
            *out++ = std::uint8_t(c >> 8);
            *out++ = std::uint8_t(c);
            *out++ = 255;
        }
    publish_staging_rgba(width, height);
    return true;
}

void vestari_frame_capture::update(MAMERenderTarget& target) {
    constexpr int w = 640, h = 480;
    // Clearing to zero first keeps parts the target does not draw black, rather than showing the
    // last picture.
    render_.assign(std::size_t(w) * h, 0);
    staging_.resize(std::size_t(w) * h * 4);
    target.drawRGB32(render_.data(), w, h, w);
    std::uint8_t* out = staging_.data();
    for (std::uint32_t c : render_) {
        *out++ = std::uint8_t(c >> 16);
        *out++ = std::uint8_t(c >> 8);
        *out++ = std::uint8_t(c);
        *out++ = 255;
    }
    publish_staging_rgba(w, h);
}

// Expects staging_ to hold exactly width * height * 4 bytes, since copy_frame works out its copy
// length from these two numbers.
void vestari_frame_capture::publish_staging_rgba(int width, int height) {
    {
        std::lock_guard lock(mutex_);
        width_ = width;
        height_ = height;
        // The swap costs the same for any frame size, so the lock is held briefly, and the old
        // buffer's memory is reused for the next frame. A frame nobody has copied is simply
        // replaced.
        published_.swap(staging_);
        ++published_sequence_;
    }
    g_last_publish_ns.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count(),
                            std::memory_order_relaxed);
    // Notified after the lock is released, so a woken reader can take the mutex at once.
    published_cv_.notify_all();
}

bool vestari_frame_capture::copy_frame(std::uint8_t* destination, std::size_t capacity, int* width, int* height,
                                       int timeoutMs) {
    std::unique_lock lock(mutex_);
    // A negative timeout counts as zero, which checks once without waiting. The predicate also
    // guards against spurious wake-ups.
    published_cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                           [&] { return consumed_sequence_ < published_sequence_; });
    if (consumed_sequence_ >= published_sequence_) return false;
    const std::size_t bytes = std::size_t(width_) * height_ * 4;
    // A frame that does not fit stays unconsumed and the size outputs stay unwritten, so the
    // caller can ask published_size and try again with a larger buffer.
    if (!destination || capacity < bytes) return false;
    if (width) *width = width_;
    if (height) *height = height_;
    std::memcpy(destination, published_.data(), bytes);
    // Jumps to the newest number: with 3 consumed and 5 published, frame 4 is skipped and the next
    // call waits for 6.
    consumed_sequence_ = published_sequence_;
    return true;
}

std::pair<int, int> vestari_frame_capture::published_size() {
    std::lock_guard lock(mutex_);
    return {width_, height_};
}

// ---- sound --------------------------------------------------------------------------------------

void vestari_audio_capture::push_interleaved_stereo_i16(const std::int16_t* samples, int frames) {
    if (!samples || frames <= 0) return;
    std::lock_guard lock(mutex_);
    // Scales to -1.0 up to just below 1.0: -32768 gives -1.0 and 16384 gives 0.5. One lock covers
    // the whole batch, so a reader never finds half a stereo pair.
    for (std::size_t i = 0; i < std::size_t(frames) * 2; ++i) push_locked(float(samples[i]) / 32768.0f);
}

void vestari_audio_capture::push_locked(float x) {
    // The caller holds mutex_. A full ring gives up its oldest sample; as batches and the ring
    // size are even, read_ is back on a left sample when the batch ends.
    if (count_ == kRingSize) {
        read_ = (read_ + 1) % kRingSize;
        --count_;
    }
    ring_[write_] = x;
    write_ = (write_ + 1) % kRingSize;
    ++count_;
}

// Counts are in samples, two per stereo pair, and a keep of 0 or 1 turns trimming off. With 1000
// queued, keep 401 and capacity 301, 600 are dropped, 300 are copied and 100 remain.
std::size_t vestari_audio_capture::copy_low_latency(float* destination, std::size_t capacity, std::size_t keep) {
    if (!destination || capacity == 0) return 0;
    std::lock_guard lock(mutex_);
    // Clearing the lowest bit rounds down to whole pairs; an odd count would swap left and right
    // from then on.
    const std::size_t want = capacity & ~std::size_t(1);
    const std::size_t limit = keep & ~std::size_t(1);
    if (limit > 0 && count_ > limit) {
        const std::size_t drop = (count_ - limit) & ~std::size_t(1);
        read_ = (read_ + drop) % kRingSize;
        count_ -= drop;
        if (trim_log_budget_ < 8) {
            std::fprintf(stderr, "vestari_mame audio backlog trimmed dropped=%zu kept=%zu\n", drop, count_);
            std::fflush(stderr);
            ++trim_log_budget_;
        }
    }
    const std::size_t n = std::min(want, count_ & ~std::size_t(1));
    for (std::size_t i = 0; i < n; ++i) destination[i] = ring_[(read_ + i) % kRingSize];
    read_ = (read_ + n) % kRingSize;
    count_ -= n;
    return n;
}

void vestari_audio_capture::reset() {
    std::lock_guard lock(mutex_);
    // The old samples stay in ring_ but cannot be reached while count_ is zero.
    read_ = write_ = count_ = 0;
}

std::size_t vestari_audio_capture::queued() {
    std::lock_guard lock(mutex_);
    return count_;
}

// ---- text output --------------------------------------------------------------------------------

void vestari_output_capture::output(MAMEOutputChannel channel, const std::string& text) {
    const char* prefix = channel == MAMEOutputChannel::error     ? "error: "
                         : channel == MAMEOutputChannel::warning ? "warning: "
                         : channel == MAMEOutputChannel::info    ? "info: "
                                                                 : nullptr;
    if (prefix && !text.empty()) {
        std::lock_guard lock(mutex_);
        text_ += prefix;
        text_ += text;
        // Cuts from the front, so the retained text may begin in the middle of a message.
        if (text_.size() > kRetained) text_.erase(0, text_.size() - kRetained);
    }
    // Passed on for every channel, including those not kept here, and after the lock is released.
    chainOutput(channel, text);
}

// ---- the OSD ------------------------------------------------------------------------------------

MAMESoundInfo MAMEHostOSD::sound_get_information() const {
    MAMESoundInfo info;
    info.generation = 1;
    // Must equal the node's id below. The source stays 0 because the node has no sources.
    info.defaultSink = 1;
    info.defaultSource = 0;
    MAMESoundNode node;
    node.name = "vestari";
    node.displayName = "Vestari";
    node.id = 1;
    node.rateDefault = 48000;
    node.rateMinimum = 8000;
    node.rateMaximum = 96000;
    node.portNames = {"left", "right"};
    node.portPositions = {-1, 1};
    node.sinks = 2;
    node.sources = 0;
    info.nodes.push_back(node);
    return info;
}

// The first stream opened while there is no primary becomes the primary, the only one whose
// samples are kept. Ids start at 1, so 0 can mean none.
std::uint32_t MAMEHostOSD::sound_stream_sink_open(std::uint32_t node, const std::string& name, std::uint32_t rate) {
    std::lock_guard lock(stream_mutex_);
    const std::uint32_t id = next_stream_id_++;
    if (primary_stream_id_ == 0) primary_stream_id_ = id;
    if (sink_open_messages_ < 8) {
        ++sink_open_messages_;
        std::fprintf(stderr, "vestari_mame audio sink open stream=%u node=%u name=%s rate=%u primary=%u\n", id, node,
                     name.c_str(), rate, primary_stream_id_);
        std::fflush(stderr);
    }
    return id;
}

void MAMEHostOSD::sound_stream_close(std::uint32_t id) {
    std::lock_guard lock(stream_mutex_);
    // Streams already open are not promoted; the next one opened takes over.
    if (id == primary_stream_id_) primary_stream_id_ = 0;
}

void MAMEHostOSD::sound_stream_sink_update(std::uint32_t id, const std::int16_t* samples, int frames) {
    std::uint32_t primary;
    {
        // Held just long enough to copy the id, so stream_mutex_ is not held while the ring's own
        // lock is taken.
        std::lock_guard lock(stream_mutex_);
        primary = primary_stream_id_;
    }
    if (audio_ && id == primary) {
        audio_->push_interleaved_stereo_i16(samples, frames);
    } else if (ignored_update_messages_ < 8) {
        ++ignored_update_messages_;
        std::fprintf(stderr, "vestari_mame audio sink ignored stream=%u primary=%u samples=%d\n", id, primary, frames);
        std::fflush(stderr);
    }
}

void vestari_capture_osd::init(MAMERunningMachine& machine) {
    target_ = machine.newHiddenRenderTarget(640, 480);
    screen_ = machine.firstScreen();
    if (screen_) screen_->videoAttributes = kVideoAlwaysUpdate;
    machine_ = &machine;
}

void vestari_capture_osd::applyInput() {
    // Does nothing before init has set the machine. An empty driver name is passed as null, which
    // selects the generic mapping.
    if (machine_) apply_vestari_input_mask(*machine_, driver_.empty() ? nullptr : driver_.c_str());
}

void vestari_capture_osd::update(bool) {
    applyInput();
    if (screen_) {
        const std::uint64_t number = screen_->frameNumber();
        // Update can run more often than the screen advances; publishing a repeated number would
        // wake readers for the same picture.
        if (number != 0 && number != last_frame_number_) {
            last_frame_number_ = number;
            frames_.update_screen(*screen_);
        }
    } else if (target_) {
        // This path has no frame number to compare, so each update publishes.
        frames_.update(*target_);
    }
}

void vestari_capture_osd::input_update(bool) { applyInput(); }
void vestari_capture_osd::check_osd_inputs() { applyInput(); }

} // namespace vestari::mame
