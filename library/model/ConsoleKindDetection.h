#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "library/model/ConsoleKind.h"
#include "platform/Bytes.h"

// Working out a file's platform on import. File errors are thrown as FileOperationError
// (platform/FileOperations.h); refused extensions as ROMImportError::unsupportedFileExtension.
namespace vestari {

// Whether the linked MAME runtime has a driver of this short name. The MAME host installs one;
// until it does, no set is claimed by MAME.
using MAMEDriverQuery = std::function<bool(std::string_view shortName)>;

namespace console_kind {

using ExtensionSet = std::unordered_set<std::string>;

// Process-wide; an empty query restores the default (answers false). Safe from any thread.
void setMAMEDriverQuery(MAMEDriverQuery query);
// False for an empty name; otherwise asks the installed query with the name lower-cased.
bool mameSupportsROMShortName(std::string_view shortName);

// Detection constants (extensions lower case, without the dot).
const ExtensionSet& gameCubeSpecificExtensions();
const ExtensionSet& pspSpecificExtensions();
const ExtensionSet& supportedPC98Extensions();
const ExtensionSet& threeDODiscExtensions();
const ExtensionSet& pcfxDiscExtensions();
const ExtensionSet& saturnDiscExtensions();

constexpr std::uint64_t gameCubeDiscMagicOffset = 28;
constexpr std::array<std::uint8_t, 4> gameCubeDiscMagic = {0xC2, 0x33, 0x9F, 0x3D};
constexpr std::uint64_t pspVolumeDescriptorOffset = 32768;
constexpr std::size_t pspVolumeDescriptorLength = 80;
constexpr std::string_view pspVolumeIdentifier = "PSP GAME"; // bytes 8 to 15 of the descriptor
constexpr std::uint64_t playStationImageSize = 16'777'216;    // a "bin" this large is a PlayStation image
constexpr std::size_t gdromProbeLength = 512;
constexpr std::string_view gdromProductCodePattern = "(?:gds|gdl|cdp|cdv)-[0-9]{4}[a-z]?";

// The platform of a file, from its extension, folder names, a few of its bytes and its size.
ConsoleKind infer(const std::filesystem::path& url);
ConsoleKind infer(const std::filesystem::path& url, const MAMEDriverQuery& mameDriverQuery);
// From a lower-case extension (no dot) and the file name without that extension; no file access.
ConsoleKind infer(std::string_view fileExtension, std::string_view baseName);
ConsoleKind infer(std::string_view fileExtension, std::string_view baseName, const MAMEDriverQuery& mameDriverQuery);

// The platform of a file picked for import, with the entry of a ZIP that is the game in it. The import and the
// store's load both decide a ZIP through this, so it is the same thing to both.
struct PickedFilePlatform {
    ConsoleKind console;
    std::optional<std::string> entry; // the archive entry to import in the file's place; none: the file itself
};

// entryNames: the file names of the entries a ZIP holds, in archive order (ignored for any other file). A ZIP in
// a DOS folder is the DOS game. A text entry (isReadmeName, or among textEntryNames: those whose content reads
// as text) is never the game; entries of document extensions (isDocumentExtension) count only when the archive
// holds nothing else. Then an entry whose extension one platform alone reads is that platform's game, whatever
// the archive is called; an archive under a MAME-style name that routes to an arcade board is that set; a disc
// descriptor (isDiscSetDescriptorName) is the game before the tracks it names; else the first entry any platform
// reads is the game, and without one the archive itself is inferred by its name. Throws what infer throws.
PickedFilePlatform inferPickedFile(const std::filesystem::path& url, const std::vector<std::string>& entryNames,
                                   const std::set<std::string>& textEntryNames = {});
// "README.md", "readme-en.txt": a read-me by its name, whatever its extension.
bool isReadmeName(std::string_view fileName);
// A sheet that names the files of a disc set (.cue, .gdi, .m3u): such a game is the sheet with those files.
bool isDiscSetDescriptorName(std::string_view fileName);
// Read-me, text and picture extensions (lower or upper case, no dot): never a game beside other entries.
bool isDocumentExtension(std::string_view fileExtension);
// The one platform whose extensions include this one (lower case, no dot); none when several or none do.
std::optional<ConsoleKind> singlePlatformForExtension(std::string_view fileExtension);
// A name as MAME names sets: its routing key is 1 to 16 of a-z, 0-9 and "_" (no spaces, brackets or dots).
// Only such names are matched against the CPS and Neo Geo name prefixes by their platform.
bool isMAMEStyleSetName(std::string_view name);
bool isMAMEStyleRoutingKey(std::string_view key);

// The lower-case product code ("gds-0006") of a GD-ROM set, read from its highest-LBA track that
// has one; none when no listed track exists or holds a code. Read failures are thrown.
std::optional<std::string> naomiGDROMProductCode(const std::filesystem::path& gdiURL);

// At most count bytes from offset; fewer from a short file, none at or past its end.
Bytes readROMBytes(std::uint64_t offset, std::size_t count, const std::filesystem::path& url);
// The file's size (links followed).
std::uint64_t romFileSize(const std::filesystem::path& url);
// "PSP GAME" in the volume descriptor at 32768.
bool isPSPDiscImage(const std::filesystem::path& url);

// True when any component of the path (folders and file name) is one of the test's words.
// Components are stripped of white space at both ends and lower-cased; the DOS test does not strip.
bool isDOSPath(const std::filesystem::path& url);
bool is3DOPath(const std::filesystem::path& url);
bool isGameCubePath(const std::filesystem::path& url);
bool isPSPPath(const std::filesystem::path& url);
bool isPC98Path(const std::filesystem::path& url);
bool isPCFXPath(const std::filesystem::path& url);
bool isSaturnPath(const std::filesystem::path& url);

// The fields of one descriptor line: split at white space outside quotes; a quote (" or ')
// runs to the same quote character or to the end of the line; the quotes themselves are dropped.
std::vector<std::string> descriptorFields(std::string_view line);

} // namespace console_kind
} // namespace vestari
