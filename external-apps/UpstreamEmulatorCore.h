#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "external-apps/UpstreamHostSession.h"
#include "flycast/FlycastSharedMemoryFrameReader.h"
#include "session/EmulatorCore.h"

namespace vestari {

// A core whose emulator is an outside application publishing frames through the hand-off files and reading
// player 1 from the input file: PPSSPP for the PSP, Dolphin for the GameCube. The emulator plays its own sound.
class UpstreamEmulatorCore : public EmulatorCore {
public:
    ~UpstreamEmulatorCore() override;

    ConsoleKind console() const override { return console_; }
    double audioSampleRate() const override { return audioSampleRate_; }
    double nominalFrameRate() const override { return 60.0; }
    int audioChannelCount() const { return 2; }

    // Starts the emulator for the game at `url` (the bytes are not used) and waits for its first frame.
    void load(const Bytes& rom, const std::optional<std::filesystem::path>& url) override;
    // Starts it again with the same game and the current display scale; a failure leaves no session, unsaid.
    void reset() override;
    void setControllerState(const ControllerState& state, std::int64_t player) override;
    // The last frame while the metadata's index is unchanged (the frame file is not touched), else the new one.
    EmulatorFrame stepFrame() override;
    void setRuntimePaused(bool paused) override;
    void shutdown() override;

    UpstreamHostSession* session() const { return session_.get(); }
    const std::optional<std::filesystem::path>& romURL() const { return romURL_; }
    const std::optional<std::pair<int, int>>& lastVideoSize() const { return lastVideoSize_; }
    const std::optional<std::uint64_t>& lastFrameIndex() const { return lastFrameIndex_; }
    const ControllerState& controllerState() const { return controllerState_; }

    // Tries `attempts` reads 2 ms apart; the last failure is passed on.
    static FlycastSharedMemoryFrameReadResult readFrameWithRetry(UpstreamHostSession& session, int attempts);

protected:
    struct Traits {
        ConsoleKind console;
        double audioSampleRate;
        const char* missingImageMessage;   // "Missing PSP image path."
        const char* notStartedMessage;     // "PSP has not started a PPSSPP host session."
        const char* diagnosticPrefix;      // "PSP PPSSPP frameIndex:"
        bool flippedWithoutFlag;           // when the metadata carries no flip flag
        double displayAspectRatio;
        bool writesEveryState;             // Dolphin: every call is written; PPSSPP: only changes
    };
    UpstreamEmulatorCore(const Traits& traits, Clock& clock);

    // Resolves the executable, the folders and the display scale afresh and makes a session not yet started.
    virtual std::shared_ptr<UpstreamHostSession> makeSession(const EnvironmentMap& environment,
                                                             const std::filesystem::path& romURL) const = 0;
    Clock& clock() const { return clock_; }

private:
    std::shared_ptr<UpstreamHostSession> startSession(const std::filesystem::path& romURL, bool inputFailureFails);
    void forgetFrames();
    // A child that has gone publishes nothing more: say so rather than freeze its last picture.
    void failIfRuntimeEnded() const;

    Traits traits_;
    ConsoleKind console_;
    double audioSampleRate_;
    Clock& clock_;
    std::shared_ptr<UpstreamHostSession> session_;
    std::optional<std::filesystem::path> romURL_;
    std::optional<std::pair<int, int>> lastVideoSize_;
    std::optional<EmulatorFrame> lastFrame_;
    std::optional<std::uint64_t> lastFrameIndex_;
    ControllerState controllerState_;
    bool inputWritePending_ = false; // a skipped write is made at the next call, unchanged state or not
};

// The psp platform's core over PPSSPP.
class PPSSPPCore final : public UpstreamEmulatorCore {
public:
    explicit PPSSPPCore(Clock& clock = SteadyClock::shared());

private:
    std::shared_ptr<UpstreamHostSession> makeSession(const EnvironmentMap& environment,
                                                     const std::filesystem::path& romURL) const override;
};

// The gameCube platform's core over Dolphin.
class DolphinCore final : public UpstreamEmulatorCore {
public:
    explicit DolphinCore(Clock& clock = SteadyClock::shared());

private:
    std::shared_ptr<UpstreamHostSession> makeSession(const EnvironmentMap& environment,
                                                     const std::filesystem::path& romURL) const override;
};

} // namespace vestari
