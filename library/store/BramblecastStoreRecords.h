#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/model/ConsoleKind.h"
#include "library/model/InputProfileKind.h"
#include "library/model/LaunchProfiles.h"
#include "platform/Bytes.h"

// The few facts of the server client's records that the store works with. The store sits below the server
// client, so callers copy these fields out of the client's catalogue entries, manifests and covers.
namespace vestari {

// From a catalogue entry: its derived game identifier and import platform and the announced file facts.
struct BramblecastGameFacts {
    std::int64_t sourceGameID = 0;
    std::string format;
    std::int64_t size = 0;
    std::optional<std::string> sha1;
    std::optional<ConsoleKind> importConsole;
    std::string title;
    std::optional<std::string> coverURL;
    std::optional<InputProfileKind> inputProfile;
    bool shouldExtractDownloadedZip = false;
};

// One downloaded file of a package; name is already a normalised relative path (the client's rule).
struct BramblecastPackageFileFacts {
    std::string name;
    std::string role;
    std::optional<std::string> label;
    std::optional<std::int64_t> diskIndex;
    std::optional<std::string> driveHint;
    std::filesystem::path localURL;
    std::int64_t size = 0;
};

// A package the client downloaded into a folder of its own.
struct BramblecastDownloadedPackageFacts {
    BramblecastGameFacts game;
    std::string entryFileName;
    std::vector<BramblecastPackageFileFacts> files;
    std::int64_t totalSize = 0;
    std::optional<PC98DOSLaunchProfile> launch;
    std::optional<DOSLaunchProfile> dosLaunch;
};

// One file of a launch manifest.
struct BramblecastManifestFileFacts {
    std::string name; // relative path as the server sent it
    std::int64_t size = 0;
};

// A freshly downloaded cover.
struct BramblecastCoverFacts {
    Bytes data;
    std::string fileExtension;
    std::optional<std::string> etag;
    std::optional<std::string> lastModified;
};

// The server side of a cover refresh, one per server, made by the caller over the server client.
class BramblecastCoverSource {
public:
    virtual ~BramblecastCoverSource() = default;
    // One GET of "/api/client/info" with a 3 s time-out: false when it fails or answers outside 200-299.
    virtual bool probe() = 0;
    // None for "not modified" or an empty path; throws on every failure.
    virtual std::optional<BramblecastCoverFacts> downloadCover(const std::string& path,
                                                               const std::optional<std::string>& etag,
                                                               const std::optional<std::string>& lastModified) = 0;
};
// Gets a normalised server address and the token to send there ("" for none); none when the address is unusable.
using BramblecastCoverSourceFactory =
    std::function<std::unique_ptr<BramblecastCoverSource>(const std::string& baseURL, const std::string& bearerToken)>;

// A catalogue entry as the dependency install reads it; handle is the source's own way back to the entry.
struct BramblecastDependencyEntry {
    std::size_t handle = 0;
    std::string archiveShortName; // last component of fileName (else title) without extension, lower-cased
    std::string platform;
    std::string format;
    std::int64_t size = 0;
    std::optional<ConsoleKind> importConsole;
    bool isNaomiGDROMCompanion = false;
};

// The server game whose firmware, GD-ROM image and parent sets are installed.
struct BramblecastDependencyGame {
    std::string archiveShortName; // the ROM short name
    std::string platform;
    std::string format;
    std::optional<ConsoleKind> importConsole;
    std::vector<std::string> requiredMAMEBIOSArchiveShortNames;
    std::vector<std::string> requiredFlycastBIOSArchiveShortNames;
    std::vector<std::string> requiredNaomiGDROMArchiveShortNames;
    std::vector<std::string> optionalMAMEParentArchiveShortNames;
    std::vector<std::string> optionalFBNeoParentArchiveShortNames;
};

// The server side of a dependency install, made by the caller over the server client.
class BramblecastDependencySource {
public:
    virtual ~BramblecastDependencySource() = default;
    // The catalogue's first entry of that archive short name; throws when a page cannot be read.
    virtual std::optional<BramblecastDependencyEntry> firstGame(std::string_view archiveShortName,
                                                                const std::optional<std::string>& platform) = 0;
    // The entry's archive bytes; throws on every failure.
    virtual Bytes download(const BramblecastDependencyEntry& entry) = 0;
};

// One archive a dependency install puts into the store, with the bytes fetched for it. The lookups and
// downloads may run on a worker; a write goes wherever the caller's writer sends it (the store's loop).
struct BramblecastDependencyWrite {
    enum class Kind { mameBIOS, naomiBIOS, naomiGDROM, arcadeDependency };
    Kind kind = Kind::mameBIOS;
    std::string fileName;
    std::string romShortName; // the game a GD-ROM image belongs to
    Bytes data;
};
using BramblecastDependencyWriter = std::function<void(BramblecastDependencyWrite)>;

// What a stored server package must hold before it is launched. Built on the main thread; checked on a worker.
struct LocalBramblecastPackageValidation {
    std::filesystem::path romsRootURL;
    std::filesystem::path storedRootURL;
    std::filesystem::path entryURL;
    std::vector<std::filesystem::path> mediaURLs;
    std::vector<std::filesystem::path> dependencyURLs;
    std::vector<std::filesystem::path> requiredContentURLs;
    std::optional<std::filesystem::path> expectedSizedFileURL;
    std::int64_t expectedTotalSize = 0;
    std::optional<std::string> expectedEntrySHA1;
};

} // namespace vestari
