/*
 * Converts one save record to and from JSON and hashes it. The nested identity and kind convert
 * themselves, and dates go through a shared pair of helpers. An error in a nested part leaves
 * decode as an exception, so the caller gets a complete record or none.
 */
#include "saves/SaveSyncRecord.h"

#include "library/model/RecordSupport.h"
#include "saves/SaveSyncHash.h"

namespace vestari {

Json SaveSyncRecord::toJSON() const {
    Json j = Json::object();
    j["id"] = id;
    j["identity"] = identity.toJSON();
    j["kind"] = kind.toJSON();
    j["relativePath"] = relativePath;
    j["byteCount"] = byteCount;
    // An unknown digest is left out, and decode reads the missing member back as no digest.
    if (contentSHA256) j["contentSHA256"] = *contentSHA256;
    j["updatedAt"] = save_sync_date_json(updatedAt);
    j["deviceName"] = deviceName;
    return j;
}

SaveSyncRecord SaveSyncRecord::decode(const Json& object) {
    json_field::requireObject(object, "SaveSyncRecord");
    SaveSyncRecord record;
    // The id is taken as stored, not rebuilt with makeID.
    record.id = json_field::string(object, "id");
    record.identity = SaveSyncROMIdentity::decode(json_field::required(object, "identity"));
    record.kind = SaveSyncKind::decode(json_field::required(object, "kind"));
    record.relativePath = json_field::string(object, "relativePath");
    record.byteCount = json_field::integer(object, "byteCount");
    record.contentSHA256 = json_field::optionalString(object, "contentSHA256");
    record.updatedAt = save_sync_date_from_json(object, "updatedAt");
    record.deviceName = json_field::string(object, "deviceName");
    return record;
}

} // namespace vestari

size_t std::hash<vestari::SaveSyncRecord>::operator()(const vestari::SaveSyncRecord& r) const noexcept {
    using vestari::record_support::hash_value;
    // All eight fields that operator== compares go in, the date through its count of seconds.
    size_t seed = 0;
    hash_value(seed, r.id);
    hash_value(seed, r.identity);
    hash_value(seed, r.kind);
    hash_value(seed, r.relativePath);
    hash_value(seed, r.byteCount);
    hash_value(seed, r.contentSHA256);
    hash_value(seed, r.updatedAt.secondsSinceReferenceDate);
    hash_value(seed, r.deviceName);
    return seed;
}
