/*
 * Works out which runtime can be offered for a game's platform by examining files on disk. The
 * platform picks one of three routes: a libretro core from the core folders, the MAME host in this
 * process's own image, or an external program. Each route checks that its file can be used and has
 * an ELF header for the right CPU, then adds what identifies it: a hash for a core, fixed values
 * for MAME, a given or dpkg version for a program. A failed check gives an empty list, not an
 * error. Folders and finders come in through Environment, so other places can be searched with the
 * same checks.
 */
#include "server/BramblecastRuntimeCapabilityCatalog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/Process.h"
#include "server/BramblecastBuildInfo.h"
#include "server/BramblecastClient.h"
#include "server/TextSupport.h"

namespace vestari {

namespace fs = std::filesystem;
using Catalog = BramblecastRuntimeCapabilityCatalog;

namespace {

#if defined(__aarch64__)
constexpr const char* kDebianCoreFolder = "/usr/lib/aarch64-linux-gnu/libretro";
#else
constexpr const char* kDebianCoreFolder = "/usr/lib/x86_64-linux-gnu/libretro";
#endif

// Gives at most headerReadLimit bytes from the start of the file. A shorter file gives what it
// has; one that can't be opened or read gives nullopt.
std::optional<Bytes> readHead(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    Bytes head(Catalog::headerReadLimit);
    std::size_t have = 0;
    bool failed = false;
    while (have < head.size()) {
        // One read may return less than was asked for, so it is repeated until the buffer is full
        // or the file ends.
        ssize_t n = ::read(fd, head.data() + have, head.size() - have);
        if (n < 0) {
            // A signal interrupted the read before any data came; the same range is asked for
            // again.
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (failed) return std::nullopt;
    // Drops the unfilled tail, so that size checks on the result see how much was really read.
    head.resize(have);
    return head;
}

// The caller must have checked that four bytes exist at the offset. Bytes CF FA ED FE give
// 0xCFFAEDFE big-endian and 0xFEEDFACF little-endian.
std::uint32_t read32(const Bytes& b, std::size_t offset, bool bigEndian) {
    if (bigEndian)
        return (std::uint32_t(b[offset]) << 24) | (std::uint32_t(b[offset + 1]) << 16) |
               (std::uint32_t(b[offset + 2]) << 8) | std::uint32_t(b[offset + 3]);
    return std::uint32_t(b[offset]) | (std::uint32_t(b[offset + 1]) << 8) | (std::uint32_t(b[offset + 2]) << 16) |
           (std::uint32_t(b[offset + 3]) << 24);
}

// Needs two bytes at the offset. Bytes 3E 00 give 62 little-endian and 15872 big-endian.
std::uint16_t read16(const Bytes& b, std::size_t offset, bool bigEndian) {
    return bigEndian ? std::uint16_t((b[offset] << 8) | b[offset + 1]) : std::uint16_t(b[offset] | (b[offset + 1] << 8));
}

bool isReadable(const fs::path& file) {
    std::error_code ec;
    return fs::is_regular_file(file, ec) && ::access(file.c_str(), R_OK) == 0;
}

bool isExecutableFile(const fs::path& file) {
    std::error_code ec;
    return fs::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0;
}

// Follows links all the way, so a missing file or a dangling link gives nullopt.
std::optional<fs::path> resolved(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return real.lexically_normal();
}

std::vector<BramblecastRuntimeCapability> one(BramblecastRuntimeCapability capability) { return {std::move(capability)}; }

// The package whose file list names one of the paths (the status database then gives its version).
std::optional<std::string> owningPackage(const fs::path& infoFolder, const std::vector<std::string>& paths) {
    // A folder that can't be opened sets ec, which ends the loop before its first step and gives
    // nullopt.
    std::error_code ec;
    for (fs::directory_iterator it(infoFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& list = it->path();
        if (list.extension() != ".list") continue;
        std::ifstream in(list);
        std::string line;
        while (std::getline(in, line))
            for (const auto& path : paths)
                if (line == path) {
                    // The stem of "flycast:amd64.list" is "flycast:amd64", cut to "flycast"
                    // because the status database keeps the architecture in a field of its own.
                    std::string name = list.stem().string();
                    auto colon = name.find(':'); // "name:arch"
                    return colon == std::string::npos ? name : name.substr(0, colon);
                }
    }
    return std::nullopt;
}

// Reads the status database one paragraph at a time. Blank lines separate the packages, and the
// fields may come in any order within a paragraph.
std::optional<std::string> installedVersion(const fs::path& statusFile, const std::string& package) {
    std::ifstream in(statusFile);
    if (!in) return std::nullopt;
    std::string line, name, status, version;
    // Judges the paragraph gathered so far. The space before "installed" matters: "install ok
    // installed" passes, "unknown ok not-installed" and "deinstall ok config-files" don't.
    auto finish = [&]() -> std::optional<std::string> {
        if (name == package && text::endsWith(status, " installed") && !version.empty()) return version;
        return std::nullopt;
    };
    while (std::getline(in, line)) {
        if (line.empty()) {
            if (auto v = finish()) return v;
            // Cleared so that a paragraph without one of these fields can't borrow it from the
            // package before.
            name.clear();
            status.clear();
            version.clear();
        } else if (line.starts_with("Package: ")) {
            name = line.substr(9);
        } else if (line.starts_with("Status: ")) {
            status = line.substr(8);
        } else if (line.starts_with("Version: ")) {
            version = line.substr(9);
        }
    }
    // The last paragraph may end with the file instead of a blank line, so it is judged here.
    return finish();
}

} // namespace

Catalog::Environment Catalog::Environment::current() {
    Environment env;
    std::error_code ec;
    // This link points to the running image. When it can't be read, executable stays empty and
    // mameCapability offers nothing.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) env.executable = self;
    const fs::path exeDir = executable_directory();
    // Order counts: the search stops at the first folder with the entry, so a core beside the
    // executable hides Debian's.
    if (!exeDir.empty()) env.coreDirectories.push_back(exeDir / "cores");
    env.coreDirectories.push_back(kDebianCoreFolder);
    env.hasLinkedMAME = mame_driver_support::isInstalled();
    env.findProgram = [](std::string_view variable, std::string_view debianName) {
        return find_program(variable, debianName);
    };
    env.locateProgram = [](const ExternalProgram& program) { return ExternalProgramResolver::resolve(program); };
    env.locateModel3Runtime = locate_model3_runtime;
    return env;
}

std::vector<BramblecastRuntimeCapability> Catalog::capabilities(const BramblecastGame& game) {
    return capabilities(game, Environment::current());
}

std::vector<BramblecastRuntimeCapability> Catalog::capabilities(const BramblecastGame& game, const Environment& env) {
    return capabilities(game.importConsole(), env);
}

std::vector<BramblecastRuntimeCapability> Catalog::capabilities(std::optional<ConsoleKind> platform,
                                                                const Environment& env) {
    if (!platform) return {};
    // Calling an empty std::function throws, so in both of these helpers an unset finder counts as
    // a program not found.
    auto program = [&](std::string_view variable, std::string_view debianName) -> std::optional<fs::path> {
        return env.findProgram ? env.findProgram(variable, debianName) : std::nullopt;
    };
    auto located = [&](const ExternalProgram& external) -> std::optional<fs::path> {
        return env.locateProgram ? env.locateProgram(external) : std::nullopt;
    };
    // Platforms run by the same emulator share one result: md, masterSystem, gameGear and sg1000
    // all give the "genesis-plus-gx" core.
    switch (*platform) {
    case ConsoleKind::nes: return dynamicLibretroCapability("nestopia", "nestopia_libretro.so", env);
    case ConsoleKind::snes: return dynamicLibretroCapability("snes9x", "snes9x_libretro.so", env);
    case ConsoleKind::md:
    case ConsoleKind::masterSystem:
    case ConsoleKind::gameGear:
    case ConsoleKind::sg1000: return dynamicLibretroCapability("genesis-plus-gx", "genesis_plus_gx_libretro.so", env);
    case ConsoleKind::gb:
    case ConsoleKind::gbc:
    case ConsoleKind::gba: return dynamicLibretroCapability("mgba", "mgba_libretro.so", env);
    case ConsoleKind::ps1: return dynamicLibretroCapability("pcsx-rearmed", "pcsx_rearmed_libretro.so", env);
    case ConsoleKind::cps:
    case ConsoleKind::neoGeo: return dynamicLibretroCapability("fbneo", "fbneo_libretro.so", env);
    case ConsoleKind::saturn: return dynamicLibretroCapability("beetle-saturn", "mednafen_saturn_libretro.so", env);
    case ConsoleKind::pcfx: return dynamicLibretroCapability("beetle-pcfx", "mednafen_pcfx_libretro.so", env);
    case ConsoleKind::threeDO: return dynamicLibretroCapability("opera", "opera_libretro.so", env);
    case ConsoleKind::pc98: return dynamicLibretroCapability("np2kai", "np2kai_libretro.so", env);
    case ConsoleKind::n64: return dynamicLibretroCapability("mupen64plus-next", "mupen64plus_next_libretro.so", env);
    case ConsoleKind::mame:
    case ConsoleKind::model2: return mameCapability(env);
    case ConsoleKind::sega32X:
        return externalCapability("ares", located(ExternalProgramResolver::ares()), std::nullopt, env);
    case ConsoleKind::dos:
        return externalCapability("dosbox-staging", located(ExternalProgramResolver::dosboxStaging()), std::nullopt, env);
    case ConsoleKind::dreamcast:
    case ConsoleKind::naomi:
    case ConsoleKind::naomi2:
        return externalCapability("flycast", program("VESTARI_DREAMCAST_CORE_HOST_APP", "flycast"), std::nullopt, env);
    case ConsoleKind::psp: return externalCapability("ppsspp", located(ExternalProgramResolver::ppsspp()), std::nullopt, env);
    case ConsoleKind::gameCube:
        return externalCapability("dolphin", located(ExternalProgramResolver::dolphin()), std::nullopt, env);
    // The fixed version replaces the dpkg lookup, so a runtime that belongs to no package can
    // still be offered.
    case ConsoleKind::model3: return externalCapability("supermodel", model3Executable(env), "0.3a-WIP", env);
    case ConsoleKind::nds:
    case ConsoleKind::threeDS:
    case ConsoleKind::virtualBoy: return {};
    }
    return {};
}

std::optional<fs::path> Catalog::model3Executable(const Environment& env) {
    if (!env.locateModel3Runtime) return std::nullopt;
    auto found = env.locateModel3Runtime();
    // A missing executable or a missing ringhost both mean the Model 3 hosting can't start.
    if (auto* location = std::get_if<Model3RuntimeLocation>(&found)) return location->executable;
    return std::nullopt;
}

std::vector<BramblecastRuntimeCapability> Catalog::dynamicLibretroCapability(std::string_view coreId,
                                                                             std::string_view fileName,
                                                                             const Environment& env) {
    // The folder the loader would take the core from: the first that has an entry of that name.
    for (const auto& folder : env.coreDirectories) {
        const fs::path entry = folder / std::string(fileName);
        std::error_code ec;
        // symlink_status doesn't follow the link, so even a dangling one counts as an entry. The
        // search then ends here with an empty result, whatever later folders hold.
        if (!fs::exists(fs::symlink_status(entry, ec))) continue;

        auto root = resolved(folder);
        auto candidate = resolved(entry);
        if (!root || !candidate) return {};
        std::string rootText = root->string();
        // The closing slash makes the prefix end at a folder boundary: "/a/cores" also begins
        // "/a/cores2/x.so", but "/a/cores/" doesn't.
        if (rootText.empty() || rootText.back() != '/') rootText += '/';
        // A link that leads out of the folder is not a core of this build.
        if (!text::startsWith(candidate->string(), rootText)) return {};
        // These checks read little, so they come before the hash, which needs the whole file.
        if (!isReadable(*candidate) || !supportsCurrentArchitecture(*candidate)) return {};
        try {
            BramblecastRuntimeCapability capability;
            // The id is the same for each core; coreId and the hash tell them apart. With version
            // unset, the header value is plain "libretro".
            capability.id = "libretro";
            capability.coreId = std::string(coreId);
            capability.coreSha256 = BramblecastClient::sha256Hex(*candidate);
            return one(std::move(capability));
        } catch (const std::exception&) {
            return {};
        }
    }
    return {};
}

std::vector<BramblecastRuntimeCapability> Catalog::mameCapability(const Environment& env) {
    // MAME is linked into the application, so the file to check is this process's own image.
    if (!env.hasLinkedMAME || !env.executable) return {};
    if (!isReadable(*env.executable) || !supportsCurrentArchitecture(*env.executable)) return {};
    return one(BramblecastRuntimeCapability{"mame", "0.287", "mame-0.287", std::nullopt, std::nullopt});
}

std::vector<BramblecastRuntimeCapability> Catalog::externalCapability(std::string_view id,
                                                                      const std::optional<fs::path>& executableURL,
                                                                      const std::optional<std::string>& versionOverride,
                                                                      const Environment& env) {
    if (!executableURL) return {};
    // The checks run on the real file, while bundleVersion gets the path as given, since dpkg may
    // list either one.
    auto executable = resolved(*executableURL);
    if (!executable || !isExecutableFile(*executable) || !supportsCurrentArchitecture(*executable)) return {};
    // An override wins even when it is blank, and the next line then refuses it without asking
    // dpkg.
    std::optional<std::string> version = versionOverride ? versionOverride : bundleVersion(*executableURL, env);
    if (!version || text::trimmed(*version).empty()) return {};
    return one(BramblecastRuntimeCapability{std::string(id), *version, std::nullopt, std::nullopt, std::nullopt});
}

std::optional<std::string> Catalog::bundleVersion(const fs::path& executable, const Environment& env) {
    // dpkg lists a program under the path it installed, which may be a link (or /bin for /usr/bin).
    std::vector<std::string> paths{executable.lexically_normal().string()};
    if (auto real = resolved(executable)) paths.push_back(real->string());
    // The count is taken before the loop because the body appends to the list; otherwise the added
    // paths would be expanded in turn. "/usr/bin/flycast" adds "/bin/flycast", and "/bin/flycast"
    // adds "/usr/bin/flycast".
    for (std::size_t i = 0, n = paths.size(); i < n; ++i) {
        if (text::startsWith(paths[i], "/usr/")) paths.push_back(paths[i].substr(4));
        else paths.push_back("/usr" + paths[i]);
    }
    auto package = owningPackage(env.packageDatabase / "info", paths);
    if (!package) return std::nullopt;
    auto version = installedVersion(env.packageDatabase / "status", *package);
    if (!version || text::trimmed(*version).empty()) return std::nullopt;
    return version;
}

bool Catalog::supportsCurrentArchitecture(const fs::path& file) {
    auto head = readHead(file);
    // An unreadable or tiny file stops here; the ELF check has its own minimum of 20 bytes.
    if (!head || head->size() < 8) return false;
    return elfImageSupportsMachine(*head, bramblecast_build::elfMachine);
}

bool Catalog::elfImageSupportsMachine(const Bytes& head, std::uint16_t machine) {
    // e_ident (16 bytes), e_type (2), e_machine (2).
    if (head.size() < 20) return false;
    if (head[0] != 0x7F || head[1] != 'E' || head[2] != 'L' || head[3] != 'F') return false;
    if (head[4] != 2) return false; // ELFCLASS64: both CPUs we build for are 64-bit
    // This byte gives the byte order, 1 for little-endian and 2 for big-endian; the fields read
    // below depend on it.
    if (head[5] != 1 && head[5] != 2) return false;
    const bool bigEndian = head[5] == 2;
    const std::uint16_t type = read16(head, 16, bigEndian);
    // Position-independent executables are marked ET_DYN just like shared libraries, so both types
    // are needed for programs.
    if (type != 2 && type != 3) return false; // ET_EXEC or ET_DYN: something that runs or loads
    // In a little-endian x86-64 file, bytes 18 and 19 are 3E 00, which gives 62.
    return read16(head, 18, bigEndian) == machine;
}

bool Catalog::machOImageSupportsCPUType(const Bytes& head, std::uint32_t cpuType) {
    if (head.size() < 8) return false;
    // Read big-endian whatever the file's order, so the constants below show the bytes as they lie
    // in the file. CF FA ED FE thus means a little-endian image.
    const std::uint32_t magic = read32(head, 0, true);
    bool single = false, bigEndian = false;
    std::size_t entrySize = 0;
    switch (magic) {
    case 0xCFFAEDFE:
    case 0xCEFAEDFE: single = true; bigEndian = false; break;
    case 0xFEEDFACF:
    case 0xFEEDFACE: single = true; bigEndian = true; break;
    // A universal image lists its images in entries of 20 bytes, or of 32 in the 64-bit form;
    // entrySize stays 0 for a single image.
    case 0xCAFEBABE: entrySize = 20; bigEndian = true; break;
    case 0xCAFEBABF: entrySize = 32; bigEndian = true; break;
    case 0xBEBAFECA: entrySize = 20; bigEndian = false; break;
    case 0xBFBAFECA: entrySize = 32; bigEndian = false; break;
    default: return false;
    }
    if (single) return read32(head, 4, bigEndian) == cpuType;
    const std::uint32_t count = read32(head, 4, bigEndian);
    // Bounds the loop. Java class files also begin with CAFEBABE but hold their version here, such
    // as 52, and so are refused.
    if (count == 0 || count > 32) return false;
    for (std::uint32_t k = 0; k < count; ++k) {
        // The entries follow the 8-byte header and each begins with its CPU type: the second
        // 20-byte entry is at 8 + 20 = 28.
        const std::size_t offset = 8 + static_cast<std::size_t>(k) * entrySize;
        // An entry whose CPU type lies beyond the bytes given is passed over, so it can't match.
        if (offset + 4 > head.size()) continue;
        if (read32(head, offset, bigEndian) == cpuType) return true;
    }
    return false;
}

} // namespace vestari
