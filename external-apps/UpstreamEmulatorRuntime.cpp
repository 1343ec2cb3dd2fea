/*
 * Turns an environment map into the paths a PPSSPP or Dolphin run needs: the executable to start
 * and the folders it works in. Two fixed descriptors hold what differs between the emulators, and
 * the resolver and directory types pass their own descriptor to the shared lookup code. Resolving
 * the directories names the run's folders, and create() has to follow before anything is written
 * there.
 */
#include "external-apps/UpstreamEmulatorRuntime.h"

#include "platform/FileOperations.h"
#include "platform/StoragePaths.h"
#include "session/NESCoreError.h"

namespace vestari {

namespace fs = std::filesystem;

namespace {

// A variable set to an empty string comes back as an empty string, not as nullopt, so callers that
// treat empty as unset test for it themselves.
std::optional<std::string> lookup(const EnvironmentMap& environment, const char* name) {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
}

// $XDG_DATA_HOME of the given environment when absolute, else its HOME's ~/.local/share.
fs::path userDataDirectory(const EnvironmentMap& environment) {
    // A relative or empty value counts as unset. With XDG_DATA_HOME=data and HOME=/home/u the
    // result is /home/u/.local/share.
    if (auto data = lookup(environment, "XDG_DATA_HOME"); data && fs::path(*data).is_absolute()) return *data;
    if (auto home = lookup(environment, "HOME"); home && fs::path(*home).is_absolute())
        return fs::path(*home) / ".local" / "share";
    return VestariStoragePaths::userDataDirectory();
}

} // namespace

const UpstreamEmulator& UpstreamEmulator::ppsspp() {
    // Built once, on the first call, and alive until the program ends. Sessions and errors keep a
    // reference or pointer to it, so it must not become a temporary.
    static const UpstreamEmulator emulator{
        "PPSSPP", "ppsspp", "PSP", "VESTARI_PSP_CORE_WORK_DIR", "PSPCore",
        "PSP runtime is enabled, but PPSSPP was not found. Only a PPSSPP build that writes Halcyra's frame hand-off "
        "files can run PSP games (Debian has no PPSSPP); it is taken from VESTARI_PPSSPP_HOST_APP, set to that "
        "build's executable, or from beside Halcyra.",
        std::chrono::seconds(45), ExternalProgramResolver::ppsspp()};
    return emulator;
}

const UpstreamEmulator& UpstreamEmulator::dolphin() {
    static const UpstreamEmulator emulator{
        "Dolphin", "dolphin", "GameCube", "VESTARI_NGC_CORE_WORK_DIR", "DolphinCore",
        "GameCube runtime is enabled, but Dolphin was not found. Only a Dolphin build that writes Halcyra's frame "
        "hand-off files can run GameCube games (Debian's dolphin-emu writes none); it is taken from "
        "VESTARI_DOLPHIN_HOST_APP, set to that build's dolphin-emu-nogui, or from beside Halcyra.",
        std::chrono::seconds(60), ExternalProgramResolver::dolphin()};
    return emulator;
}

fs::path UpstreamEmulator::resolveExecutable(const EnvironmentMap& environment, const fs::path& bundleDirectory) const {
    // Captures the map by reference, so the callback must not be kept beyond this call.
    const ExternalProgramResolver::Lookup env = [&](const char* name) { return lookup(environment, name); };
    // A named program is the result as it stands: the start says when it is not executable.
    if (auto named = ExternalProgramResolver::overridePath(program, env)) return *named;
    if (auto found = ExternalProgramResolver::resolve(program, env, bundleDirectory)) return *found;
    throw NESCoreError::unsupportedFormat(notFoundMessage);
}

fs::path UpstreamEmulator::resolveWorkDirectory(const EnvironmentMap& environment) const {
    // Returned as given, even when relative, and nothing is created on this path.
    if (auto value = lookup(environment, workDirVariable); value && !value->empty()) return *value;
    const fs::path data = userDataDirectory(environment);
    FileOperations::real().createDirectories(data);
    return data / "Vestari" / defaultWorkFolder;
}

void create_upstream_directories(const std::vector<fs::path>& folders) {
    for (const auto& folder : folders) FileOperations::real().createDirectories(folder);
}

fs::path PPSSPPRuntimeResolver::resolve(const EnvironmentMap& environment, const fs::path& bundleDirectory) {
    return UpstreamEmulator::ppsspp().resolveExecutable(environment, bundleDirectory);
}

fs::path DolphinRuntimeResolver::resolve(const EnvironmentMap& environment, const fs::path& bundleDirectory) {
    return UpstreamEmulator::dolphin().resolveExecutable(environment, bundleDirectory);
}

PPSSPPRuntimeDirectories PPSSPPRuntimeDirectories::resolve(const EnvironmentMap& environment) {
    const fs::path work = UpstreamEmulator::ppsspp().resolveWorkDirectory(environment);
    // Both lines below build on this: a work folder /w gives the home /w/home and the settings
    // folder /w/home/.config/ppsspp/PSP/SYSTEM. The result is filled by position and its members
    // share one type, so a swapped pair would still compile.
    const fs::path home = work / "home";
    return {work, home, home / ".config/ppsspp/PSP/SYSTEM", work / "logs", work / "shared-memory"};
}

void PPSSPPRuntimeDirectories::create() const {
    create_upstream_directories({workDirectory, homeDirectory, configDirectory, logDirectory, sharedMemoryDirectory});
}

DolphinRuntimeDirectories DolphinRuntimeDirectories::resolve(const EnvironmentMap& environment) {
    const fs::path work = UpstreamEmulator::dolphin().resolveWorkDirectory(environment);
    return {work, work / "User", work / "logs", work / "shared-memory"};
}

void DolphinRuntimeDirectories::create() const {
    create_upstream_directories({workDirectory, userDirectory, logDirectory, sharedMemoryDirectory});
}

} // namespace vestari
