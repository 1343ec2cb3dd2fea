#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "flycast/FlycastHostSessionRequest.h"
#include "flycast/FlycastSharedMemoryFrameReader.h"

namespace vestari {

// A start given up because the load that wanted it was abandoned; nobody is shown this.
class FlycastStartCancelled final : public Error {
public:
    FlycastStartCancelled() : Error("Flycast start was cancelled.") {}
};

// One running Flycast, whichever way it is hosted: started once, read per frame, stopped any number of times.
class FlycastSharedMemoryFrameSession {
public:
    virtual ~FlycastSharedMemoryFrameSession() = default;
    // Returns once a first frame can be read. Throws FlycastStartCancelled, with what it launched ended, soon
    // after the start stop token asks.
    virtual void start() = 0;
    // For the following starts: the load's token (a default token never asks).
    virtual void setStartStopToken(std::stop_token token) { startStopToken_ = std::move(token); }
    using StartDeadline = std::optional<std::chrono::steady_clock::time_point>;
    // For the following starts: when the load that wants them gives up. Every wait ends by then and no attempt
    // begins that could not wait out its first frame before it; none: the session's own waits.
    virtual void setStartDeadline(StartDeadline deadline) { startDeadline_ = deadline; }
    // How long one start attempt may wait for its first frame: what a start must be left to succeed.
    virtual double firstFrameWaitSeconds() const { return 0; }
    // How long stop() may wait for the runtime to end.
    virtual double stopSeconds() const { return 0; }
    virtual FlycastSharedMemoryFrameReadResult readFrame() = 0;
    virtual std::optional<std::uint64_t> latestFrameIndex() = 0;
    // Never throws; safe to call repeatedly.
    virtual void stop() = 0;
    virtual std::optional<std::string> diagnosticSummary() const { return std::nullopt; }
    // A status when the runtime is known to have ended since it started (the exit code, or the signal number
    // of a killed one); none while it runs or when the session cannot tell.
    virtual std::optional<int> endedRuntimeStatus() { return std::nullopt; }
    // Whether that status is the number of the signal that killed the runtime rather than its exit code.
    virtual bool endedRuntimeBySignal() { return false; }
    // True once after the game was started again from boot in play (a fallback that took over from a runtime
    // that failed): whatever it had not saved is gone.
    virtual bool takeRestartedFromBoot() { return false; }
    // Throws a failure that no later read recovers from (a broken connection to the runtime service), so the
    // core reports it rather than holding its last picture.
    virtual void throwIfConnectionFailed() {}

protected:
    bool startCancelled() const { return startStopToken_.stop_requested(); }
    void throwIfStartCancelled() const {
        if (startCancelled()) throw FlycastStartCancelled();
    }
    // Sleeps, waking early (false) when the start is to be given up.
    bool pauseUnlessCancelled(double seconds) const;
    // The wait, shortened so that it ends by the start deadline (never below 0).
    double withinStartDeadline(double seconds) const;
    // Whether an attempt begun after a pause of the given length could wait out its first frame in time.
    bool attemptFitsStartDeadline(double pauseSeconds) const;

    std::stop_token startStopToken_;
    StartDeadline startDeadline_;
};

// What the file-based sessions share.
namespace flycast_frame_session {
inline constexpr const char* frameFileName = "flycast-frame-bgra8.raw";
inline constexpr const char* metadataFileName = "flycast-frame-bgra8.json";
inline constexpr const char* inputStateFileName = "flycast-input-state.json";
inline constexpr const char* inputSharedMemoryFileName = "flycast-input-state.bin";
inline constexpr const char* screenshotFileName = "flycast-screenshot-fallback.png";

// The Flycast data folder in the home, then the log and hand-off folders; the first failure is thrown.
void prepareDirectories(const FlycastHostSessionRequest& request);
// The metadata's frameIndex; none when the file is missing or does not decode.
std::optional<std::uint64_t> latestFrameIndex(const std::filesystem::path& metadataURL);
// False only when VESTARI_FLYCAST_DISABLE_MMAP_METAL is exactly "1" in this process's environment.
bool usesMappedTextureTransport();
// The whole text of a log file; empty when it cannot be read.
std::string logText(const std::filesystem::path& path);
// A non-black frame, mapped through the pool unless the mapped transport is switched off.
FlycastSharedMemoryFrameReadResult readFrame(const std::filesystem::path& frameURL,
                                             const std::filesystem::path& metadataURL, FlycastMappedFramePool& pool);
} // namespace flycast_frame_session

} // namespace vestari
