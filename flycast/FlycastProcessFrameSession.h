#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flycast/FlycastSharedMemoryFrameSession.h"

namespace vestari {

class ChildProcess;
struct ProcessOptions;

// Brings windows to the front. The process hook defaults to the X11 helper (_NET_ACTIVE_WINDOW); the Qt
// shell fills the self hook. Both may be empty.
struct FlycastApplicationActivation {
    static std::function<void(pid_t)>& activateProcess();
    static std::function<void()>& activateSelf();
};

// A Flycast run as a child process writing the frame hand-off files: the launch with its retries, the
// environment, the stop and the reaping. The child-process and helper sessions fill in how the first frame
// is awaited and how long a stop waits.
class FlycastProcessFrameSession : public FlycastSharedMemoryFrameSession {
public:
    struct Traits {
        std::string logKind;     // "core" or "external-helper"
        bool childOnlyEntries;   // SDL_QUIT_ON_LAST_WINDOW_CLOSE and VESTARI_FLYCAST_IGNORE_SDL_QUIT_FOR_PROBE
        double stopGraceSeconds; // after SIGTERM
        double stopPollSeconds;
    };

    FlycastProcessFrameSession(FlycastHostSessionRequest request, Traits traits);
    ~FlycastProcessFrameSession() override;

    void start() override;
    std::optional<std::uint64_t> latestFrameIndex() override;
    void stop() override;
    std::optional<int> endedRuntimeStatus() override;
    bool endedRuntimeBySignal() override;
    double stopSeconds() const override { return traits_.stopGraceSeconds; }

    const FlycastHostSessionRequest& request() const { return request_; }
    const std::filesystem::path& frameURL() const { return frameURL_; }
    const std::filesystem::path& metadataURL() const { return metadataURL_; }
    const std::filesystem::path& stdoutURL() const { return stdoutURL_; }
    const std::filesystem::path& stderrURL() const { return stderrURL_; }
    std::optional<std::int32_t> lastProcessIdentifier() const { return lastProcessIdentifier_; }
    std::optional<std::int32_t> lastTerminationStatus() const { return lastTerminationStatus_; }
    bool lastStopUsedSIGKILL() const { return lastStopUsedSIGKILL_; }

    // The session's own entries, in order (trace entry last when its condition holds in appEnvironment).
    std::vector<std::pair<std::string, std::string>> fixedEnvironment(
        const std::map<std::string, std::string, std::less<>>& appEnvironment) const;
    // The child's whole environment: the application's, the overrides over it, the session's entries over both.
    std::map<std::string, std::string> childEnvironment(
        const std::map<std::string, std::string, std::less<>>& appEnvironment) const;
    // SIGTERM, then SIGKILL when the child still runs after the grace time (checked every poll); reaps it.
    // True when it had to be killed.
    static bool terminate(ChildProcess& child, double graceSeconds, double pollSeconds);

    // The five arguments after the executable.
    std::vector<std::string> arguments() const;

protected:
    // Returns once a first frame is there, or throws (the attempt fails).
    virtual void waitForFirstFrame() = 0;
    virtual void afterFirstFrame() {}
    virtual void afterStop() {}

    bool processPresent() const { return process_ != nullptr; }
    bool processRunning();
    [[noreturn]] void throwExitedBeforeFirstFrame() const;
    static void pause(double seconds);

    FlycastMappedFramePool mappedFramePool_;

private:
    FlycastHostSessionRequest request_;
    Traits traits_;
    std::filesystem::path frameURL_, metadataURL_, stdoutURL_, stderrURL_;
    std::unique_ptr<ChildProcess> process_;
    std::optional<std::int32_t> lastProcessIdentifier_;
    std::optional<std::int32_t> lastTerminationStatus_;
    bool lastStopUsedSIGKILL_ = false;

    ProcessOptions prepareLaunch();
    void launch(const ProcessOptions& options);
};

} // namespace vestari
