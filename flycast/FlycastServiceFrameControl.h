#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/IpcConnection.h"

namespace vestari {

class MappedFileFaultGuard;

// The 64-byte file through which the runtime service announces its newest surface frame. We create and map
// it, hand the service a duplicate of its descriptor and from then on only read it; the service guards its
// updates with a sequence that is odd while it writes. The service holds a descriptor of the file and may
// shorten it: a read of a lost page then yields no snapshot instead of killing the program with SIGBUS.
class FlycastServiceFrameControl {
public:
    static constexpr std::size_t byteCount = 64;
    static constexpr const char* fileName = "flycast-xpc-frame-control.bin";
    static constexpr int maxAttempts = 3;

    struct Snapshot {
        std::uint64_t frameIndex = 0;
        std::int64_t bufferIndex = 0;
        std::int64_t width = 0;
        std::int64_t height = 0;
        bool isVerticallyFlipped = false;
        bool operator==(const Snapshot&) const = default;
    };

    // Creates or truncates the file (0600) and maps it. Throws a DomainError of the "POSIX" domain carrying
    // errno; nothing stays open after a failure.
    explicit FlycastServiceFrameControl(const std::filesystem::path& url);
    ~FlycastServiceFrameControl();
    FlycastServiceFrameControl(const FlycastServiceFrameControl&) = delete;
    FlycastServiceFrameControl& operator=(const FlycastServiceFrameControl&) = delete;

    // A consistent published frame, or none (also once a read hit a page the service cut off). No lock, no
    // system call, no allocation.
    std::optional<Snapshot> snapshot() const noexcept;
    // The same, calling betweenLoads(attempt) after each attempt's field loads (tests move the writer there).
    std::optional<Snapshot> snapshot(const std::function<void(int attempt)>& betweenLoads) const;

    // The file no longer holds its 64 bytes, or a read hit a lost page: nothing it says can be trusted.
    // One fstat.
    bool isShortened() const;

    // The duplicate that travels to the service.
    const IpcDescriptor& transferFileHandle() const { return transferFileHandle_; }
    int fileDescriptor() const { return fileDescriptor_; }
    std::uint8_t* mapping() const { return mapping_; }

private:
    template <class BetweenLoads>
    std::optional<Snapshot> read(BetweenLoads&& betweenLoads) const noexcept;

    IpcDescriptor transferFileHandle_;
    int fileDescriptor_ = -1;
    std::uint8_t* mapping_ = nullptr;
    std::unique_ptr<MappedFileFaultGuard> guard_;
};

} // namespace vestari
