#pragma once
// The reader's side of the shared-state mapping as the application keeps it: header checks, then
// a copy of the newest buffer taken before the writer began the publication after next.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "ringhost/SharedMapping.h"

namespace vestari::testing {

struct MappingHeader {
    char magic[4];
    std::uint32_t version, width, height, rowBytes, frameBytes;
};

inline std::optional<MappingHeader> read_mapping_header(const std::uint8_t* base, std::size_t mappedSize) {
    if (mappedSize < shared_mapping_offsets::kHeaderBytes) return std::nullopt;
    MappingHeader h{};
    std::memcpy(&h, base, sizeof h);
    if (std::memcmp(h.magic, "V3MM", 4) != 0 || h.version != 1 || h.width == 0 || h.height == 0 ||
        h.rowBytes != h.width * 4 || h.frameBytes != h.rowBytes * h.height ||
        mappedSize < shared_mapping_offsets::kHeaderBytes + 2ull * h.frameBytes)
        return std::nullopt;
    return h;
}

struct MappedFrame {
    std::uint64_t count = 0;
    std::vector<std::uint8_t> pixels; // bottom row first, as stored
};

// One attempt into `frame` (its buffer is kept from call to call): false when the writer was busy
// or the copy may be torn.
inline bool try_read_frame_into(const std::uint8_t* base, const MappingHeader& h, MappedFrame& frame) {
    using namespace shared_mapping_offsets;
    auto* mutableBase = const_cast<std::uint8_t*>(base);
    std::atomic_ref<std::uint64_t> sequence(*reinterpret_cast<std::uint64_t*>(mutableBase + kWriteSequence));
    const std::uint64_t first = sequence.load(std::memory_order_acquire);
    if (first & 1) return false;
    frame.count = std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(mutableBase + kFrameCount))
                      .load(std::memory_order_acquire);
    const std::uint32_t newest = std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(mutableBase + kNewestBuffer))
                                     .load(std::memory_order_acquire);
    if (newest > 1) return false;
    // Count and buffer belong together only while no publication has begun since the first read.
    if (sequence.load(std::memory_order_acquire) != first) return false;
    frame.pixels.resize(h.frameBytes);
    std::memcpy(frame.pixels.data(), base + kHeaderBytes + std::size_t(newest) * h.frameBytes, h.frameBytes);
    std::atomic_thread_fence(std::memory_order_acquire);
    // The next publication fills the other buffer; only the one after it rewrites this one.
    return sequence.load(std::memory_order_acquire) - first <= 2;
}

inline std::optional<MappedFrame> try_read_frame(const std::uint8_t* base, const MappingHeader& h) {
    MappedFrame frame;
    if (!try_read_frame_into(base, h, frame)) return std::nullopt;
    return frame;
}

inline void write_input_word(std::uint8_t* base, std::uint32_t word) {
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(base + shared_mapping_offsets::kInputWord))
        .store(word, std::memory_order_release);
}

inline void write_racing(std::uint8_t* base, std::uint16_t steering, std::uint16_t accelerator, std::uint16_t brake,
                         std::uint16_t valid) {
    using namespace shared_mapping_offsets;
    std::memcpy(base + kRacingSteering, &steering, 2);
    std::memcpy(base + kRacingAccelerator, &accelerator, 2);
    std::memcpy(base + kRacingBrake, &brake, 2);
    std::atomic_ref<std::uint16_t>(*reinterpret_cast<std::uint16_t*>(base + kRacingValid)).store(valid, std::memory_order_release);
}

} // namespace vestari::testing
