/*
 * Converts play-session reports to and from JSON and reads the answer to a save-sync upload.
 * Encoding and decoding use the same four keys, so a key changed in toJSON must change in decode
 * as well; the to_json and from_json hooks forward to these two.
 */
#include "server/BramblecastGamePlaySessionReport.h"

namespace vestari {

namespace {
// A value that is not a string and a text that does not parse throw the same error, so a bad date
// is not replaced by a default one.
Date readDate(const Json& value, const char* key) {
    if (!value.is_string())
        throw JsonDecodingError(std::string("Key '") + key + "': Expected date string to be ISO8601-formatted.");
    auto date = Date::fromISO8601(value.get<std::string>());
    if (!date) throw JsonDecodingError(std::string("Key '") + key + "': Expected date string to be ISO8601-formatted.");
    return *date;
}
} // namespace

Json BramblecastGamePlaySessionReport::toJSON() const {
    Json j = Json::object();
    j["sessionId"] = sessionId;
    j["startedAt"] = startedAt.iso8601();
    j["elapsedSeconds"] = elapsedSeconds;
    if (endedAt) j["endedAt"] = endedAt->iso8601();
    return j;
}

BramblecastGamePlaySessionReport BramblecastGamePlaySessionReport::decode(const Json& object) {
    json_field::requireObject(object, "BramblecastGamePlaySessionReport");
    BramblecastGamePlaySessionReport report;
    report.sessionId = json_field::string(object, "sessionId");
    report.startedAt = readDate(json_field::required(object, "startedAt"), "startedAt");
    report.elapsedSeconds = json_field::integer(object, "elapsedSeconds");
    // An absent end date leaves endedAt unset, but one that is present and malformed throws.
    if (const Json* ended = json_field::optional(object, "endedAt")) report.endedAt = readDate(*ended, "endedAt");
    return report;
}

void to_json(Json& j, const BramblecastGamePlaySessionReport& report) { j = report.toJSON(); }
void from_json(const Json& j, BramblecastGamePlaySessionReport& report) {
    report = BramblecastGamePlaySessionReport::decode(j);
}

BramblecastSaveSyncUploadResponse BramblecastSaveSyncUploadResponse::decode(const Json& object) {
    json_field::requireObject(object, "BramblecastSaveSyncUploadResponse");
    return BramblecastSaveSyncUploadResponse{json_field::boolean(object, "ok")};
}

} // namespace vestari
