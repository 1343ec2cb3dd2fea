#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/model/ConsoleKind.h"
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
