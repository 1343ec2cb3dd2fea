/*
 * Runs the emulator as a child process that hands frames over through files, and keeps the record
 * of how it ended. start loops over attempts: stop clears what the previous one left, the
 * directories, logs and environment are prepared, launch spawns the child, and the derived class
 * waits for a first frame. A failed attempt is stopped, then retried after a pause or its
 * exception is rethrown. stop is the common exit path: it ends and reaps the child, stores its
 * status, drops the mapped frames and runs the request's cleanup.
 */
#include "flycast/FlycastProcessFrameSession.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "flycast/FlycastProductRuntimeConfiguration.h"
#include "library/model/DisplayPreferences.h"
#include "platform/FileOperations.h"
#include "platform/Process.h"
#include "platform/X11Windows.h"

namespace fs = std::filesystem;

namespace vestari {

namespace {

// Only the exact value "1" counts; an unset key, "true" or "yes" gives false.
bool isOne(const std::map<std::string, std::string, std::less<>>& env, const char* key) {
    auto it = env.find(key);
    return it != env.end() && it->second == "1";
}

// The file type is tested as well because directories usually carry execute permission and would
// pass access alone. A path that cannot be examined gives false, not an exception.
bool isExecutableFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

// Returns a reference to a function-local static, so assigning to the result replaces the hook for
// the whole process. The default is built on first use, and launch tests for an empty hook before
// calling it.
std::function<void(pid_t)>& FlycastApplicationActivation::activateProcess() {
    static std::function<void(pid_t)> hook = [](pid_t pid) { x11_activate_window_of_process(pid); };
    return hook;
}

std::function<void()>& FlycastApplicationActivation::activateSelf() {
    static std::function<void()> hook;
    return hook;
}

FlycastProcessFrameSession::FlycastProcessFrameSession(FlycastHostSessionRequest request, Traits traits)
    : request_(std::move(request)), traits_(std::move(traits)) {
    using namespace flycast_frame_session;
    frameURL_ = request_.sharedMemoryDirectory / frameFileName;
    metadataURL_ = request_.sharedMemoryDirectory / metadataFileName;
    const std::string prefix = "flycast-" + request_.runtimeName + "-" + traits_.logKind;
    stdoutURL_ = request_.logDirectory / (prefix + "-stdout.log");
    stderrURL_ = request_.logDirectory / (prefix + "-stderr.log");
}

// Virtual calls made from here reach this class's own afterStop, not a derived override. A derived
// session whose afterStop matters must therefore call stop in its own destructor, which leaves
// process_ null here.
FlycastProcessFrameSession::~FlycastProcessFrameSession() {
    // The session alone ends its child; a derived session has stopped it already.
    if (process_) stop();
}

std::vector<std::pair<std::string, std::string>> FlycastProcessFrameSession::fixedEnvironment(
    const std::map<std::string, std::string, std::less<>>& appEnvironment) const {
    using namespace flycast_frame_session;
    std::vector<std::pair<std::string, std::string>> entries;
    entries.emplace_back("HOME", request_.homeDirectory.string());
    if (traits_.childOnlyEntries) entries.emplace_back("SDL_QUIT_ON_LAST_WINDOW_CLOSE", "0");
    entries.emplace_back("SDL_VIDEO_HIGHDPI_DISABLED", "1");
    entries.emplace_back("VESTARI_FLYCAST_SHARED_MEMORY_RENDER_WRITER", "1");
    if (traits_.childOnlyEntries) entries.emplace_back("VESTARI_FLYCAST_IGNORE_SDL_QUIT_FOR_PROBE", "1");
    entries.emplace_back("VESTARI_FLYCAST_SHARED_MEMORY_FRAME_PATH", frameURL_.string());
    entries.emplace_back("VESTARI_FLYCAST_SHARED_MEMORY_METADATA_PATH", metadataURL_.string());
    entries.emplace_back("VESTARI_FLYCAST_LOW_LATENCY_VIDEO", "1");
    entries.emplace_back("VESTARI_FLYCAST_INPUT_STATE_PATH", (request_.sharedMemoryDirectory / inputStateFileName).string());
    entries.emplace_back("VESTARI_FLYCAST_INPUT_SHARED_MEMORY_PATH",
                         (request_.sharedMemoryDirectory / inputSharedMemoryFileName).string());
    entries.emplace_back("VESTARI_FLYCAST_MANAGED_INPUT", "1");
    // The condition looks at the application's environment, not at the request's overrides: an
    // override that sets VESTARI_NAOMI_TRACE to 1 reaches the child but does not add this entry.
    if (isOne(appEnvironment, "VESTARI_DREAMCAST_TRACE") || isOne(appEnvironment, "VESTARI_NAOMI_TRACE"))
        entries.emplace_back("VESTARI_FLYCAST_SHARED_MEMORY_WRITER_TRACE", "1");
    return entries;
}

std::map<std::string, std::string> FlycastProcessFrameSession::childEnvironment(
    const std::map<std::string, std::string, std::less<>>& appEnvironment) const {
    // Later layers overwrite earlier ones by key. If the application has HOME=/a and an override
    // says /b, the child still gets request_.homeDirectory, because fixedEnvironment is applied
    // last.
    std::map<std::string, std::string> environment(appEnvironment.begin(), appEnvironment.end());
    for (const auto& [key, value] : request_.environmentOverrides) environment[key] = value;
    for (const auto& [key, value] : fixedEnvironment(appEnvironment)) environment[key] = value;
    return environment;
}

std::vector<std::string> FlycastProcessFrameSession::arguments() const {
    return {"-config",
            FlycastProductRuntimeConfiguration::commandLineValue(request_.runtimeName, request_.rendererPreference,
                                                                 request_.cabinetNetworkProfile),
            request_.romURL.string(), "-ApplePersistenceIgnoreState", "YES"};
}

void FlycastProcessFrameSession::pause(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool FlycastProcessFrameSession::processRunning() { return process_ && process_->isRunning(); }

void FlycastProcessFrameSession::throwExitedBeforeFirstFrame() const {
    throw FlycastHostBridgeError::processExitedBeforeFirstFrame(flycast_frame_session::logText(stdoutURL_), flycast_frame_session::logText(stderrURL_));
}

ProcessOptions FlycastProcessFrameSession::prepareLaunch() {
    using namespace flycast_frame_session;
    // Files left by an earlier run must go before the spawn, or their metadata could be taken for
    // this child's first frame. Removal errors are ignored, as the files are often absent.
    for (const fs::path& stale : {frameURL_, fs::path(frameURL_.string() + ".0"), fs::path(frameURL_.string() + ".1"),
                                  fs::path(frameURL_.string() + ".2"), metadataURL_}) {
        std::error_code ignored;
        fs::remove(stale, ignored);
    }
    // Emptied for each attempt, so the log text put into an early-exit error comes from that
    // attempt alone.
    for (const fs::path& log : {stdoutURL_, stderrURL_}) std::ofstream(log, std::ios::binary | std::ios::trunc);

    ProcessOptions options;
    options.executable = request_.appURL;
    options.arguments = arguments();
    options.environment = childEnvironment(process_environment());
    // The stream above reports no error, so each log is opened once more here to turn an
    // unwritable path into a FileOperationError before anything is spawned.
    for (const fs::path& log : {stdoutURL_, stderrURL_}) {
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) throw FileOperationError("openForWriting", log, std::error_code(errno, std::generic_category()).message());
        ::close(fd);
    }
    options.stdoutPath = stdoutURL_;
    options.stderrPath = stderrURL_;
    return options;
}

void FlycastProcessFrameSession::launch(const ProcessOptions& options) {
    // If spawn throws, process_ stays null and the last-run fields below keep their earlier
    // values. They are reset only once a new child exists.
    process_ = ChildProcess::spawn(options); // ProcessError: the attempt fails
    lastProcessIdentifier_ = process_->pid();
    lastTerminationStatus_.reset();
    lastStopUsedSIGKILL_ = false;
    if (auto& activate = FlycastApplicationActivation::activateProcess()) activate(process_->pid());
}

void FlycastProcessFrameSession::start() {
    if (!isExecutableFile(request_.appURL)) throw FlycastHostBridgeError::missingHostApp(request_.appURL.string());
    std::error_code ec;
    if (!fs::exists(request_.romURL, ec)) throw FlycastHostBridgeError::missingROM(request_.romURL.string());
    // A value of zero or less still gives one attempt. With 3, failures one and two may be retried
    // after half a second, and the third is rethrown.
    const int attempts = std::max(request_.maxStartAttempts, 1);
    for (int attempt = 1;; ++attempt) {
        // Also needed on the first pass, since start may be called while an earlier child is still
        // running. It runs the request's cleanup, so the directories are prepared after it.
        stop();
        throwIfStartCancelled();
        // Folder and log failures end the start at once, whatever attempts remain.
        flycast_frame_session::prepareDirectories(request_);
        const ProcessOptions options = prepareLaunch();
        std::exception_ptr failure;
        try {
            launch(options);
            waitForFirstFrame();
            afterFirstFrame();
            return;
        } catch (...) {
            // Kept rather than handled inside the catch, so that stop and the cancellation check
            // run first. A cancelled start then reports the cancellation instead of this failure.
            failure = std::current_exception();
        }
        stop();
        // An abandoned load launches nothing more.
        throwIfStartCancelled();
        if (attempt >= attempts) std::rethrow_exception(failure);
        // An attempt that could not wait out its first frame before the load gives up would only be killed.
        if (!attemptFitsStartDeadline(0.5)) std::rethrow_exception(failure);
        if (!pauseUnlessCancelled(0.5)) throw FlycastStartCancelled();
    }
}

std::optional<std::uint64_t> FlycastProcessFrameSession::latestFrameIndex() {
    // The qualified name selects the free function; unqualified, it would find this member. The
    // index is read through the metadata path on each call and nothing is cached here.
    return flycast_frame_session::latestFrameIndex(metadataURL_);
}

// Empty while no child exists or it still runs. A signal number and an exit code share the same
// int, so 9 may mean either; endedRuntimeBySignal tells them apart.
std::optional<int> FlycastProcessFrameSession::endedRuntimeStatus() {
    if (!process_ || process_->isRunning()) return std::nullopt;
    if (auto signal = process_->terminatingSignal()) return *signal;
    return process_->exitStatus();
}

bool FlycastProcessFrameSession::endedRuntimeBySignal() {
    return process_ && !process_->isRunning() && process_->terminatingSignal().has_value();
}

bool FlycastProcessFrameSession::terminate(ChildProcess& child, double graceSeconds, double pollSeconds) {
    bool killed = false;
    if (child.isRunning()) {
        ::kill(child.pid(), SIGTERM);
        // The steady clock keeps the grace time unaffected by changes to the system time. The last
        // pause may overrun the deadline by about one poll: with 2 seconds of grace and a poll of
        // 0.5, SIGKILL follows at roughly 2 to 2.5 seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(graceSeconds);
        while (child.isRunning() && std::chrono::steady_clock::now() < deadline) pause(pollSeconds);
        if (child.isRunning()) {
            killed = true;
            ::kill(child.pid(), SIGKILL);
        }
    }
    // Reached also when the child had already exited by itself, since it stays a zombie until it
    // is waited for.
    child.wait(); // reaped exactly once, by the ChildProcess
    return killed;
}

// May be called repeatedly and without a child: the last-run fields then keep their values, while
// afterStop, the pool and the cleanup still run each time. afterStop overrides must tolerate that,
// as start calls stop before and after a failed attempt.
void FlycastProcessFrameSession::stop() {
    if (process_) {
        lastProcessIdentifier_ = process_->pid();
        lastStopUsedSIGKILL_ = terminate(*process_, traits_.stopGraceSeconds, traits_.stopPollSeconds);
        if (auto signal = process_->terminatingSignal()) lastTerminationStatus_ = *signal;
        else lastTerminationStatus_ = process_->exitStatus();
        // Status and signal are read above, because they are lost with the ChildProcess. From here
        // processPresent is false, so afterStop sees a session without a child.
        process_.reset();
    }
    afterStop();
    mappedFramePool_.removeAll();
    request_.cleanupSessionDirectory();
}

} // namespace vestari
