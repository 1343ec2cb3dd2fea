#pragma once
// What the files of EmulationSession share: the load's task and two small helpers.
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

#include "session/EmulationSession.h"

namespace vestari {

// Everything a load carries from load() through its steps.
struct EmulationSession::LoadTask {
    UUID token;
    ROMItem item;
    std::filesystem::path fileURL;
    Date startedAt;
    std::vector<std::filesystem::path> mediaURLs;
    std::vector<ROMMediaItem> sortedMediaFiles;
    std::int64_t primaryDiskIndex = 0;
    std::optional<std::int64_t> secondDiskIndex;
    SessionLibrary* library = nullptr;

    // The load this one superseded; it must end before this one touches the session.
    std::shared_ptr<LoadTask> previous;
    bool cancelled = false;
    bool finished = false;
    // Asked when the load is abandoned, so that a core still starting its runtime gives up at once.
    std::stop_source stopSource;
    void cancel() {
        cancelled = true;
        stopSource.request_stop();
    }
    std::vector<std::function<void()>> whenFinished;
};

namespace emulation_session {

inline bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Published frames carry no samples; one shared empty list keeps the step free of allocations.
inline const SharedSamples& no_samples() {
    static const SharedSamples empty = std::make_shared<const std::vector<float>>();
    return empty;
}

} // namespace emulation_session

} // namespace vestari
