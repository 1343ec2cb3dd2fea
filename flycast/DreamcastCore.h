#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "flycast/DreamcastCoreRuntimeDirectories.h"
#include "flycast/DreamcastInput.h"
#include "flycast/FlycastHostSessionRequest.h"
#include "flycast/FlycastSharedMemoryFrameSession.h"
#include "library/model/ConsoleKind.h"
#include "library/model/DisplayPreferences.h"
#include "platform/Bytes.h"
#include "session/EmulatorCore.h"

namespace vestari {

// Where the Flycast executable is: VESTARI_DREAMCAST_CORE_HOST_APP (absolute; a ".app" bundle names its
// "Contents/MacOS/Flycast"), then "Flycast.app" and "flycast" beside our executable; never one on PATH, which
// would be a stock build that writes none of the hand-off files.
struct DreamcastCoreHostAppResolver {
    // Throws NESCoreError::unsupportedFormat with the text that tells the user what to do.
    static std::filesystem::path resolve(const EnvironmentMap& environment,
                                         const std::filesystem::path& executableDirectory);
    static std::filesystem::path resolve(const EnvironmentMap& environment);
};

// How Flycast is run, from VESTARI_DREAMCAST_CORE_SESSION_MODE compared exactly.
enum class DreamcastCoreSessionMode { hostSession, externalHelper, runtimeService };
namespace dreamcast_core_session_mode {
DreamcastCoreSessionMode current(const EnvironmentMap& environment);
std::string_view rawValue(DreamcastCoreSessionMode mode);
} // namespace dreamcast_core_session_mode

// The adapter for Dreamcast (and, inside the NAOMI core, NAOMI and NAOMI 2) games: Flycast runs outside and
// plays its own sound; frames come through a session, input goes out through the input file. Also home to
// Flycast hosting's static services: runtime folders, NAOMI launch staging and set names.
class DreamcastCore final : public EmulatorCore {
public:
    using SessionMaker = std::function<std::unique_ptr<FlycastSharedMemoryFrameSession>(const FlycastHostSessionRequest&)>;
    explicit DreamcastCore(ConsoleKind console);
    // With another maker of sessions in place of makeSession (scripted sessions).
    DreamcastCore(ConsoleKind console, SessionMaker makeSession);
    ~DreamcastCore() override;
    DreamcastCore(const DreamcastCore&) = delete;
    DreamcastCore& operator=(const DreamcastCore&) = delete;

    ConsoleKind console() const override { return console_; }
    double audioSampleRate() const override { return 48000; }
    double nominalFrameRate() const override { return 60; }
    void load(const Bytes& rom, const std::optional<std::filesystem::path>& url) override;
    // The next load's Flycast start gives up, ending what it launched, once the token asks.
    void setLoadStopToken(std::stop_token token) override { loadStopToken_ = std::move(token); }
    void reset() override;
    void setAudioSampleRate(double rate) override;
    void setControllerState(const ControllerState& state, std::int64_t player) override;
    void setCPSButtonPreset(CPSButtonPreset preset) override;
    EmulatorFrame stepFrame() override;
    // "Flycast restarted; unsaved progress is lost" once, after a fallback Flycast took over in play.
    std::optional<std::string> takeRuntimeNotice() override { return std::exchange(runtimeNotice_, std::nullopt); }
    void shutdown() override;

    static constexpr int audioChannelCount = 2;
    // Failed reads in a row (black frames aside) after which stepFrame() throws instead of holding the picture.
    static constexpr int failedReadsEndingTheRun = 240;
    // Seconds of stepping with no new frame number after which stepFrame() ends the run instead of showing the
    // same picture for ever.
    static constexpr double stalledSecondsEndingTheRun = 10;
    // The in-play failures of the runtime itself.
    static constexpr const char* stoppedProducingFramesText = "Flycast stopped producing frames";
    static constexpr const char* restartedText = "Flycast restarted; unsaved progress is lost";
    static std::string runtimeStoppedText(int status, bool bySignal);

