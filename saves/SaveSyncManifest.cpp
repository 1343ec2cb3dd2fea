/*
 * Inserts or replaces manifest records by id in sorted order, and converts the manifest to and
 * from JSON.
 */
#include "saves/SaveSyncManifest.h"

#include <algorithm>

#include "saves/SaveSyncHash.h"

namespace vestari {

void SaveSyncManifest::upsert(const SaveSyncRecord& record, Date now) {
    // Only the first record with this id is replaced; duplicates already in the list stay.
    auto existing = std::find_if(records.begin(), records.end(), [&](const SaveSyncRecord& r) { return r.id == record.id; });
    if (existing != records.end())
        *existing = record;
    else
        records.push_back(record);
    // UTF-8 byte order is code point order; the keys are ASCII apart from file names.
    std::stable_sort(records.begin(), records.end(), [](const SaveSyncRecord& a, const SaveSyncRecord& b) {
        if (a.identity.stableKey != b.identity.stableKey) return a.identity.stableKey < b.identity.stableKey;
        // Slots compare as text, not as numbers: for one game "battery" comes first, then
        // "state-1", "state-10", "state-2".
        return a.kind.text() < b.kind.text();
    });
    updatedAt = now;
}

Json SaveSyncManifest::toJSON() const {
    Json j = Json::object();
    j["schemaVersion"] = schemaVersion;
    j["updatedAt"] = save_sync_date_json(updatedAt);
    Json list = Json::array();
    for (const auto& record : records) list.push_back(record.toJSON());
    j["records"] = std::move(list);
    return j;
}

SaveSyncManifest SaveSyncManifest::decode(const Json& object) {
    json_field::requireObject(object, "SaveSyncManifest");
    SaveSyncManifest manifest;
    // Any integer is accepted as the version.
    manifest.schemaVersion = json_field::integer(object, "schemaVersion");
    manifest.updatedAt = save_sync_date_from_json(object, "updatedAt");
    const Json& list = json_field::required(object, "records");
    if (!list.is_array()) throw JsonDecodingError("Key 'records': Expected to decode Array but found another type.");
    manifest.records.reserve(list.size());
    // Records are kept in the order read, with neither sorting nor a duplicate check; the next
    // upsert sorts them.
    for (const auto& item : list) manifest.records.push_back(SaveSyncRecord::decode(item));
    return manifest;
}

} // namespace vestari
