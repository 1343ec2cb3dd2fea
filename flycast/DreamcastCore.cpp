#include "flycast/DreamcastCore.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "library/model/ArcadeRouting.h"
#include "platform/FileOperations.h"
#include "platform/StoragePaths.h"
#include "platform/UUID.h"
#include "session/NESCoreError.h"

namespace fs = std::filesystem;

namespace vestari {

namespace {

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string withoutZip(std::string name) {
    for (auto at = name.find(".zip"); at != std::string::npos; at = name.find(".zip")) name.erase(at, 4);
    return name;
}

std::string lowerExtension(const fs::path& p) {
    std::string ext = p.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    return lowered(ext);
}

std::optional<std::string> nonEmpty(const EnvironmentMap& env, const char* key) {
    auto it = env.find(key);
    if (it == env.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

[[noreturn]] void rethrow(const char* op, const fs::path& path, const std::error_code& ec) {
    throw FileOperationError(op, path, ec.message());
}

bool entryExists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec)); // a link counts, whether or not it resolves
}

void makeLink(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    fs::create_symlink(target, link, ec);
    if (ec) rethrow("createSymbolicLink", link, ec);
}

} // namespace

fs::path DreamcastCore::defaultWorkDirectory(ConsoleKind console, const EnvironmentMap& environment) {
    fs::path base;
    if (auto data = nonEmpty(environment, "XDG_DATA_HOME"); data && fs::path(*data).is_absolute()) base = *data;
    else if (auto home = nonEmpty(environment, "HOME")) base = fs::path(*home) / ".local/share";
    else base = VestariStoragePaths::userDataDirectory();
    const char* folder = console == ConsoleKind::naomi    ? "NaomiCore"
                         : console == ConsoleKind::naomi2 ? "Naomi2Core"
                                                          : "DreamcastCore";
    return base / "Vestari" / folder;
}

DreamcastCoreRuntimeDirectories DreamcastCore::runtimeDirectories(ConsoleKind console, const EnvironmentMap& environment) {
    const char* variable = console == ConsoleKind::naomi    ? "VESTARI_NAOMI_CORE_WORK_DIR"
                           : console == ConsoleKind::naomi2 ? "VESTARI_NAOMI2_CORE_WORK_DIR"
                                                            : "VESTARI_DREAMCAST_CORE_WORK_DIR";
    fs::path work;
    if (auto overridden = nonEmpty(environment, variable)) work = *overridden;
    else work = defaultWorkDirectory(console, environment);
    DreamcastCoreRuntimeDirectories d;
    d.workDirectory = work;
    d.homeDirectory = work / "home";
    d.flycastDataDirectory = d.homeDirectory / "Library/Application Support/Flycast/data";
    d.logDirectory = work / "logs";
    d.sharedMemoryDirectory = work / "shared-memory";
    d.inputStateURL = d.sharedMemoryDirectory / "flycast-input-state.json";
    d.inputSharedMemoryURL = d.sharedMemoryDirectory / "flycast-input-state.bin";
    return d;
}

DreamcastCoreRuntimeDirectories DreamcastCore::isolatedSessionDirectories(const DreamcastCoreRuntimeDirectories& platform) {
    DreamcastCoreRuntimeDirectories d = platform;
    d.workDirectory = platform.workDirectory / "sessions" / lowered(UUID::random().text());
    d.logDirectory = d.workDirectory / "logs";
    d.sharedMemoryDirectory = d.workDirectory / "shared-memory";
    d.inputStateURL = d.sharedMemoryDirectory / "flycast-input-state.json";
    d.inputSharedMemoryURL = d.sharedMemoryDirectory / "flycast-input-state.bin";
    return d;
}

void DreamcastCore::ensureRuntimeDirectories(const DreamcastCoreRuntimeDirectories& d) {
    auto& files = FileOperations::real();
    for (const fs::path* folder :
         {&d.workDirectory, &d.homeDirectory, &d.flycastDataDirectory, &d.logDirectory, &d.sharedMemoryDirectory})
        files.createDirectories(*folder);
}

