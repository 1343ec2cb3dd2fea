#pragma once
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "flycast/FlycastSharedMemoryFrameSession.h"

namespace vestari {

// Two sessions behind one: the primary, and for good after its first failure (to start or to read) the
// fallback. Owns both; releasing it stops them and removes the cleanup folder.
class FlycastFallbackSharedMemorySession final : public FlycastSharedMemoryFrameSession {
public:
    FlycastFallbackSharedMemorySession(std::unique_ptr<FlycastSharedMemoryFrameSession> primary,
                                       std::unique_ptr<FlycastSharedMemoryFrameSession> fallback,
                                       std::string primaryName, std::string fallbackName,
                                       std::optional<std::filesystem::path> cleanupDirectoryURL);
    ~FlycastFallbackSharedMemorySession() override;

    void start() override;
    void setStartStopToken(std::stop_token token) override {
        primary_->setStartStopToken(token);
        fallback_->setStartStopToken(token);
        FlycastSharedMemoryFrameSession::setStartStopToken(std::move(token));
    }
    // The primary's waits end early enough for the primary to stop and the fallback to wait out its first frame.
    void setStartDeadline(StartDeadline deadline) override;
    // A pair can always fall back: the fallback's wait after the primary's stop.
    double firstFrameWaitSeconds() const override { return primary_->stopSeconds() + fallback_->firstFrameWaitSeconds(); }
    double stopSeconds() const override { return primary_->stopSeconds() + fallback_->stopSeconds(); }
    FlycastSharedMemoryFrameReadResult readFrame() override;
    std::optional<std::uint64_t> latestFrameIndex() override;
    void stop() override;
    std::optional<std::string> diagnosticSummary() const override;
    std::optional<int> endedRuntimeStatus() override;
    bool endedRuntimeBySignal() override { return activeSession_ && activeSession_->endedRuntimeBySignal(); }
    bool takeRestartedFromBoot() override { return std::exchange(restartedFromBoot_, false); }
    // A broken primary is no failure of the pair: its next read switches to the fallback.
    void throwIfConnectionFailed() override {
        if (activeSession_ && activeSession_ != primary_.get()) activeSession_->throwIfConnectionFailed();
    }

    FlycastSharedMemoryFrameSession& primary() const { return *primary_; }
    FlycastSharedMemoryFrameSession& fallback() const { return *fallback_; }
    const std::string& primaryName() const { return primaryName_; }
    const std::string& fallbackName() const { return fallbackName_; }
    const std::optional<std::filesystem::path>& cleanupDirectoryURL() const { return cleanupDirectoryURL_; }

    // The first 240 characters (never cutting a UTF-8 sequence), line feeds turned into blanks.
    static std::string shortenedReason(const std::string& reason);

private:
    [[noreturn]] void failBoth(const std::string& primaryFailure, const std::string& fallbackFailure);

    std::unique_ptr<FlycastSharedMemoryFrameSession> primary_;
    std::unique_ptr<FlycastSharedMemoryFrameSession> fallback_;
    FlycastSharedMemoryFrameSession* activeSession_ = nullptr;
    std::string primaryName_, fallbackName_;
    std::optional<std::filesystem::path> cleanupDirectoryURL_;
    std::optional<std::string> fallbackReason_;
    bool restartedFromBoot_ = false; // the fallback took over in play
};

} // namespace vestari
