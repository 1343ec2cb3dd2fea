#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/model/BramblecastLaunchCacheIdentity.h"
#include "library/model/HeapOptional.h"
#include "library/model/ConsoleKind.h"
#include "library/model/InputProfileKind.h"
#include "library/model/LaunchProfiles.h"
#include "platform/Date.h"
#include "platform/Bytes.h"
#include "platform/Json.h"
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"
#include "platform/UUID.h"

namespace vestari {

enum class ROMSourceKind { local, bramblecast };

namespace rom_source_kind {
constexpr std::size_t caseCount = 2;
const std::array<ROMSourceKind, caseCount>& allCases();
std::string_view rawValue(ROMSourceKind kind);
std::optional<ROMSourceKind> fromRawValue(std::string_view raw);
} // namespace rom_source_kind

enum class ROMCompatibilityStatus { untested, playable, issues, broken };

namespace rom_compatibility_status {
constexpr std::size_t caseCount = 4;
const std::array<ROMCompatibilityStatus, caseCount>& allCases();
// Also the status's identity in lists.
std::string_view rawValue(ROMCompatibilityStatus status);
std::optional<ROMCompatibilityStatus> fromRawValue(std::string_view raw);
} // namespace rom_compatibility_status

// One further file of a game (a disc track, a floppy image, ...).
struct ROMMediaItem {
    std::string relativePath; // relative to the game's place in the library
    std::string role;
    std::optional<std::string> label;
    std::int64_t diskIndex = 0;
    std::optional<std::string> driveHint;

    // "<diskIndex>:<relativePath>".
    std::string id() const;
    // The trimmed label when it has any character left, else the last component of relativePath.
    std::string displayName() const;

    bool operator==(const ROMMediaItem&) const = default;
};

// The record of one game in the library. A plain value; `id` never changes once made.
struct ROMItem {
    UUID id;
    std::string title;
    ConsoleKind console = ConsoleKind::nes;
    std::string fileName;
    Date importedAt;
    std::int64_t fileSize = 0;
    std::optional<Date> lastPlayedAt;
    ROMCompatibilityStatus compatibilityStatus = ROMCompatibilityStatus::untested;
    bool isFavorite = false;
    ROMSourceKind sourceKind = ROMSourceKind::local;
    std::optional<std::string> sourceServerURL;
    std::optional<std::int64_t> sourceGameID;
    std::optional<std::int64_t> remoteFileSize;
    std::optional<std::string> remoteSHA1;
    std::optional<std::string> remoteCoverURL;
    std::optional<std::string> cachedCoverFileName;
    std::optional<std::string> cachedCoverSourceURL;
    std::optional<std::string> cachedCoverETag;
    std::optional<std::string> cachedCoverLastModified;
    std::optional<Date> lastSyncedAt;
    std::optional<InputProfileKind> inputProfile; // none: not specified
    HeapOptional<BramblecastLaunchCacheIdentity> bramblecastLaunchCacheIdentity;
    std::vector<ROMMediaItem> mediaFiles; // empty for a single-file game
    HeapOptional<PC98DOSLaunchProfile> pc98DOSLaunchProfile;
    HeapOptional<DOSLaunchProfile> dosLaunchProfile;
    std::optional<std::string> bramblecastPreparedDirectory;
    std::optional<std::string> arcadeShortName; // recorded by importers; not used for routing

    // A new record with a fresh id, imported now.
    static ROMItem make(std::string title, ConsoleKind console, std::string fileName, std::int64_t fileSize);

    // Equality over all stored properties; callers that want identity compare `id`.
    bool operator==(const ROMItem&) const = default;

    // Routing. Computed on every access from the file name and the title.
    // The file name without its last extension, then the title.
    std::array<std::string, 2> candidateNames() const;
    std::array<std::string, 2> routingKeys() const;

    std::optional<std::string> routedMAMEShortName() const;
    std::optional<std::string> routedModel2ShortName() const;
    std::optional<std::string> routedModel3ShortName() const;
    std::optional<std::string> routedNaomiShortName() const;

    bool usesMAMEMahjongControls() const;
    bool usesTekkenControls() const;
    bool usesTekkenTagControls() const;

    // The stored profiles with the built-in per-title corrections.
    std::optional<DOSLaunchProfile> effectiveDOSLaunchProfile() const;
    std::optional<PC98DOSLaunchProfile> effectivePC98DOSLaunchProfile() const;
};

// JSON: keys are the property names; optionals are omitted when none. Reading throws
// JsonDecodingError; the launch-cache identity alone fails silently to none.
void to_json(Json& j, const ROMSourceKind& kind);
void from_json(const Json& j, ROMSourceKind& kind);
void to_json(Json& j, const ROMCompatibilityStatus& status);
void from_json(const Json& j, ROMCompatibilityStatus& status);
void to_json(Json& j, const ROMMediaItem& item);
void from_json(const Json& j, ROMMediaItem& item);
void from_json(const JsonValue& j, ROMMediaItem& item);
void write_json(JsonWriter& out, const ROMMediaItem& item);
void write_json(JsonTreeBuilder& out, const ROMMediaItem& item);
void to_json(Json& j, const ROMItem& item);
void from_json(const Json& j, ROMItem& item);
void from_json(const JsonValue& j, ROMItem& item);
void write_json(JsonWriter& out, const ROMItem& item);
void write_json(JsonTreeBuilder& out, const ROMItem& item);

// The library index form: a pretty-printed JSON array of records with sorted keys, byte for byte
// what json_write gives for the same records as a tree, written straight to text.
Bytes encode_rom_items(const std::vector<ROMItem>& items);
// Reads that form (or any JSON array of records) with the same rules as from_json. Throws
// JsonDecodingError: for text that is not JSON the same as json_parse, for a document that is not
// an array "The library index is not a list.", and for a bad record "Index <n>: <why>".
std::vector<ROMItem> decode_rom_items(const Bytes& bytes);

} // namespace vestari

template <>
struct std::hash<vestari::ROMSourceKind> {
    size_t operator()(vestari::ROMSourceKind k) const noexcept { return std::hash<int>()(static_cast<int>(k)); }
};
template <>
struct std::hash<vestari::ROMCompatibilityStatus> {
    size_t operator()(vestari::ROMCompatibilityStatus k) const noexcept { return std::hash<int>()(static_cast<int>(k)); }
};
template <>
struct std::hash<vestari::ROMMediaItem> {
    size_t operator()(const vestari::ROMMediaItem& item) const noexcept;
};
template <>
struct std::hash<vestari::ROMItem> {
    size_t operator()(const vestari::ROMItem& item) const noexcept;
};
