#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/model/ConsoleKind.h"
#include "platform/Bytes.h"
#include "platform/ExternalProgramResolver.h"
#include "platform/Model3RuntimeLocation.h"
#include "server/BramblecastGame.h"
#include "server/BramblecastRuntimeCapability.h"

namespace vestari {

// Which runtime this build can offer the server for a game, read from the files on this machine every
// time it is asked (nothing is cached). Blocking: libretro cores are hashed whole, so call it off the
// main thread.
class BramblecastRuntimeCapabilityCatalog {
public:
    using ProgramFinder =
        std::function<std::optional<std::filesystem::path>(std::string_view variable, std::string_view debianName)>;

    // Where the runtimes are looked for. current() is this process: its own image, the cores folders the
    // libretro loader searches, the MAME host when the application installed one, and external programs
    // through their VESTARI_* variables, beside the executable, then PATH.
    struct Environment {
        std::optional<std::filesystem::path> executable;
        std::vector<std::filesystem::path> coreDirectories;
        bool hasLinkedMAME = false;
        ProgramFinder findProgram;
        // The lookup the DOS, 32X, PSP and GameCube cores start their programs from.
        std::function<std::optional<std::filesystem::path>(const ExternalProgram&)> locateProgram;
        // The Model 3 host session's own lookup of the runtime tree.
        std::function<std::variant<Model3RuntimeLocation, Model3RuntimeMissing>()> locateModel3Runtime;
        // The Debian package database, which knows the version of every program installed from it.
        std::filesystem::path packageDatabase = "/var/lib/dpkg";

        static Environment current();
    };

    // At most one capability; empty when the platform has no runtime here or its files don't pass.
    static std::vector<BramblecastRuntimeCapability> capabilities(const BramblecastGame& game);
    static std::vector<BramblecastRuntimeCapability> capabilities(const BramblecastGame& game, const Environment& env);
    static std::vector<BramblecastRuntimeCapability> capabilities(std::optional<ConsoleKind> platform,
                                                                  const Environment& env);

    // ---- The pieces ----
    // "<fileName>" in the first core folder that has it, refused when it resolves outside that folder.
    static std::vector<BramblecastRuntimeCapability> dynamicLibretroCapability(std::string_view coreId,
                                                                               std::string_view fileName,
                                                                               const Environment& env);
    static std::vector<BramblecastRuntimeCapability> mameCapability(const Environment& env);
    static std::vector<BramblecastRuntimeCapability> externalCapability(std::string_view id,
                                                                        const std::optional<std::filesystem::path>& executable,
                                                                        const std::optional<std::string>& versionOverride,
                                                                        const Environment& env);
    // The version of the installed package that holds the executable; none when no package has it.
    static std::optional<std::string> bundleVersion(const std::filesystem::path& executable, const Environment& env);

    // Whether the file is an executable image for this machine's CPU (an ELF header is read).
    static bool supportsCurrentArchitecture(const std::filesystem::path& file);
    // ELF executable or shared object (64-bit) for the machine (EM_X86_64 = 62, EM_AARCH64 = 183).
    static bool elfImageSupportsMachine(const Bytes& head, std::uint16_t machine);
    // Mach-O image, alone or inside a universal image, for the CPU type (arm64 = 0x0100000C).
    static bool machOImageSupportsCPUType(const Bytes& head, std::uint32_t cpuType);
    static constexpr std::uint32_t arm64CPUType = 0x0100000C;
    static constexpr std::size_t headerReadLimit = 16384;

    // The Model 3 solo runtime; both it and the runtime process "ringhost" must be there.
    static std::optional<std::filesystem::path> model3Executable(const Environment& env);
};

} // namespace vestari
