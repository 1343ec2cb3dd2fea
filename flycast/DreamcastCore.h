#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "flycast/DreamcastCoreRuntimeDirectories.h"
#include "library/model/ConsoleKind.h"
#include "library/model/DisplayPreferences.h"
#include "platform/Bytes.h"

namespace vestari {

// Flycast hosting's static services: runtime folders, NAOMI launch staging and set names. The adapter
// (load, step, input) builds on these.
class DreamcastCore {
public:
    // The platform set: W from VESTARI_DREAMCAST_CORE_WORK_DIR / VESTARI_NAOMI_CORE_WORK_DIR /
    // VESTARI_NAOMI2_CORE_WORK_DIR when non-empty, else defaultWorkDirectory. Nothing is touched on disk.
    static DreamcastCoreRuntimeDirectories runtimeDirectories(ConsoleKind console, const EnvironmentMap& environment);
    // The data folder (XDG_DATA_HOME, else HOME/.local/share, else the user's) + "Vestari/<Core folder>".
    static std::filesystem::path defaultWorkDirectory(ConsoleKind console, const EnvironmentMap& environment);
    // A fresh per-session set under W/"sessions"/<lower-case UUID>; home and data folders shared.
    static DreamcastCoreRuntimeDirectories isolatedSessionDirectories(const DreamcastCoreRuntimeDirectories& platform);
    // Creates the five folders in order; the first failure is thrown.
    static void ensureRuntimeDirectories(const DreamcastCoreRuntimeDirectories& directories);

    // The URL Flycast boots for a game: the game itself, or a link in W/"launch-dependencies" beside links to
    // every archive of its folder and of its "ROMs" root. Throws NESCoreError or FileOperationError.
    static std::filesystem::path prepareFlycastArcadeLaunchURL(const std::filesystem::path& rom, ConsoleKind console,
                                                               const std::filesystem::path& workDirectory);
    // The nearest ancestor folder named "ROMs" in any case.
    static std::optional<std::filesystem::path> romRootDirectory(const std::filesystem::path& file);

    static std::string flycastCanonicalShortName(const std::filesystem::path& rom);
    // The last 256 KiB of a file (all of a smaller one); none when unreadable.
    static std::optional<Bytes> zipCentralDirectoryTail(const std::filesystem::path& file);
};

} // namespace vestari
