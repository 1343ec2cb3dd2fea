#pragma once
#include <cstdint>
#include <vector>

#include "platform/Date.h"
#include "platform/Json.h"
#include "saves/SaveSyncRecord.h"

namespace vestari {

// The list of every save file written, ordered by game key, then kind text.
struct SaveSyncManifest {
    std::int64_t schemaVersion = 1;
    Date updatedAt;
    std::vector<SaveSyncRecord> records;

    static SaveSyncManifest empty(Date now) { return SaveSyncManifest{1, now, {}}; }

    // Replaces the record with the same id in place or appends it, re-sorts (stable) and stamps updatedAt.
    void upsert(const SaveSyncRecord& record, Date now = Date::now());

    Json toJSON() const;
    static SaveSyncManifest decode(const Json& object); // throws JsonDecodingError

    bool operator==(const SaveSyncManifest&) const = default;
};

} // namespace vestari
