/*
 * Drives an emulator that runs as a separate process, sending it pad states through the session's
 * input writer and reading its published frames back from files. load and reset get a session from
 * makeSession, which each subclass fills in with its own host, folders and scale, while Traits
 * carries the messages and small differences. stepFrame compares the published frame index with
 * the last one shown and either repeats the kept frame or reads a new one. The pad state outlives
 * a session, so a restarted emulator receives it at once.
 */
#include "external-apps/UpstreamEmulatorCore.h"

#include <csignal>
#include <thread>

#include "external-apps/ExternalChild.h"
#include "platform/FileOperations.h"
#include "platform/UserDefaults.h"
#include "session/NESCoreError.h"

namespace vestari {

namespace fs = std::filesystem;

UpstreamEmulatorCore::UpstreamEmulatorCore(const Traits& traits, Clock& clock)
    : traits_(traits), console_(traits.console), audioSampleRate_(traits.audioSampleRate), clock_(clock) {}

UpstreamEmulatorCore::~UpstreamEmulatorCore() = default;

// Leaves session_ alone; the caller stores the result, so a throw here loses only the new session.
std::shared_ptr<UpstreamHostSession> UpstreamEmulatorCore::startSession(const fs::path& romURL, bool inputFailureFails) {
    auto session = makeSession(process_environment(), romURL);
    session->start();
    // A new session has not seen the pad yet, so the current state is written straight away. A
    // failed write is fatal for load, while reset keeps the session and leaves the flag set for
    // setControllerState to try again.
    if (auto* writer = session->inputWriter()) {
        try {
            writer->write(controllerState_);
            inputWritePending_ = false;
        } catch (...) {
            if (inputFailureFails) throw; // the new session goes with it, which stops it
            inputWritePending_ = true;
        }
    }
    return session;
}

// Without this, a restarted emulator whose first index equals the old one would count as
// unchanged, and the previous run's picture would be shown.
void UpstreamEmulatorCore::forgetFrames() {
    lastVideoSize_.reset();
    lastFrame_.reset();
    lastFrameIndex_.reset();
}

void UpstreamEmulatorCore::load(const Bytes&, const std::optional<fs::path>& url) {
    if (!url) throw NESCoreError::unsupportedFormat(traits_.missingImageMessage);
    if (session_) session_->stop();
    auto session = startSession(*url, true);
    session_ = std::move(session);
    // Set only after the start has succeeded, so a failed load leaves reset with the game loaded
    // before.
    romURL_ = *url;
    forgetFrames();
}

// Does nothing before a first successful load. After a failed start session_ is empty and
// stepFrame throws notStartedMessage, but romURL_ stays, so a further reset can try again.
void UpstreamEmulatorCore::reset() {
    if (!romURL_) return;
    if (session_) session_->stop();
    session_.reset();
    try {
        session_ = startSession(*romURL_, false);
    } catch (...) {
        session_.reset();
    }
    forgetFrames();
}

// Players count from 0, and only the first is forwarded. The state is kept even without a session,
// for startSession to send. If writing a press fails and the pad is then held, the pending flag
// lets the next identical state through.
void UpstreamEmulatorCore::setControllerState(const ControllerState& state, std::int64_t player) {
    if (player != 0) return;
    if (!traits_.writesEveryState && state == controllerState_ && !inputWritePending_) return;
    controllerState_ = state;
    auto* writer = session_ ? session_->inputWriter() : nullptr;
    if (!writer) return;
    try {
        writer->write(state);
        inputWritePending_ = false;
    } catch (...) {
        inputWritePending_ = true;
    }
}

FlycastSharedMemoryFrameReadResult UpstreamEmulatorCore::readFrameWithRetry(UpstreamHostSession& session, int attempts) {
    // The emulator may be writing the files during a read, so a failure can pass. With 5 attempts
    // there are at most four pauses, 8 ms in all; a count below 1 still reads once.
    for (int attempt = 1;; ++attempt) {
        try {
            return FlycastSharedMemoryFrameReader::readFrame(session.frameURL(), session.metadataURL(),
                                                             &session.mappedFramePool(), true);
        } catch (...) {
            if (attempt >= attempts) throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Needs session_ to be set. A session without a child process passes the check.
void UpstreamEmulatorCore::failIfRuntimeEnded() const {
    ChildProcess* child = session_->process();
    if (!child || child->isRunning()) return;
    throw NESCoreError::unsupportedFormat(std::string(session_->emulator().name) + " exited with status " +
                                          std::to_string(external_child_status(*child)) + ".");
}

EmulatorFrame UpstreamEmulatorCore::stepFrame() {
    if (!session_) throw NESCoreError::unsupportedFormat(traits_.notStartedMessage);
    // Metadata that cannot be read or decoded leaves this empty, which skips the shortcut below
    // and leaves the verdict to the full read with its retries.
    std::optional<std::uint64_t> publishedIndex;
    try {
        publishedIndex = FlycastSharedMemoryFrameMetadata::decode(FileOperations::real().readFile(session_->metadataURL()))
                             .frameIndex;
    } catch (const std::exception&) {
    }
    // An ended child leaves its metadata at the same index and would look merely idle, so it is
    // checked before the kept frame is repeated.
    if (publishedIndex && publishedIndex == lastFrameIndex_ && lastFrame_) {
        failIfRuntimeEnded();
        return *lastFrame_;
    }
    FlycastSharedMemoryFrameReadResult result;
    try {
        result = readFrameWithRetry(*session_, 5);
    } catch (...) {
        // Before the first frame there is nothing to fall back on, so the read error goes out.
        // Later the kept frame is repeated while the child runs, and lastFrameIndex_ stays as it
        // was, so the next step tries the new frame again.
        if (!lastFrame_) throw;
        failIfRuntimeEnded();
        return *lastFrame_;
    }
    const auto& metadata = result.metadata;
    const int width = int(metadata.width), height = int(metadata.height);
    EmulatorFrame frame;
    std::string transport = "cpu-upload";
    if (result.mappedStorage) {
        transport = std::string(result.mappedStorage->transportName());
        frame = EmulatorFrame::mapped(width, height, result.mappedStorage, EmulatorFramePixelFormat::bgra8);
    } else {
        // The pixel bytes are moved out of result, so frameData must not be used after this;
        // metadata stays intact.
        frame = EmulatorFrame(width, height, std::move(result.frameData), EmulatorFramePixelFormat::bgra8);
    }
    frame.presentationID = 0;
    frame.sourceFrameID = metadata.frameIndex;
    // Without a flag in the metadata the traits decide: a PPSSPP picture then counts as flipped, a
    // Dolphin one as upright.
    frame.isVerticallyFlipped = metadata.isVerticallyFlipped.value_or(traits_.flippedWithoutFlag);
    frame.displayRotation = EmulatorFrameDisplayRotation::none;
    frame.diagnosticText = traits_.diagnosticPrefix + std::to_string(metadata.frameIndex) + " transport:" + transport;
    frame.displayAspectRatio = traits_.displayAspectRatio;
    frame.audioChannelCount = audioChannelCount();
    lastVideoSize_ = std::make_pair(width, height);
    lastFrameIndex_ = metadata.frameIndex;
    lastFrame_ = frame;
    return frame;
}

// A stopped emulator publishes no new index until SIGCONT. Without a session or a running child
// the call does nothing, and the pause is not remembered for a later session.
void UpstreamEmulatorCore::setRuntimePaused(bool paused) {
    ChildProcess* child = session_ ? session_->process() : nullptr;
    if (child && child->isRunning()) ::kill(child->pid(), paused ? SIGSTOP : SIGCONT);
}

// romURL_ is kept, so reset can start the same game again, while stepFrame throws for want of a
// session.
void UpstreamEmulatorCore::shutdown() {
    if (session_) session_->stop();
    session_.reset();
}

// 480 / 272 is the PSP screen's shape, about 1.76. The closing false means that an unchanged pad
// state is not written again.
PPSSPPCore::PPSSPPCore(Clock& clock)
    : UpstreamEmulatorCore({ConsoleKind::psp, 44100, "Missing PSP image path.",
                            "PSP has not started a PPSSPP host session.", "PSP PPSSPP frameIndex:", true, 480.0 / 272.0,
                            false},
                           clock) {}

std::shared_ptr<UpstreamHostSession> PPSSPPCore::makeSession(const EnvironmentMap& environment,
                                                             const fs::path& romURL) const {
    return std::make_shared<PPSSPPHostSession>(PPSSPPRuntimeResolver::resolve(environment, executable_directory()), romURL,
                                               PPSSPPRuntimeDirectories::resolve(environment),
                                               ppsspp_display_scale::current(environment, UserDefaults::standard()),
                                               clock());
}

// The picture is given a 4:3 shape whatever pixel size Dolphin publishes, and the closing true has
// even a repeated pad state written.
DolphinCore::DolphinCore(Clock& clock)
    : UpstreamEmulatorCore({ConsoleKind::gameCube, 48000, "Missing GameCube image path.",
                            "GameCube has not started a Dolphin host session.", "NGC Dolphin frameIndex:", false,
                            4.0 / 3.0, true},
                           clock) {}

std::shared_ptr<UpstreamHostSession> DolphinCore::makeSession(const EnvironmentMap& environment,
                                                              const fs::path& romURL) const {
    return std::make_shared<DolphinHostSession>(DolphinRuntimeResolver::resolve(environment, executable_directory()),
                                                romURL, DolphinRuntimeDirectories::resolve(environment),
                                                dolphin_display_scale::current(environment, UserDefaults::standard()),
                                                clock());
}

} // namespace vestari
