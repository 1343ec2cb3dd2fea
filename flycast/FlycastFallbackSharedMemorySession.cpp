/*
 * Runs a primary Flycast session and turns to a second one when the first fails, either at start
 * or during play. activeSession_ points to whichever of the two owned sessions is in use, and
 * frame reads and status queries go through it. The switch goes one way: only a new start() tries
 * the primary again. The pair, not the inner sessions, removes the session folder, and does so in
 * stop(), which the destructor also calls.
 */
#include "flycast/FlycastFallbackSharedMemorySession.h"

#include <system_error>

#include "platform/UTF8.h"

namespace vestari {

namespace {

// The project's own errors carry their text in description(); other exceptions have only what().
std::string describe(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) return error->description();
    return e.what();
}

} // namespace

FlycastFallbackSharedMemorySession::FlycastFallbackSharedMemorySession(
    std::unique_ptr<FlycastSharedMemoryFrameSession> primary, std::unique_ptr<FlycastSharedMemoryFrameSession> fallback,
    std::string primaryName, std::string fallbackName, std::optional<std::filesystem::path> cleanupDirectoryURL)
    : primary_(std::move(primary)), fallback_(std::move(fallback)), primaryName_(std::move(primaryName)),
      fallbackName_(std::move(fallbackName)), cleanupDirectoryURL_(std::move(cleanupDirectoryURL)) {}

// Only stop() removes the session folder, and an owner that lets go without stopping would leave it behind.
FlycastFallbackSharedMemorySession::~FlycastFallbackSharedMemorySession() { stop(); }

// Always throws, which is why readFrame() can end on a call to it without returning a frame.
void FlycastFallbackSharedMemorySession::failBoth(const std::string& p, const std::string& f) {
    throw FlycastHostBridgeError::processLaunchFailed("Flycast XPC video failed (" + p + "); mmap fallback also failed (" +
                                                      f + ").");
}

void FlycastFallbackSharedMemorySession::setStartDeadline(StartDeadline deadline) {
    FlycastSharedMemoryFrameSession::setStartDeadline(deadline);
    fallback_->setStartDeadline(deadline);
    // The primary must give up early enough to leave the fallback its wait for a first frame. With
    // a wait of 8 s and a deadline 20 s away, the primary gets 12 s and the fallback the full 20.
    if (deadline)
        *deadline -= std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(firstFrameWaitSeconds()));
    primary_->setStartDeadline(deadline);
}

void FlycastFallbackSharedMemorySession::start() {
    // Stops the sessions one by one rather than through stop(), which would also delete the
    // session folder this start may need.
    primary_->stop();
    fallback_->stop();
    activeSession_ = nullptr;
    fallbackReason_.reset();
    restartedFromBoot_ = false;
    try {
        primary_->start();
        activeSession_ = primary_.get();
        return;
    } catch (const std::exception& p) {
        // Kept even when the fallback then starts well, so that diagnosticSummary() can say why it
        // is in use.
        fallbackReason_ = describe(p);
    }
    // The primary is ended before the fallback launches, so the two do not run side by side.
    primary_->stop();
    if (startCancelled()) {
        // The load was abandoned: no fallback is launched for it.
        stop();
        throw FlycastStartCancelled();
    }
    try {
        fallback_->start();
        activeSession_ = fallback_.get();
    } catch (const FlycastStartCancelled&) {
        // Caught ahead of the general case so a cancelled load keeps its own exception type
        // instead of being reported as a double failure.
        stop();
        throw;
    } catch (const std::exception& f) {
        const std::string fallbackFailure = describe(f);
        // A failed start leaves nothing behind: the inner sessions keep no folder, so the pair removes it.
        stop();
        failBoth(*fallbackReason_, fallbackFailure);
    }
}

FlycastSharedMemoryFrameReadResult FlycastFallbackSharedMemorySession::readFrame() {
    if (!activeSession_) throw FlycastHostBridgeError::processLaunchFailed("Flycast fallback session has not started.");
    std::string primaryFailure;
    try {
        return activeSession_->readFrame();
    } catch (const std::exception& p) {
        // With the fallback already active there is nothing left to switch to, so its error goes
        // to the caller unchanged.
        if (activeSession_ == fallback_.get()) throw;
        primaryFailure = describe(p);
    }
    fallbackReason_ = primaryFailure;
    primary_->stop();
    // Cleared before the launch: if the fallback cannot start, no query reaches the stopped
    // primary.
    activeSession_ = nullptr;
    try {
        fallback_->start();
        activeSession_ = fallback_.get();
        auto frame = fallback_->readFrame();
        // Set only once the fallback has delivered a frame; a switch made inside start() leaves it
        // false, as no play was lost.
        restartedFromBoot_ = true;
        return frame;
    } catch (const std::exception& f) {
        const std::string fallbackFailure = describe(f);
        fallback_->stop();
        failBoth(primaryFailure, fallbackFailure);
    }
}

std::optional<std::uint64_t> FlycastFallbackSharedMemorySession::latestFrameIndex() {
    return activeSession_ ? activeSession_->latestFrameIndex() : std::nullopt;
}

std::optional<int> FlycastFallbackSharedMemorySession::endedRuntimeStatus() {
    return activeSession_ ? activeSession_->endedRuntimeStatus() : std::nullopt;
}

// Must bear repetition, since a failed start() calls it and the destructor calls it again. Both
// sessions end before their folder goes, and the error_code overload keeps a missing or stubborn
// folder from throwing.
void FlycastFallbackSharedMemorySession::stop() {
    primary_->stop();
    fallback_->stop();
    activeSession_ = nullptr;
    if (cleanupDirectoryURL_) {
        std::error_code ignored;
        std::filesystem::remove_all(*cleanupDirectoryURL_, ignored);
    }
}

// Counts characters, not bytes, so a cut at 240 does not split a UTF-8 sequence: 300 two-byte
// letters shrink to 480 bytes. Line breaks become spaces to keep the summary on one line.
std::string FlycastFallbackSharedMemorySession::shortenedReason(const std::string& reason) {
    std::string out;
    std::size_t at = 0;
    for (int characters = 0; at < reason.size() && characters < 240; ++characters) {
        std::size_t length = utf8_sequence_at(reason, at);
        if (length == 0) length = 1; // a stray byte counts as one character
        if (reason[at] == '\n') out += ' ';
        else out.append(reason, at, length);
        at += length;
    }
    return out;
}

std::optional<std::string> FlycastFallbackSharedMemorySession::diagnosticSummary() const {
    // The reason is tested first because it outlives activeSession_: after stop() a run that fell
    // back can still be explained, while one that stayed on the primary gives none.
    if (fallbackReason_)
        return "activeRenderer:" + fallbackName_ + " fallbackFrom:" + primaryName_ +
               " fallbackReason:" + shortenedReason(*fallbackReason_);
    if (activeSession_) return "activeRenderer:" + primaryName_;
    return std::nullopt;
}

} // namespace vestari
