#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "library/model/ConsoleKind.h"
#include "library/model/ROMItem.h"
#include "platform/Json.h"

namespace vestari {

// The game a save belongs to, independent of the library entry that wrote it.
struct SaveSyncROMIdentity {
    ConsoleKind platform = ConsoleKind::nes;
    std::string coreIdentifier;
    std::string romFileName;
    std::string romShortName;
    std::int64_t fileSize = 0;
    std::optional<std::string> contentSHA256;
    std::optional<std::string> remoteSHA1;
    std::optional<std::int64_t> bramblecastGameID;
    std::optional<std::string> sourceServerURL;
    std::string stableKey;

    // All ten fields from the library item; the digests are normalised.
    static SaveSyncROMIdentity make(const ROMItem& rom, const std::optional<std::string>& contentSHA256 = std::nullopt);

    // Absent optionals are left out; stableKey is read as stored.
    Json toJSON() const;
    static SaveSyncROMIdentity decode(const Json& object); // throws JsonDecodingError

    bool operator==(const SaveSyncROMIdentity&) const = default;
};

} // namespace vestari

template <>
struct std::hash<vestari::SaveSyncROMIdentity> {
    size_t operator()(const vestari::SaveSyncROMIdentity& identity) const noexcept;
};