std::optional<Bytes> DreamcastCore::zipCentralDirectoryTail(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return std::nullopt;
    const std::uint64_t window = 0x40000;
    const std::uint64_t start = size > window ? size - window : 0;
    (void)std::fseek(f, long(start), SEEK_SET); // a failed seek reads on from where it is
    Bytes out;
    std::uint8_t buffer[65536];
    bool failed = false;
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
        out.insert(out.end(), buffer, buffer + n);
        if (n < sizeof buffer) {
            failed = std::ferror(f) != 0;
            break;
        }
    }
    std::fclose(f);
    if (failed) return std::nullopt;
    return out;
}

std::string DreamcastCore::flycastCanonicalShortName(const fs::path& rom) {
    const std::string name = withoutZip(lowered(rom.filename().string()));
    if (name == "pjustic") {
        if (auto tail = zipCentralDirectoryTail(rom)) {
            static const std::string member = "epr-23548a.ic22";
            if (std::search(tail->begin(), tail->end(), member.begin(), member.end()) != tail->end()) return "pjustica";
        }
    }
    const auto& aliases = NaomiArcadeRouting::naomiShortNameAliases();
    if (auto it = aliases.find(name); it != aliases.end()) return it->second;
    return name;
}

std::optional<fs::path> DreamcastCore::romRootDirectory(const fs::path& file) {
    fs::path folder = file.lexically_normal().parent_path();
    for (;;) {
        if (folder.empty() || folder == folder.root_path()) return std::nullopt;
        if (lowered(folder.filename().string()) == "roms") return folder;
        fs::path parent = folder.parent_path();
        if (parent == folder) return std::nullopt;
        folder = parent;
    }
}

fs::path DreamcastCore::prepareFlycastArcadeLaunchURL(const fs::path& rom, ConsoleKind console, const fs::path& work) {
    if (console != ConsoleKind::naomi && console != ConsoleKind::naomi2) return rom;
    const std::string ext = lowerExtension(rom);
    if (ext != "zip" && ext != "7z") return rom;

    const std::string name = withoutZip(lowered(rom.filename().string()));
    const std::string canonical = flycastCanonicalShortName(rom);
    const bool namesMatch = name == canonical;
    const fs::path folder = rom.lexically_normal().parent_path();
    const auto root = romRootDirectory(rom);
    if (namesMatch && (!root || root->lexically_normal() == folder)) return rom;

    const fs::path staging = work / "launch-dependencies";
    std::error_code ignored;
    fs::remove_all(staging, ignored); // removes the old links, never what they point at
    FileOperations::real().createDirectories(staging);

    std::vector<fs::path> searchFolders{folder};
    if (root && root->lexically_normal() != folder) searchFolders.push_back(root->lexically_normal());

    for (const auto& search : searchFolders) {
        std::error_code ec;
        fs::directory_iterator it(search, ec);
        if (ec) rethrow("contentsOfDirectory", search, ec);
        std::vector<fs::path> entries;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) rethrow("contentsOfDirectory", search, ec);
            entries.push_back(it->path());
        }
        std::sort(entries.begin(), entries.end());
        for (const auto& entry : entries) {
            const std::string file = entry.filename().string();
            if (file.empty() || file.front() == '.') continue;
            if (fs::is_directory(entry, ignored)) continue;
            const std::string entryExt = lowerExtension(entry);
            if (entryExt != "zip" && entryExt != "7z") continue;
            if (!entryExists(staging / file)) makeLink(entry, staging / file);
        }
    }

    fs::path launch;
    if (namesMatch) {
        launch = staging / rom.filename();
    } else {
        launch = staging / (canonical + "." + ext);
        fs::remove(launch, ignored);
        makeLink(rom, launch);
    }

    // Content folder named after the set, found ignoring case; the nearest search folder wins.
    const fs::path content = staging / canonical;
    for (const auto& search : searchFolders) {
        if (entryExists(content)) break;
        std::error_code ec;
        for (fs::directory_iterator it(search, ec), end; !ec && it != end; it.increment(ec)) {
            if (lowered(it->path().filename().string()) == canonical && fs::is_directory(it->path(), ignored)) {
                makeLink(it->path(), content);
                break;
            }
        }
    }

    if (fs::exists(launch, ignored)) return launch;
    throw NESCoreError::unsupportedFormat("Flycast could not stage the NAOMI ROM and its parent dependencies.");
}

} // namespace vestari