    // Diagnostics and what the probes print.
    FlycastSharedMemoryFrameSession* session() const { return session_.get(); }
    const std::optional<std::filesystem::path>& romURL() const { return romURL_; }
    const std::optional<std::filesystem::path>& inputStateURL() const { return inputStateURL_; }
    DreamcastInputSharedMemoryWriter* inputSharedMemoryWriter() const { return inputWriter_.get(); }
    std::optional<std::pair<int, int>> lastVideoSize() const { return lastVideoSize_; }
    std::optional<std::uint64_t> lastFrameIndex() const { return lastFrameIndex_; }
    std::int64_t lastNonZeroByteCount() const { return lastNonZeroByteCount_; }
    std::int64_t lastAudioSampleCount() const { return lastAudioSampleCount_; }
    std::int64_t lastControllerPlayer() const { return lastControllerPlayer_; }
    std::uint16_t lastControllerInputMask() const { return lastControllerInputMask_; }
    const DreamcastAnalogInputState& lastControllerAnalogInput() const { return lastControllerAnalogInput_; }
    const std::vector<std::string>& lastControllerPressedButtons() const { return lastControllerPressedButtons_; }
    const std::optional<std::filesystem::path>& lastControllerInputSidecarURL() const {
        return lastControllerInputSidecarURL_;
    }
    bool lastControllerInputSidecarWriteSucceeded() const { return lastControllerInputSidecarWriteSucceeded_; }
    // For a core without a session (the runtime probes): where the sidecar goes.
    void setInputStateURL(std::optional<std::filesystem::path> url) { inputStateURL_ = std::move(url); }
    // For a core without a session (the input probes): the input file the hand-off goes to.
    void setInputSharedMemoryWriter(std::unique_ptr<DreamcastInputSharedMemoryWriter> writer) {
        inputWriter_ = std::move(writer);
    }

    // How long a start waits for Flycast's own first frame before it turns to screenshots of its window:
    // both waits end within the platform's loading time-out (4 s for Dreamcast, 36 for NAOMI, 44 for NAOMI 2).
    static double writerReadySeconds(ConsoleKind console);
    // What a load's start may take: the platform's loading time-out less the time kept for launching and
    // stopping around the waits.
    static double startSecondsWithinLoad(ConsoleKind console);
    static constexpr double loadSpareSeconds = 2;
    // The request for a game: executable, fresh session folders, staging, renderer, cleanup, limits.
    FlycastHostSessionRequest sessionRequest(const std::filesystem::path& rom) const;
    // The request's session: the Vulkan chain for NAOMI 2 on Vulkan, else the transport session of the mode.
    static std::unique_ptr<FlycastSharedMemoryFrameSession> makeSession(const FlycastHostSessionRequest& request);
    static std::unique_ptr<FlycastSharedMemoryFrameSession> makeTransportSession(
        const FlycastHostSessionRequest& request);
    // Zero samples for one video frame: max(1, round(rate / 60)) × max(1, channels); 800 frames for an unusable rate.
    static std::vector<float> silentAudioSamples(double sampleRate, int channelCount);

    static std::int16_t signedAxis(std::optional<float> value, bool negativePressed, bool positivePressed);
    static std::uint16_t triggerAxis(std::optional<float> value, bool pressed);
    static DreamcastAnalogInputState analogInput(const ControllerState& state);
    static std::vector<std::string> pressedButtonNames(const ControllerState& state);

    // The platform set: W from VESTARI_DREAMCAST_CORE_WORK_DIR / VESTARI_NAOMI_CORE_WORK_DIR /
    // VESTARI_NAOMI2_CORE_WORK_DIR when non-empty, else defaultWorkDirectory. Nothing is touched on disk.
    static DreamcastCoreRuntimeDirectories runtimeDirectories(ConsoleKind console, const EnvironmentMap& environment);
    // The data folder (XDG_DATA_HOME, else HOME/.local/share, else the user's) + "Vestari/<Core folder>".
    static std::filesystem::path defaultWorkDirectory(ConsoleKind console, const EnvironmentMap& environment);
    // A fresh per-session set under W/"sessions"/<lower-case UUID>; home and data folders shared.
    static DreamcastCoreRuntimeDirectories isolatedSessionDirectories(const DreamcastCoreRuntimeDirectories& platform);
    // Creates the five folders in order; the first failure is thrown.
    static void ensureRuntimeDirectories(const DreamcastCoreRuntimeDirectories& directories);

