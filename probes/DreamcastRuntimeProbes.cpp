/*
 * Runs the Dreamcast runtime checks and turns what they observe into "key=value" lines. The probes
 * that start a core or a helper share one path: read their variables, start, collect frames, stop,
 * then build the outcome, with a thrown standard exception becoming a failure under the probe's
 * own variable name. The external helper and shutdown probes build their session from the same
 * request, so they differ only in what they measure. The factory and configuration probes share
 * one lookup of the runtime switch and core type, and neither loads a game.
 */
#include "probes/DreamcastRuntimeProbes.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "flycast/DreamcastCore.h"
#include "flycast/FlycastSharedMemoryFrameReader.h"
#include "flycast/FlycastSharedMemoryHostSession.h"
#include "probes/CoreRuntimeProbeCommand.h"
#include "probes/FlycastHostProbeCommand.h"
#include "session/EmulatorCoreFactory.h"

namespace fs = std::filesystem;

namespace vestari {

namespace {

using WallClock = std::chrono::steady_clock;

// Zero, negative and NaN settings fail the comparison and return at once, so a poll interval of 0
// makes the caller's loop run without pausing.
void sleepSeconds(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Turns a timeout into a point on the steady clock, which does not jump when the system time is
// changed. The range checks come before the conversion because casting a double that does not fit
// the clock's integer ticks is undefined behaviour. The first test is written as a negation so
// that NaN, which fails every comparison, also ends up as the unlimited deadline.
WallClock::time_point deadlineAfter(double seconds) {
    const auto now = WallClock::now();
    // A huge or infinite setting waits as long as a clock can say.
    if (!(seconds < 1e9)) return WallClock::time_point::max();
    // Zero or less gives a deadline that has already passed: a core probe with timeout 0 still
    // loads the game, then fails with zero frames before its first step.
    if (!(seconds > 0)) return now;
    return now + std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(seconds));
}

// The factory's Dreamcast core, the switch read again.
std::pair<bool, std::string> factoryChoice() {
    // The core is created only to learn its concrete type and is destroyed on return; nothing is
    // loaded into it.
    const auto core = CoreRuntimeProbeCommand::makeFactoryCore(ConsoleKind::dreamcast);
    return {DreamcastCoreRuntimeConfiguration::isRuntimeEnabled(), CoreRuntimeProbeCommand::typeName(*core)};
}

} // namespace

// Only fills in fields: no folder is created and no path is checked here. The fields not set keep
// the defaults of the request type. The caller chooses the writer wait, a fixed 30 seconds for the
// external helper probe and the configured timeout for the shutdown probe.
FlycastHostSessionRequest DreamcastRuntimeProbes::helperRequest(const std::string& app, const std::string& rom,
                                                                const std::string& workDirectory,
                                                                double writerReadySeconds) {
    const fs::path work = workDirectory;
    FlycastHostSessionRequest request;
    request.appURL = app;
    request.romURL = rom;
    request.homeDirectory = work / "home";
    request.logDirectory = work / "logs";
    request.sharedMemoryDirectory = work / "shared-memory";
    request.runtimeName = "dreamcast";
    request.rendererPreference = FlycastRendererPreference::openGL;
    request.writerReadySeconds = writerReadySeconds;
    request.maxStartAttempts = 3;
    return request;
}

// Loads the game into a core in this process and steps it until enough distinct frames have been
// seen or the deadline passes. Success is reachable only through the break inside the counting
// branch, so the size, byte count and last index in the report describe the same frame.
ProbeOutcome DreamcastRuntimeProbes::runCoreProbe(const ProbeEnvironment& env) {
    constexpr const char* variable = "VESTARI_DREAMCAST_CORE_PROBE";
    // Declared outside the try block so that the catch handler can still shut it down. That
    // handler also runs when a required variable is missing, so shutdown() is then called on a
    // core that was never loaded.
    DreamcastCore core(ConsoleKind::dreamcast);
    try {
        const fs::path rom = FlycastHostProbeCommand::requiredPath("VESTARI_DREAMCAST_CORE_ROM", env);
        const std::int64_t minimum = probe_integer(env, "VESTARI_DREAMCAST_CORE_MIN_FRAMES").value_or(3);
        const double timeout = probe_double(env, "VESTARI_DREAMCAST_CORE_TIMEOUT_SECONDS").value_or(12);
        const double poll = probe_double(env, "VESTARI_DREAMCAST_CORE_POLL_INTERVAL_SECONDS").value_or(0.1);
        // The deadline includes the load.
        const auto deadline = deadlineAfter(timeout);
        core.load({}, rom);
        // A load that used up the whole timeout fails here with a count of 0, instead of being
        // given one more step.
        if (WallClock::now() >= deadline) throw FlycastSharedMemoryFrameReaderError::liveReadTimedOut(0, std::nullopt);

        // Indices already counted. A step may return the same frame again, and only a new index
        // adds to the count: indices 7, 7, 8, 9 with a minimum of 3 stop at the fourth step with
        // count 3, first 7 and last 9. A set is used instead of a comparison with the previous
        // index, so an index that comes back later is not counted twice.
        std::set<std::uint64_t> counted;
        std::int64_t count = 0;
        std::optional<std::uint64_t> first, last;
        bool firstFlipped = false;
        std::int64_t nonZero = 0;
        EmulatorFrame lastFrame;
        while (true) {
            lastFrame = core.stepFrame();
            const auto index = core.lastFrameIndex();
            // No index means the step has no frame to count; the loop then just waits and tries
            // again until the deadline.
            if (index && counted.insert(*index).second) {
                ++count;
                if (!first) {
                    first = index;
                    firstFlipped = lastFrame.isVerticallyFlipped;
                }
                last = index;
                // Read directly after the step that produced this index, before another step can
                // replace the core's value.
                nonZero = core.lastNonZeroByteCount();
                // A minimum of 0 or below still needs one frame.
                if (count >= minimum) break;
            }
            // The deadline is tested after the sleep, so at least one step is made, and the probe
            // can overrun its timeout by one step and one interval. With the defaults of 0.1 and
            // 12 seconds there are at most about 120 steps.
            sleepSeconds(poll);
            if (WallClock::now() >= deadline) break;
        }
        // The second condition matters for a minimum of 0 or below, where a count of 0 would
        // otherwise pass and the empty first and last indices would be dereferenced below. With a
        // minimum of 3 and two frames seen, the error carries the count 2.
        if (count < minimum || !first) throw FlycastSharedMemoryFrameReaderError::liveReadTimedOut(count, std::nullopt);
        core.shutdown();
        return ProbeOutcome::success({
            "VESTARI_DREAMCAST_CORE_PROBE_OK",
            "dreamcastCoreFramesRead=" + std::to_string(count),
            "firstFrameIndex=" + std::to_string(*first),
            "firstFrameIsVerticallyFlipped=" + probe_bool(firstFlipped),
            "lastFrameIndex=" + std::to_string(*last),
            "width=" + std::to_string(lastFrame.width()),
            "height=" + std::to_string(lastFrame.height()),
            "pixelFormat=RGBA8",
            "nonZeroBytes=" + std::to_string(nonZero),
            "nonZeroColorBytes=" + std::to_string(nonZero),
        });
    } catch (const std::exception& error) {
        core.shutdown();
        return ProbeOutcome::failure(variable, probe_error_description(error));
    }
}

// Starts the helper in its own session and reads live frames from it. The configured timeout and
// poll interval govern the reading only; the wait for the writer is the fixed 30 seconds in the
// request.
ProbeOutcome DreamcastRuntimeProbes::runExternalHelperProbe(const ProbeEnvironment& env) {
    constexpr const char* variable = "VESTARI_DREAMCAST_EXTERNAL_HELPER_PROBE";
    try {
        const auto app = FlycastHostProbeCommand::requiredPath("VESTARI_DREAMCAST_EXTERNAL_HELPER_HOST_APP", env);
        const auto rom = FlycastHostProbeCommand::requiredPath("VESTARI_DREAMCAST_EXTERNAL_HELPER_ROM", env);
        const auto work = FlycastHostProbeCommand::requiredPath("VESTARI_DREAMCAST_EXTERNAL_HELPER_WORK_DIR", env);
        const std::int64_t minimum = probe_integer(env, "VESTARI_DREAMCAST_EXTERNAL_HELPER_MIN_FRAMES").value_or(3);
        const double timeout = probe_double(env, "VESTARI_DREAMCAST_EXTERNAL_HELPER_TIMEOUT_SECONDS").value_or(30);
        const double poll = probe_double(env, "VESTARI_DREAMCAST_EXTERNAL_HELPER_POLL_INTERVAL_SECONDS").value_or(0.1);
        // A failure drops the session, whose destructor stops the helper.
        auto session = std::make_unique<FlycastExternalSharedMemoryHelperSession>(helperRequest(app, rom, work, 30));
        session->start();
        // The setting is 64 bits wide but the reader is given an int, so it is limited first
        // instead of wrapping: 5000000000 becomes 2147483647.
        const auto clampedMinimum = static_cast<int>(std::clamp<std::int64_t>(minimum, INT32_MIN, INT32_MAX));
        const auto result = session->readLiveFrames(clampedMinimum, timeout, poll);
        // Guards the back() below, which is undefined on an empty list. A minimum of 0 or less
        // therefore cannot turn an empty read into a success.
        if (result.frames.empty()) throw FlycastSharedMemoryFrameReaderError::liveReadTimedOut(0, std::nullopt);
        // A reference into result, which must stay alive until the lines are built. The size, row
        // and byte values reported come from this last frame, while the first and last indices
        // come from the read as a whole.
        const FlycastSharedMemoryFrameReadResult& frame = result.frames.back();
        session->stop();
        return ProbeOutcome::success({
            "VESTARI_DREAMCAST_EXTERNAL_HELPER_PROBE_OK",
            "dreamcastExternalHelperFramesRead=" + std::to_string(result.frames.size()),
            "firstFrameIndex=" + std::to_string(result.firstFrameIndex),
            "lastFrameIndex=" + std::to_string(result.lastFrameIndex),
            "width=" + std::to_string(frame.descriptor.width),
            "height=" + std::to_string(frame.descriptor.height),
            "bytesPerRow=" + std::to_string(frame.descriptor.bytesPerRow),
            "byteCount=" + std::to_string(frame.descriptor.byteCount),
            "pixelFormat=" + frame.descriptor.pixelFormat,
            "nonZeroBytes=" + std::to_string(frame.nonZeroByteCount),
            "nonZeroColorBytes=" + std::to_string(frame.nonZeroByteCount),
            "flycastStdout=" + session->stdoutURL().string(),
            "flycastStderr=" + session->stderrURL().string(),
        });
    } catch (const std::exception& error) {
        return ProbeOutcome::failure(variable, probe_error_description(error));
    }
}

ProbeOutcome DreamcastRuntimeProbes::runFactoryProbe() {
    const auto [enabled, type] = factoryChoice();
    return ProbeOutcome::success({"VESTARI_DREAMCAST_FACTORY_PROBE_OK", "dreamcastRuntimeEnabled=" + probe_bool(enabled),
                                  "dreamcastFactoryCoreType=" + type});
}

// The session mode comes from the environment passed in, whereas the switch and the core type come
// from the factory lookup, which takes no environment. The raw text is reported beside the parsed
// mode so that a setting and its interpretation can be compared; an absent variable gives an empty
// value.
ProbeOutcome DreamcastRuntimeProbes::runRuntimeConfigurationProbe(const ProbeEnvironment& env) {
    const auto [enabled, type] = factoryChoice();
    const auto mode = dreamcast_core_session_mode::current(env);
    const std::string raw = probe_optional_path(env, "VESTARI_DREAMCAST_CORE_SESSION_MODE").value_or("");
    return ProbeOutcome::success({
        "VESTARI_DREAMCAST_RUNTIME_CONFIGURATION_PROBE_OK",
        "dreamcastRuntimeEnabled=" + probe_bool(enabled),
        "dreamcastFactoryCoreType=" + type,
        "dreamcastSessionMode=" + std::string(dreamcast_core_session_mode::rawValue(mode)),
        "dreamcastSessionModeRaw=" + raw,
        "dreamcastSessionModeIsExternalHelper=" + probe_bool(mode == DreamcastCoreSessionMode::externalHelper),
        "dreamcastSessionModeIsXPCService=" + probe_bool(mode == DreamcastCoreSessionMode::runtimeService),
    });
}

ProbeOutcome DreamcastRuntimeProbes::runProductContractProbe(const ProbeEnvironment& env) {
    constexpr const char* variable = "VESTARI_DREAMCAST_PRODUCT_CONTRACT_PROBE";
    try {
        const auto directories = DreamcastCore::runtimeDirectories(ConsoleKind::dreamcast, env);
        // Must run before the report is built, because the line on whether the Flycast data folder
        // exists describes the state after this call.
        DreamcastCore::ensureRuntimeDirectories(directories);
        // Constructed only to ask for its sample rate; no game is loaded. The rate and the channel
        // count then determine the silent block whose length is reported as the samples per video
        // frame.
        DreamcastCore core(ConsoleKind::dreamcast);
        const double rate = core.audioSampleRate();
        const int channels = DreamcastCore::audioChannelCount;
        const auto silence = DreamcastCore::silentAudioSamples(rate, channels);
        // The data folder's form of the product folder: where the default work folder lies.
        const std::string productFolder = DreamcastCore::defaultWorkDirectory(ConsoleKind::dreamcast, env).string();
        // A substring test, so a work folder equal to the default one and a folder nested below it
        // both count.
        const bool inProductFolder = directories.workDirectory.string().find(productFolder) != std::string::npos;
        // Selects the exists() overload that reports errors through this object instead of
        // throwing; a folder that cannot be examined is then reported as not existing.
        std::error_code ignored;
        return ProbeOutcome::success({
            "VESTARI_DREAMCAST_PRODUCT_CONTRACT_PROBE_OK",
            "dreamcastRuntimeEnabled=" + probe_bool(DreamcastCoreRuntimeConfiguration::isRuntimeEnabled()),
            "dreamcastRuntimeWorkDirectory=" + directories.workDirectory.string(),
            "dreamcastRuntimeWorkDirectoryIsApplicationSupport=" + probe_bool(inProductFolder),
            "dreamcastRuntimeHomeDirectory=" + directories.homeDirectory.string(),
            "dreamcastRuntimeFlycastDataDirectory=" + directories.flycastDataDirectory.string(),
            "dreamcastRuntimeFlycastDataDirectoryExists=" + probe_bool(fs::exists(directories.flycastDataDirectory, ignored)),
            "dreamcastRuntimeLogDirectory=" + directories.logDirectory.string(),
            "dreamcastRuntimeSharedMemoryDirectory=" + directories.sharedMemoryDirectory.string(),
            "dreamcastRuntimeInputStatePath=" + directories.inputStateURL.string(),
            "dreamcastRuntimeAudioChannelCount=" + std::to_string(channels),
            "dreamcastRuntimeAudioSampleRate=" + std::to_string(static_cast<std::int64_t>(rate)),
            "dreamcastRuntimeAudioSamplesPerVideoFrame=" + std::to_string(silence.size()),
            "dreamcastRuntimeAudioSamplesPending=false",
            "dreamcastRuntimeMapleSidecarEnvironment=VESTARI_FLYCAST_INPUT_STATE_PATH",
            "dreamcastRuntimeMapleInjectionTrace=VESTARI_FLYCAST_MAPLE_INJECTED",
            "dreamcastRuntimeMapleInjectionPending=false",
        });
    } catch (const std::exception& error) {
        return ProbeOutcome::failure(variable, probe_error_description(error));
    }
}

// Kept apart from the probe, so the lines and the status can be produced from given evidence
// without starting a helper. A missing termination status is printed as -1.
ProbeOutcome DreamcastRuntimeProbes::shutdownOutcome(const ShutdownEvidence& e) {
    ProbeOutcome outcome = ProbeOutcome::success({
        "VESTARI_DREAMCAST_SHUTDOWN_PROBE_OK",
        "dreamcastShutdownSessionMode=external-helper",
        "dreamcastShutdownProcessIdentifier=" + std::to_string(e.processIdentifier),
        "dreamcastShutdownProcessGone=" + probe_bool(e.processGone),
        "dreamcastShutdownTerminationStatus=" + std::to_string(e.terminationStatus.value_or(-1)),
        "dreamcastShutdownUsedSIGKILL=" + probe_bool(e.usedSIGKILL),
        "dreamcastShutdownFrameIndex=" + std::to_string(e.frameIndex),
        "dreamcastShutdownNonZeroColorBytes=" + std::to_string(e.nonZeroColorBytes),
    });
    // A process that outlives its stop is reported with every line and status 2, without a failure line.
    if (!e.processGone) outcome.status = 2;
    return outcome;
}

ProbeOutcome DreamcastRuntimeProbes::runShutdownProbe(const ProbeEnvironment& env) {
    constexpr const char* variable = "VESTARI_DREAMCAST_SHUTDOWN_PROBE";
    try {
        const auto app = FlycastHostProbeCommand::requiredPath("VESTARI_DREAMCAST_SHUTDOWN_HOST_APP", env);
        const auto rom = FlycastHostProbeCommand::requiredPath("VESTARI_DREAMCAST_SHUTDOWN_ROM", env);
        const auto work = FlycastHostProbeCommand::requiredPath("VESTARI_DREAMCAST_SHUTDOWN_WORK_DIR", env);
        const double timeout = probe_double(env, "VESTARI_DREAMCAST_SHUTDOWN_TIMEOUT_SECONDS").value_or(30);
        auto session = std::make_unique<FlycastExternalSharedMemoryHelperSession>(helperRequest(app, rom, work, timeout));
        session->start();
        // Reading a frame before the stop shows that the helper was really running, so the
        // evidence is about ending a working process. If the read throws, the session's destructor
        // cleans up.
        const auto frame = session->readFrame();
        // Taken before the stop, while the helper is running, because the check afterwards needs
        // the number of that very process.
        const auto pid = session->lastProcessIdentifier();
        if (!pid)
            throw FlycastHostBridgeError::processLaunchFailed("Flycast helper process did not expose a process identifier.");
        session->stop();
        // Leaves the system a moment to finish the exit, since a process that has ended but has
        // not yet been reaped still answers the check below.
        sleepSeconds(0.2);
        ShutdownEvidence evidence;
        evidence.processIdentifier = *pid;
        // Signal 0 delivers nothing and only tests whether the process can be signalled; a nonzero
        // result is taken as gone.
        evidence.processGone = ::kill(*pid, 0) != 0;
        evidence.terminationStatus = session->lastTerminationStatus();
        evidence.usedSIGKILL = session->lastStopUsedSIGKILL();
        evidence.frameIndex = frame.metadata.frameIndex;
        evidence.nonZeroColorBytes = frame.nonZeroByteCount;
        return shutdownOutcome(evidence);
    } catch (const std::exception& error) {
        return ProbeOutcome::failure(variable, probe_error_description(error));
    }
}

// Reports the configured text next to the path the resolver made of it. A resolved file that
// cannot be executed is still a success with the flag false; only an exception makes the probe
// fail.
ProbeOutcome DreamcastRuntimeProbes::runHostResolverProbe(const ProbeEnvironment& env) {
    constexpr const char* variable = "VESTARI_DREAMCAST_HOST_RESOLVER_PROBE";
    try {
        const std::string raw = probe_value(env, "VESTARI_DREAMCAST_CORE_HOST_APP").value_or("");
        const fs::path resolved = DreamcastCoreHostAppResolver::resolve(env);
        std::error_code ignored;
        // The regular-file test is needed because access() with X_OK also succeeds for a directory
        // that may be searched, such as an application bundle folder.
        const bool executable = fs::is_regular_file(resolved, ignored) && ::access(resolved.c_str(), X_OK) == 0;
        return ProbeOutcome::success({
            "VESTARI_DREAMCAST_HOST_RESOLVER_PROBE_OK",
            "dreamcastHostApp=" + raw,
            "dreamcastHostResolvedExecutable=" + resolved.string(),
            "dreamcastHostExecutable=" + probe_bool(executable),
        });
    } catch (const std::exception& error) {
        return ProbeOutcome::failure(variable, probe_error_description(error));
    }
}

} // namespace vestari
