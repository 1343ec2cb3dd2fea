#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "flycast/FlycastSharedMemoryFrameReader.h"
#include "probes/ProbeEnvironment.h"
#include "probes/ProbeOutcome.h"

namespace vestari {

// The Flycast frame hand-off without a game: the two kinds of frame buffer offered to Flycast, and frame
// files read once or until several distinct frames have come. The "Flycast" and "runtime" readers differ
// only in which set of variables is read first.
struct FrameTransportProbes {
    enum class VariableSet { flycast, runtime };

    static ProbeOutcome runFrameTransportProbe(const ProbeEnvironment& env);
    static ProbeOutcome runReaderProbe(const ProbeEnvironment& env, VariableSet primary);
    static ProbeOutcome runLiveReaderProbe(const ProbeEnvironment& env, VariableSet primary);

    // "VESTARI_FLYCAST_SHARED_MEMORY_<suffix>" or "VESTARI_RUNTIME_SHARED_MEMORY_<suffix>".
    static std::string variableName(VariableSet set, std::string_view suffix);
    // The primary value when present and not empty, else the fallback through requiredPath.
    static std::filesystem::path sharedMemoryPath(std::string_view suffix, VariableSet primary, const ProbeEnvironment& env);
    // The primary value when it is an integer, else the fallback's, else the default.
    static std::int64_t sharedMemoryInt(const std::string& primaryKey, const std::string& fallbackKey,
                                        std::int64_t defaultValue, const ProbeEnvironment& env);
    static double sharedMemorySeconds(const std::string& primaryKey, const std::string& fallbackKey,
                                      double defaultValue, const ProbeEnvironment& env);

    struct LiveReadResult {
        std::vector<FlycastSharedMemoryFrameReadResult> frames;
        std::uint64_t firstFrameIndex = 0;
        std::uint64_t lastFrameIndex = 0;
    };
    // Reads until minimumFrames distinct indices came (at least one); liveReadTimedOut with the count and the
    // last read error, kept after later good reads, when the deadline passes first.
    static LiveReadResult readLiveFrames(const std::filesystem::path& frameURL, const std::filesystem::path& metadataURL,
                                         std::int64_t minimumFrames, double timeoutSeconds, double pollIntervalSeconds);
};

} // namespace vestari