    // The URL Flycast boots for a game: the game itself, or a link in W/"launch-dependencies" beside links to
    // every archive of its folder and of its "ROMs" root. Throws NESCoreError or FileOperationError.
    static std::filesystem::path prepareFlycastArcadeLaunchURL(const std::filesystem::path& rom, ConsoleKind console,
                                                               const std::filesystem::path& workDirectory);
    // The folder's entry named `name`, the exact spelling first, else ignoring case (names we did not write).
    static std::optional<std::filesystem::path> entryIgnoringCase(const std::filesystem::path& folder,
                                                                  const std::string& name);
    // The nearest ancestor folder named "ROMs" in any case.
    static std::optional<std::filesystem::path> romRootDirectory(const std::filesystem::path& file);

    static std::string flycastCanonicalShortName(const std::filesystem::path& rom);
    // The last 256 KiB of a file (all of a smaller one); none when unreadable.
    static std::optional<Bytes> zipCentralDirectoryTail(const std::filesystem::path& file);

private:
    struct Started {
        std::unique_ptr<FlycastSharedMemoryFrameSession> session;
        std::unique_ptr<DreamcastInputSharedMemoryWriter> writer;
        std::filesystem::path sidecarURL;
    };
    // Makes and starts the session, opens the input file and writes the last input and the sidecar; a failure
    // after the start stops the new session.
    Started startSession(const FlycastHostSessionRequest& request, std::stop_token stop = {},
                         FlycastSharedMemoryFrameSession::StartDeadline deadline = std::nullopt);
    void commit(Started started);
    static FlycastSharedMemoryFrameReadResult readFrameWithRetry(FlycastSharedMemoryFrameSession& session, int attempts);
    [[noreturn]] void throwRuntimeEnded() const;
    EmulatorFrame stepSessionFrame();
    // Time with the same frame number, counted only while stepping (a paused loop does not add to it).
    void noteStalledStep();
    static bool isBlankFrame(const std::exception_ptr& failure);

    ConsoleKind console_;
    SessionMaker makeSession_;
    std::unique_ptr<FlycastSharedMemoryFrameSession> session_;
    std::stop_token loadStopToken_;
    std::optional<std::filesystem::path> romURL_;
    std::optional<std::pair<int, int>> lastVideoSize_;
    std::map<std::int64_t, ControllerState> controllerStates_;
    std::optional<std::filesystem::path> inputStateURL_;
    std::unique_ptr<DreamcastInputSharedMemoryWriter> inputWriter_;
    double outputAudioSampleRate_ = 48000;
    CPSButtonPreset arcadeButtonPreset_ = CPSButtonPreset::beatEmUp2;
    std::optional<EmulatorFrame> lastFrame_;
    std::optional<std::uint64_t> lastFrameIndex_;
    std::int64_t lastNonZeroByteCount_ = 0;
    int failedReadsInARow_ = 0;
    double stalledSeconds_ = 0;
    std::optional<std::string> runtimeNotice_;
    std::optional<std::chrono::steady_clock::time_point> lastStepAt_;
    std::int64_t lastAudioSampleCount_ = 0;
    std::int64_t lastControllerPlayer_ = 0;
    std::uint16_t lastControllerInputMask_ = 0;
    DreamcastAnalogInputState lastControllerAnalogInput_;
    std::vector<std::string> lastControllerPressedButtons_;
    std::optional<std::filesystem::path> lastControllerInputSidecarURL_;
    bool lastControllerInputSidecarWriteSucceeded_ = false;
    std::optional<std::int64_t> lastWrittenControllerPlayer_;
    std::optional<std::uint16_t> lastWrittenControllerInputMask_;
    std::optional<DreamcastAnalogInputState> lastWrittenControllerAnalogInput_;
    // The silence of one frame, shared between frames while its length stays the same.
    SharedSamples silence_;
};

} // namespace vestari
