/*
 * Exercises the frame hand-off through environment variables and turns the result into a
 * ProbeOutcome. One path creates a shared surface frame and a shared memory frame and reports
 * both; the other two read frame files, either once or repeatedly until enough distinct frame
 * indices have come. The readers resolve a setting under the primary variable set first and then
 * under the other one, and both go through readOnce. The three run methods turn a std::exception
 * into a failure outcome, so the helpers below them report trouble by throwing.
 */
#include "probes/FrameTransportProbes.h"

#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include "flycast/FlycastHostFrameTransport.h"
#include "probes/FlycastHostProbeCommand.h"

namespace fs = std::filesystem;

namespace vestari {

namespace {

using WallClock = std::chrono::steady_clock;

// The name serves twice in the readers: with "_OK" added it is the first result line, and
// unchanged it is the variable named in the failure line. With runtime and live set it gives
// "VESTARI_RUNTIME_SHARED_MEMORY_LIVE_READER_PROBE", the same text as the variable that selects
// that mode, so the two spellings must stay in step.
std::string tag(FrameTransportProbes::VariableSet set, bool live) {
    return std::string(set == FrameTransportProbes::VariableSet::flycast ? "VESTARI_FLYCAST" : "VESTARI_RUNTIME") +
           (live ? "_SHARED_MEMORY_LIVE_READER_PROBE" : "_SHARED_MEMORY_READER_PROBE");
}

FrameTransportProbes::VariableSet other(FrameTransportProbes::VariableSet set) {
    return set == FrameTransportProbes::VariableSet::flycast ? FrameTransportProbes::VariableSet::runtime
                                                             : FrameTransportProbes::VariableSet::flycast;
}

// Shared by the single and the live reader, so both print these keys in the same order.
void appendDescriptorLines(std::vector<std::string>& lines, const FlycastSharedMemoryFrameReadResult& frame) {
    lines.push_back("width=" + std::to_string(frame.descriptor.width));
    lines.push_back("height=" + std::to_string(frame.descriptor.height));
    lines.push_back("bytesPerRow=" + std::to_string(frame.descriptor.bytesPerRow));
    lines.push_back("byteCount=" + std::to_string(frame.descriptor.byteCount));
    lines.push_back("pixelFormat=" + frame.descriptor.pixelFormat);
}

FlycastSharedMemoryFrameReadResult readOnce(const fs::path& frameURL, const fs::path& metadataURL) {
    // Copied, never mapped, and a blank frame counts as a failed read.
    return FlycastSharedMemoryFrameReader::readFrame(frameURL, metadataURL, nullptr, true);
}

} // namespace

std::string FrameTransportProbes::variableName(VariableSet set, std::string_view suffix) {
    return std::string(set == VariableSet::flycast ? "VESTARI_FLYCAST_SHARED_MEMORY_" : "VESTARI_RUNTIME_SHARED_MEMORY_") +
           std::string(suffix);
}

fs::path FrameTransportProbes::sharedMemoryPath(std::string_view suffix, VariableSet primary, const ProbeEnvironment& env) {
    // An empty primary value counts as absent here, so it does not hide a path given under the
    // other set.
    if (auto value = probe_optional_path(env, variableName(primary, suffix))) return *value;
    return FlycastHostProbeCommand::requiredPath(variableName(other(primary), suffix), env);
}

std::int64_t FrameTransportProbes::sharedMemoryInt(const std::string& primaryKey, const std::string& fallbackKey,
                                                   std::int64_t defaultValue, const ProbeEnvironment& env) {
    // A malformed primary value is passed over without an error: "5s" under the primary key and
    // "8" under the fallback gives 8, and "5s" with no usable fallback gives the default.
    if (auto value = probe_integer(env, primaryKey)) return *value;
    return probe_integer(env, fallbackKey).value_or(defaultValue);
}

double FrameTransportProbes::sharedMemorySeconds(const std::string& primaryKey, const std::string& fallbackKey,
                                                 double defaultValue, const ProbeEnvironment& env) {
    // Same order as sharedMemoryInt, but "inf" and "nan" parse as numbers and are returned as they
    // are, so readLiveFrames has to cope with both.
    if (auto value = probe_double(env, primaryKey)) return *value;
    return probe_double(env, fallbackKey).value_or(defaultValue);
}

ProbeOutcome FrameTransportProbes::runFrameTransportProbe(const ProbeEnvironment& env) {
    constexpr const char* variable = "VESTARI_FLYCAST_FRAME_TRANSPORT_PROBE";
    try {
        // An absent or malformed size falls back to 640 by 480, one dimension at a time; the range
        // is not checked here.
        const std::int64_t width = probe_integer(env, "VESTARI_FLYCAST_FRAME_WIDTH").value_or(640);
        const std::int64_t height = probe_integer(env, "VESTARI_FLYCAST_FRAME_HEIGHT").value_or(480);
        const fs::path directory = FlycastHostProbeCommand::requiredPath("VESTARI_FLYCAST_SHARED_MEMORY_DIR", env);
        // The surface first: with both failing, its error is the one reported.
        const auto surface = FlycastHostFrameTransport::makeSharedSurfaceFrame(width, height);
        const auto file = FlycastHostFrameTransport::makeSharedMemoryFrame(width, height, directory);
        const auto& d = surface.descriptor();
        // Success needs both frames, because these lines are built only after both calls have
        // returned. A surface without an ID is printed as 0, and a file frame without a path as an
        // empty value.
        return ProbeOutcome::success({
            "VESTARI_FLYCAST_FRAME_TRANSPORT_PROBE_OK",
            "transport=ioSurface",
            "iosurfaceID=" + std::to_string(d.sharedSurfaceID.value_or(0)),
            "pixelFormat=" + d.pixelFormat,
            "bytesPerRow=" + std::to_string(d.bytesPerRow),
            "byteCount=" + std::to_string(d.byteCount),
            "transport=sharedMemory",
            "sharedMemoryPath=" + (file.sharedMemoryURL ? file.sharedMemoryURL->string() : std::string()),
            "sharedMemoryBytes=" + std::to_string(file.byteCount),
        });
    } catch (const std::exception& error) {
        return ProbeOutcome::failure(variable, probe_error_description(error));
    }
}

ProbeOutcome FrameTransportProbes::runReaderProbe(const ProbeEnvironment& env, VariableSet primary) {
    const std::string probe = tag(primary, false);
    try {
        const fs::path frameURL = sharedMemoryPath("FRAME_PATH", primary, env);
        const fs::path metadataURL = sharedMemoryPath("METADATA_PATH", primary, env);
        // The paths are resolved before this read, so a missing setting is reported ahead of any
        // trouble with the files.
        const auto frame = readOnce(frameURL, metadataURL);
        std::vector<std::string> lines{probe + "_OK", "readerFramePath=" + frameURL.string(),
                                       "readerMetadataPath=" + metadataURL.string()};
        appendDescriptorLines(lines, frame);
        lines.push_back("frameIndex=" + std::to_string(frame.metadata.frameIndex));
        lines.push_back("nonZeroBytes=" + std::to_string(frame.nonZeroByteCount));
        lines.push_back("nonZeroColorBytes=" + std::to_string(frame.nonZeroByteCount));
        return ProbeOutcome::success(std::move(lines));
    } catch (const std::exception& error) {
        return ProbeOutcome::failure(probe, probe_error_description(error));
    }
}

FrameTransportProbes::LiveReadResult FrameTransportProbes::readLiveFrames(const fs::path& frameURL,
                                                                          const fs::path& metadataURL,
                                                                          std::int64_t minimumFrames,
                                                                          double timeoutSeconds,
                                                                          double pollIntervalSeconds) {
    // A steady clock keeps the timeout independent of changes to the system time.
    const auto start = WallClock::now();
    const auto timedOut = [&] {
        // Written as a negated "less than" so that a NaN timeout, for which the comparison is
        // false, counts as expired at once instead of looping without end. A zero or negative
        // timeout also expires before the first read, while "inf" never does.
        return !(std::chrono::duration<double>(WallClock::now() - start).count() < timeoutSeconds);
    };
    LiveReadResult result;
    // Holds every index met so far, not just the latest, so a frame that comes round again after
    // others is still not counted twice.
    std::set<std::uint64_t> seen;
    std::optional<std::string> lastError;
    while (!timedOut()) {
        try {
            auto frame = readOnce(frameURL, metadataURL);
            const std::uint64_t index = frame.metadata.frameIndex;
            // Reads that return the indices 7, 7, 8, 9 with a minimum of 3 keep 7, 8 and 9 and
            // return after the fourth read. The last index is the one most recently added, not the
            // highest: 9 followed by 3 leaves first 9 and last 3.
            if (seen.insert(index).second) {
                if (result.frames.empty()) result.firstFrameIndex = index;
                result.lastFrameIndex = index;
                result.frames.push_back(std::move(frame));
                // Tested after the push, so a minimum of zero or less still returns one frame.
                // runLiveReaderProbe relies on this when it takes the last element.
                if (static_cast<std::int64_t>(result.frames.size()) >= minimumFrames) return result;
            }
        } catch (const std::exception& error) {
            // A failed read is expected while the writer is still starting or between frames, so
            // it is only remembered for the timeout error and polling goes on.
            lastError = probe_error_description(error);
        }
        // Zero, negative and NaN intervals skip the sleep and poll without a pause. The cap keeps
        // a huge or infinite interval convertible to clock ticks. The sleep is not shortened to
        // the time left: a timeout of 12 with an interval of 60 makes one read, sleeps for 60
        // seconds and then gives up.
        if (pollIntervalSeconds > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(std::min(pollIntervalSeconds, 3600.0)));
    }
    throw FlycastSharedMemoryFrameReaderError::liveReadTimedOut(static_cast<std::int64_t>(result.frames.size()), lastError);
}

ProbeOutcome FrameTransportProbes::runLiveReaderProbe(const ProbeEnvironment& env, VariableSet primary) {
    const std::string probe = tag(primary, true);
    try {
        const fs::path frameURL = sharedMemoryPath("FRAME_PATH", primary, env);
        const fs::path metadataURL = sharedMemoryPath("METADATA_PATH", primary, env);
        const auto key = [&](VariableSet set, const char* suffix) { return variableName(set, suffix); };
        // The default of 3 distinct frames shows that the writer is advancing, which a single read
        // cannot.
        const std::int64_t minimum = sharedMemoryInt(key(primary, "MIN_FRAMES"), key(other(primary), "MIN_FRAMES"), 3, env);
        const double timeout =
            sharedMemorySeconds(key(primary, "TIMEOUT_SECONDS"), key(other(primary), "TIMEOUT_SECONDS"), 12.0, env);
        const double poll = sharedMemorySeconds(key(primary, "POLL_INTERVAL_SECONDS"),
                                                key(other(primary), "POLL_INTERVAL_SECONDS"), 0.1, env);
        const auto live = readLiveFrames(frameURL, metadataURL, minimum, timeout, poll);
        // The vector is not empty here, since readLiveFrames either returns at least one frame or
        // throws. The size, format and byte counts below describe this newest frame only.
        const auto& last = live.frames.back();
        std::vector<std::string> lines{probe + "_OK",
                                       "readerFramePath=" + frameURL.string(),
                                       "readerMetadataPath=" + metadataURL.string(),
                                       "liveFramesRead=" + std::to_string(live.frames.size()),
                                       "firstFrameIndex=" + std::to_string(live.firstFrameIndex),
                                       "lastFrameIndex=" + std::to_string(live.lastFrameIndex)};
        appendDescriptorLines(lines, last);
        lines.push_back("nonZeroBytes=" + std::to_string(last.nonZeroByteCount));
        lines.push_back("nonZeroColorBytes=" + std::to_string(last.nonZeroByteCount));
        return ProbeOutcome::success(std::move(lines));
    } catch (const std::exception& error) {
        return ProbeOutcome::failure(probe, probe_error_description(error));
    }
}

} // namespace vestari
