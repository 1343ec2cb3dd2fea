#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Date.h"
#include "platform/Json.h"
#include "saves/SaveSyncKind.h"
#include "saves/SaveSyncROMIdentity.h"

namespace vestari {

// One save file as the manifest and the archive record it.
struct SaveSyncRecord {
    std::string id; // identity.stableKey + "|save:" + kind.text()
    SaveSyncROMIdentity identity;
    SaveSyncKind kind = SaveSyncKind::battery();
    std::string relativePath; // "SaveStates/..." or "BatterySaves/..." in the save root
    std::int64_t byteCount = 0;
    std::optional<std::string> contentSHA256;
    Date updatedAt;
    std::string deviceName;

    static std::string makeID(const SaveSyncROMIdentity& identity, const SaveSyncKind& kind) {
        return identity.stableKey + "|save:" + kind.text();
    }

    Json toJSON() const;
    static SaveSyncRecord decode(const Json& object); // throws JsonDecodingError

    bool operator==(const SaveSyncRecord&) const = default;
};

} // namespace vestari

template <>
struct std::hash<vestari::SaveSyncRecord> {
    size_t operator()(const vestari::SaveSyncRecord& record) const noexcept;
};
