#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/model/ConsoleKind.h"
#include "library/model/InputProfileKind.h"
#include "platform/Json.h"

namespace vestari {

// One game of the server's catalogue, as decoded from the server's JSON. Only decoded, never written.
struct BramblecastGame {
    std::string id;
    std::string assetType = "game";
    std::string title;
    std::string platform;
    std::string romSetName;
    std::optional<std::string> region;
    std::string format;
    std::int64_t size = 0;
    std::optional<std::string> crc32;
    std::optional<std::string> sha1;
    std::optional<std::string> emulatorHint;
    std::optional<std::string> compatibility;
    std::optional<std::string> coverURL;      // "coverUrl"
    std::string manifestURL;                  // "manifestUrl"
    std::optional<std::string> directFileURL; // "downloadUrl", then "romUrl"
    std::optional<std::string> fileName;
    std::optional<InputProfileKind> inputProfile;

    // Throws JsonDecodingError (or the field reader's error) when the object does not decode.
    static BramblecastGame decode(const Json& object);

    bool operator==(const BramblecastGame&) const = default;
    std::size_t hashValue() const;

    // ---- Identity and names ----
    // The id as a decimal integer when it is one, else its FNV-1a hash with the top bit cleared.
    std::int64_t sourceGameID() const;
    std::string normalizedPlatform() const;
    std::string normalizedROMSetName() const;
    // Last path component of fileName (else title) without extension, lower-cased.
    std::string normalizedArcadeShortName() const;
    // A file-name-safe form of a text: letters, marks, digits, "-" and "_" kept, everything else "-",
    // outer "-" removed; "game-<id>" when nothing is left.
    std::string safeFileComponent(std::string_view text) const;

    // ---- Platform routing ----
    // The library platform the game is filed under and run with; none when there is none.
    std::optional<ConsoleKind> importConsole() const;
    std::optional<std::string> routedModel2ZipShortName() const;
    std::optional<std::string> routedMAMEZipShortName() const;
    std::optional<ConsoleKind> explicitCartridgeConsole() const;

    // ---- Companion archives (short names, without ".zip") ----
    std::vector<std::string> requiredMAMEBIOSArchiveShortNames() const;
    std::vector<std::string> requiredFlycastBIOSArchiveShortNames() const;
    std::vector<std::string> requiredNaomiGDROMArchiveShortNames() const;
    std::vector<std::string> optionalMAMEParentArchiveShortNames() const;
    std::vector<std::string> optionalFBNeoParentArchiveShortNames() const;

    // ---- Storage rules ----
    std::string libraryFileName() const;
    bool requiresPackageManifest() const;
    bool shouldExtractDownloadedZip() const;
    bool isNaomiGDROMCompanion() const;
};

void from_json(const Json& j, BramblecastGame& game);

// The GD-ROM companion archive of each NAOMI and NAOMI 2 GD-ROM set.
const std::vector<std::pair<std::string, std::string>>& bramblecast_naomi_gdrom_archive_table();

// The MAME host's answer to "is there a driver of exactly this (lower-case) name?". The server client
// cannot link the MAME host, so the application installs the question at start-up; until then the
// answer is no.
namespace mame_driver_support {
void setLookup(std::function<bool(std::string_view lowerCaseShortName)> lookup);
// Whether the application has installed the question, i.e. this build carries a MAME host.
bool isInstalled();
// Empty text gives no; otherwise the lower-cased text is asked.
bool supportsROMShortName(std::string_view name);
} // namespace mame_driver_support

} // namespace vestari

template <>
struct std::hash<vestari::BramblecastGame> {
    size_t operator()(const vestari::BramblecastGame& g) const noexcept { return g.hashValue(); }
};
