#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/model/LaunchProfiles.h"
#include "platform/Bytes.h"
#include "server/BramblecastGame.h"

namespace vestari {

// A game the server offers as one file, in memory.
struct BramblecastDownloadedGame {
    BramblecastGame game;  // the manifest's game
    std::string fileName;  // as the server sent it: NOT a safe file name yet
    Bytes data;
};

// One checked file of a downloaded package.
struct BramblecastDownloadedPackageFile {
    std::string name; // safe relative path inside the package folder
    std::string role;
    std::optional<std::string> label;
    std::optional<std::int64_t> diskIndex;
    std::optional<std::string> driveHint;
    std::filesystem::path localURL; // package folder / name
    std::int64_t size = 0;          // bytes stored
};

// A downloaded, checked package folder. After a successful download the folder belongs to the caller,
// who moves its content into the library or deletes it.
struct BramblecastDownloadedGamePackage {
    BramblecastGame game;
    std::filesystem::path directoryURL;
    std::string entryFileName; // equals the name of one of `files`
    std::vector<BramblecastDownloadedPackageFile> files;
    std::int64_t totalSize = 0;
    std::optional<PC98DOSLaunchProfile> launch;
    std::optional<DOSLaunchProfile> dosLaunch;
};

} // namespace vestari
