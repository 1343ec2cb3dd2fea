#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Date.h"
#include "platform/Json.h"

namespace vestari {

// One play session as reported to the server. Dates travel as ISO 8601 text in UTC, whole seconds.
struct BramblecastGamePlaySessionReport {
    std::string sessionId;
    Date startedAt;
    std::int64_t elapsedSeconds = 0;
    std::optional<Date> endedAt; // left out of the JSON when absent

    bool operator==(const BramblecastGamePlaySessionReport&) const = default;

    Json toJSON() const;
    static BramblecastGamePlaySessionReport decode(const Json& object);
};

void to_json(Json& j, const BramblecastGamePlaySessionReport& report);
void from_json(const Json& j, BramblecastGamePlaySessionReport& report);

// The server's answer to a save-sync upload.
struct BramblecastSaveSyncUploadResponse {
    bool ok = false;
    static BramblecastSaveSyncUploadResponse decode(const Json& object);
    bool operator==(const BramblecastSaveSyncUploadResponse&) const = default;
};

} // namespace vestari
