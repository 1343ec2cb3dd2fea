#pragma once
#include <chrono>
#include <filesystem>
#include <vector>

#include "library/model/DisplayPreferences.h"
#include "platform/ExternalProgramResolver.h"

namespace vestari {

// What PPSSPP's and Dolphin's runs differ in; everything else about the two is one algorithm.
struct UpstreamEmulator {
    const char* name;              // "PPSSPP": in messages and log lines
    const char* filePrefix;        // "ppsspp": the hand-off and log file names
    const char* imageNoun;         // "PSP": "Missing PSP image at …"
    const char* workDirVariable;   // VESTARI_PSP_CORE_WORK_DIR
    const char* defaultWorkFolder; // "PSPCore", in $XDG_DATA_HOME/Vestari
    const char* notFoundMessage;
    std::chrono::seconds firstFrameTimeout;
    const ExternalProgram& program;

    static const UpstreamEmulator& ppsspp();
    static const UpstreamEmulator& dolphin();

    // The override (absolute; ".app" means its executable inside, anything else is the executable, checked only
    // when the session starts), else the bundle beside our executable. Throws NESCoreError::unsupportedFormat
    // with the not-found message.
    std::filesystem::path resolveExecutable(const EnvironmentMap& environment,
                                            const std::filesystem::path& bundleDirectory) const;
    // The work-folder variable when not empty, else the default folder in $XDG_DATA_HOME/Vestari (the storage
    // root does not move it). Creates the data folder only, as the user's Application Support folder is.
    std::filesystem::path resolveWorkDirectory(const EnvironmentMap& environment) const;
};

// Creates each folder with its parents, in order; the first failure is passed on.
void create_upstream_directories(const std::vector<std::filesystem::path>& folders);

struct PPSSPPRuntimeResolver {
    static std::filesystem::path resolve(const EnvironmentMap& environment, const std::filesystem::path& bundleDirectory);
};

struct DolphinRuntimeResolver {
    static std::filesystem::path resolve(const EnvironmentMap& environment, const std::filesystem::path& bundleDirectory);
};

struct PPSSPPRuntimeDirectories {
    std::filesystem::path workDirectory;
    std::filesystem::path homeDirectory;         // PPSSPP's HOME
    std::filesystem::path configDirectory;       // home/.config/ppsspp/PSP/SYSTEM
    std::filesystem::path logDirectory;
    std::filesystem::path sharedMemoryDirectory;

    static PPSSPPRuntimeDirectories resolve(const EnvironmentMap& environment); // creates none of them
    void create() const;
    bool operator==(const PPSSPPRuntimeDirectories&) const = default;
};

struct DolphinRuntimeDirectories {
    std::filesystem::path workDirectory;
    std::filesystem::path userDirectory; // passed as "--user="
    std::filesystem::path logDirectory;
    std::filesystem::path sharedMemoryDirectory;

    static DolphinRuntimeDirectories resolve(const EnvironmentMap& environment);
    void create() const;
    bool operator==(const DolphinRuntimeDirectories&) const = default;
};

} // namespace vestari
