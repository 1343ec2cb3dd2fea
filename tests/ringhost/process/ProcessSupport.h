#pragma once
// The real ringhost with the stand-in machine library, and a mapping reader in this process.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "ringhost/MappingReader.h"
#include "ringhost/RinghostTestSupport.h"

namespace vestari::testing {

inline const std::string kStandInFixtures = std::string(VESTARI_SOURCE_DIR) + "/tests/fixtures/model3_machine";

// Everything ringhost reads from the environment, cleared so the caller decides.
inline const std::vector<std::string> kRinghostVariables = {
    "VESTARI_MODEL3_RING_MODE", "VESTARI_MODEL3_CONFIG_ONLY", "VESTARI_MODEL3_SHARED_STATE_PATH",
    "VESTARI_MODEL3_MACHINE_LIBRARY", "VESTARI_MODEL3_RENDER_SCALE", "VESTARI_MODEL3_RING_ROOM_INTERNAL",
    "VESTARI_MODEL3_RING_PROTOCOL_VERSION", "VESTARI_MODEL3_RING_GAME_TYPE", "VESTARI_MODEL3_RING_NODE_ROLE",
    "VESTARI_MODEL3_RING_MEMBER_KIND", "VESTARI_MODEL3_RING_ORDINAL", "VESTARI_MODEL3_RING_TOTAL_MEMBERS",
    "VESTARI_MODEL3_RING_PLAYABLE_MEMBERS", "VESTARI_MODEL3_RING_PORT_IN", "VESTARI_MODEL3_RING_PORT_OUT",
    "VESTARI_MODEL3_RING_ADDRESS_OUT", "VESTARI_MODEL3_RING_ROOM_ID", "VESTARI_MODEL3_RING_MEMBER_ID",
    "VESTARI_MODEL3_RING_ROM_SHA256", "VESTARI_MODEL3_RING_RUNTIME_GUID"};

inline std::map<std::string, std::string> standin_environment(const std::filesystem::path& mapping) {
    return {{"VESTARI_MODEL3_SHARED_STATE_PATH", mapping.string()},
            {"VESTARI_MODEL3_MACHINE_LIBRARY", MODEL3_STANDIN_MACHINE},
            {"SDL_AUDIODRIVER", "dummy"}};
}

// Polls `done` every 20 ms for up to `seconds`.
inline bool within_seconds(int seconds, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// The mapping file as the application maps it.
class MappingView {
public:
    bool open(const std::filesystem::path& path) {
        if (header_) return true;
        if (base_) munmap(base_, size_);
        if (fd_ >= 0) ::close(fd_);
        base_ = nullptr;
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) return false;
        const off_t size = lseek(fd_, 0, SEEK_END);
        if (size < 64) return false;
        size_ = static_cast<std::size_t>(size);
        void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (p == MAP_FAILED) return false;
        base_ = static_cast<std::uint8_t*>(p);
        header_ = read_mapping_header(base_, size_);
        return header_.has_value();
    }
    ~MappingView() {
        if (base_) munmap(base_, size_);
        if (fd_ >= 0) ::close(fd_);
    }
    const MappingHeader& header() const { return *header_; }
    std::uint8_t* base() { return base_; }
    std::optional<MappedFrame> frame() {
        for (int i = 0; i < 8; ++i) {
            if (auto f = try_read_frame(base_, *header_)) return f;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return std::nullopt;
    }

private:
    int fd_ = -1;
    std::size_t size_ = 0;
    std::uint8_t* base_ = nullptr;
    std::optional<MappingHeader> header_;
};

// RGBA of picture pixel (x, y), y counted from the top, in a buffer stored bottom row first.
inline const std::uint8_t* picture_pixel(const MappedFrame& f, const MappingHeader& h, unsigned x, unsigned y) {
    return &f.pixels[(std::size_t(h.height - 1 - y) * h.width + x) * 4];
}

// The stand-in machine's markers: bit i of a row of tiles at column first + i, lit when its
// centre is bright in the given channel.
inline std::uint32_t marker_bits(const MappedFrame& f, const MappingHeader& h, unsigned tileRow, unsigned firstColumn,
                                 unsigned bits, int channel) {
    std::uint32_t value = 0;
    for (unsigned bit = 0; bit < bits; ++bit) {
        const std::uint8_t* p = picture_pixel(f, h, (firstColumn + bit) * 8 + 4, tileRow * 8 + 4);
        if (p[channel] > 128) value |= 1u << bit;
    }
    return value;
}
inline std::uint32_t frame_stamp(const MappedFrame& f, const MappingHeader& h) { return marker_bits(f, h, 12, 1, 32, 1); }
inline std::uint32_t shown_inputs(const MappedFrame& f, const MappingHeader& h) {
    // red tiles: bright red, dark green
    std::uint32_t value = 0;
    for (unsigned bit = 0; bit < 32; ++bit) {
        const std::uint8_t* p = picture_pixel(f, h, (1 + bit) * 8 + 4, 14 * 8 + 4);
        if (p[0] > 128 && p[1] < 64) value |= 1u << bit;
    }
    return value;
}

inline std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

} // namespace vestari::testing
