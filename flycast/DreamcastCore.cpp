/*
 * Runs Dreamcast, NAOMI and NAOMI 2 games through a Flycast host session and hands its pictures on
 * as EmulatorFrame values with silent audio. load() and reset() build a request (host app,
 * folders, staged ROM, renderer), startSession() starts the session and seeds its input files, and
 * commit() then makes it the current one. After that setControllerState() writes input into the
 * session's shared-memory folder while stepFrame() reads pictures back. The last frame, its number
 * and the stall and failure counters decide whether a step repeats the old picture or ends the
 * run, so they must start afresh with a new session.
 */
#include "flycast/DreamcastCore.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>
#include <utility>
#include <unistd.h>

#include "flycast/FlycastFallbackSharedMemorySession.h"
#include "flycast/NaomiCabinetNetworkPreferences.h"
#include "flycast/FlycastSharedMemoryHostSession.h"
#include "flycast/FlycastServiceSharedMemorySession.h"
#include "library/model/ArcadeRouting.h"
#include "platform/Environment.h"
#include "session/EmulationSession.h"
#include "platform/FileOperations.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"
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

// Cuts ".zip" wherever it stands, not just at the end, so "game.zip.zip" becomes "game". The match
// is case-sensitive, which is why callers lower the name first.
std::string withoutZip(std::string name) {
    for (auto at = name.find(".zip"); at != std::string::npos; at = name.find(".zip")) name.erase(at, 4);
    return name;
}

std::string lowerExtension(const fs::path& p) {
    std::string ext = p.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    return lowered(ext);
}

// A variable that is set but empty counts as not set, so callers fall through to their next
// choice.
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

// A relative XDG_DATA_HOME is ignored and HOME is tried next. With HOME=/home/u and no
// XDG_DATA_HOME, a Dreamcast game gets /home/u/.local/share/Vestari/DreamcastCore.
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

// Computes paths and creates nothing. The override variable is the whole work directory: neither
// "Vestari" nor the core's folder name is added to it.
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

// Gives a session its own random folder for logs and shared memory, so two sessions do not write
// to the same input files. The home and Flycast data folders stay those of the platform and lie
// outside the session folder, so removing that folder leaves them in place.
DreamcastCoreRuntimeDirectories DreamcastCore::isolatedSessionDirectories(const DreamcastCoreRuntimeDirectories& platform) {
    DreamcastCoreRuntimeDirectories d = platform;
    d.workDirectory = platform.workDirectory / "sessions" / lowered(UUID::random().text());
    d.logDirectory = d.workDirectory / "logs";
    d.sharedMemoryDirectory = d.workDirectory / "shared-memory";
    // Both file paths were copied from the platform's set and have to be rebuilt, or they would
    // still point into its shared-memory folder.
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

// Reads at most the last 256 KiB, since a zip keeps its central directory at the end. A
// 1,000,000-byte file is read from offset 737,856, a smaller one than the window from 0. An empty
// file gives empty bytes; nullopt means that the size, the open or a read failed.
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
        // A short read is either the end of the file or an error, and ferror tells them apart. A
        // full window is exactly four buffers, so a fifth read of 0 bytes ends the loop.
        if (n < sizeof buffer) {
            failed = std::ferror(f) != 0;
            break;
        }
    }
    std::fclose(f);
    if (failed) return std::nullopt;
    return out;
}

// Gives the lower-case set name to launch under. The name "pjustic" alone does not settle the set,
// so the archive's content is asked first; if the tail cannot be read or lacks the member, the
// alias table decides, and a name without an alias is returned as it is.
std::string DreamcastCore::flycastCanonicalShortName(const fs::path& rom) {
    const std::string name = withoutZip(lowered(rom.filename().string()));
    if (name == "pjustic") {
        if (auto tail = zipCentralDirectoryTail(rom)) {
            // Zip directories store member names uncompressed, so a plain byte search finds one
            // without parsing the records.
            static const std::string member = "epr-23548a.ic22";
            if (std::search(tail->begin(), tail->end(), member.begin(), member.end()) != tail->end()) return "pjustica";
        }
    }
    const auto& aliases = NaomiArcadeRouting::naomiShortNameAliases();
    if (auto it = aliases.find(name); it != aliases.end()) return it->second;
    return name;
}

// The exact spelling wins. Otherwise the first match in directory order is returned, and that
// order is not defined when two entries differ only in case. A folder that cannot be read gives
// nullopt.
std::optional<fs::path> DreamcastCore::entryIgnoringCase(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    if (fs::exists(folder / name, ec)) return folder / name;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (lowered(it->path().filename().string()) == lowered(name)) return it->path();
    return std::nullopt;
}

// Climbs from the file's folder to the nearest one called "roms" in any case:
// /games/ROMs/naomi/x.zip gives /games/ROMs. It works on the path text alone and gives nullopt
// when it reaches the root or runs out of a relative path.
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

// Returns the path to launch. A game that is not an arcade set, or not a zip or 7z, comes back
// untouched. Otherwise a folder of symbolic links is built in which the set carries its canonical
// name and the archives from its own folder and the "roms" root lie side by side, so parent sets
// can be found next to it. Nothing is copied, and the user's folders are not changed.
fs::path DreamcastCore::prepareFlycastArcadeLaunchURL(const fs::path& rom, ConsoleKind console, const fs::path& work) {
    if (console != ConsoleKind::naomi && console != ConsoleKind::naomi2) return rom;
    const std::string ext = lowerExtension(rom);
    if (ext != "zip" && ext != "7z") return rom;

    const std::string name = withoutZip(lowered(rom.filename().string()));
    const std::string canonical = flycastCanonicalShortName(rom);
    const bool namesMatch = name == canonical;
    const fs::path folder = rom.lexically_normal().parent_path();
    const auto root = romRootDirectory(rom);
    // The name is already right and there is no second folder to gather from, so the ROM can be
    // launched where it lies.
    if (namesMatch && (!root || root->lexically_normal() == folder)) return rom;

    const fs::path staging = work / "launch-dependencies";
    std::error_code ignored;
    fs::remove_all(staging, ignored); // removes the old links, never what they point at
    FileOperations::real().createDirectories(staging);

    // The order is the precedence: the ROM's own folder comes first, and a name already linked
    // from it is not replaced by one from the root.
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
            // Creating a link fails when the name is taken, so a second archive of the same name
            // is skipped rather than ending the staging with an error.
            if (!entryExists(staging / file)) makeLink(entry, staging / file);
        }
    }

    fs::path launch;
    // With a matching name the loop above has already linked the ROM, because its own folder was
    // searched first.
    if (namesMatch) {
        launch = staging / rom.filename();
    } else {
        launch = staging / (canonical + "." + ext);
        // An archive that already bears the canonical name may have been linked above. It gives
        // way here, so that the chosen ROM is what starts: a pjustic.zip recognised as "pjustica"
        // is launched as pjustica.zip even with another pjustica.zip beside it.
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

    // This test follows the link, so a link whose target cannot be reached counts as missing and
    // ends in the error below.
    if (fs::exists(launch, ignored)) return launch;
    throw NESCoreError::unsupportedFormat("Flycast could not stage the NAOMI ROM and its parent dependencies.");
}

// The adapter.

namespace {

// A folder passes the X_OK test as well when it may be searched, so the regular-file test is
// needed too.
bool isExecutableFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

fs::path executableOf(const fs::path& candidate) {
    return candidate.extension() == ".app" ? candidate / "Contents/MacOS/Flycast" : candidate;
}

// Samples for one sixtieth of a second, over all channels: 44,100 Hz in stereo gives 735 frames
// and 1,470 samples. An unusable rate falls back to 800 frames, and at least one frame and one
// channel are counted, so the result is not 0.
std::size_t silentSampleCount(double sampleRate, int channelCount) {
    double frames = 800; // 48,000 / 60
    if (std::isfinite(sampleRate) && sampleRate > 0) frames = std::round(sampleRate / 60.0);
    return std::size_t(std::max(1.0, frames)) * std::size_t(std::max(1, channelCount));
}

// Nothing but the exact text "1" switches a flag on; "true" or "yes" leaves it off.
bool envIsOne(const EnvironmentMap& env, const char* key) {
    auto it = env.find(key);
    return it != env.end() && it->second == "1";
}

} // namespace

// Looks first at the override, which must be absolute (a relative one is passed over), then in the
// given folder for Flycast.app and after it for a plain flycast. An empty folder path leaves no
// candidates and leads to the error.
fs::path DreamcastCoreHostAppResolver::resolve(const EnvironmentMap& environment, const fs::path& executableDirectory) {
    if (auto value = nonEmpty(environment, "VESTARI_DREAMCAST_CORE_HOST_APP"); value && fs::path(*value).is_absolute())
        return executableOf(fs::path(*value)); // taken as it is: nothing is checked on this path
    std::vector<fs::path> candidates;
    if (!executableDirectory.empty()) {
        candidates.push_back(executableDirectory / "Flycast.app");
        candidates.push_back(executableDirectory / "flycast");
    }
    // Never a "flycast" on PATH: a stock build has none of the hand-off files the sessions read.
    for (const fs::path& candidate : candidates)
        if (isExecutableFile(executableOf(candidate))) return executableOf(candidate);
    throw NESCoreError::unsupportedFormat(
        "Dreamcast runtime is enabled, but the Flycast host app was not found. Set VESTARI_DREAMCAST_CORE_HOST_APP to "
        "the Flycast executable path or put a flycast executable in Halcyra's folder.");
}

fs::path DreamcastCoreHostAppResolver::resolve(const EnvironmentMap& environment) {
    return resolve(environment, executable_directory());
}

namespace dreamcast_core_session_mode {

// The match is exact and case-sensitive, and an unknown or empty value gives the same mode as no
// value: runtimeService.
DreamcastCoreSessionMode current(const EnvironmentMap& environment) {
    auto it = environment.find("VESTARI_DREAMCAST_CORE_SESSION_MODE");
    if (it == environment.end()) return DreamcastCoreSessionMode::runtimeService;
    if (it->second == "host-session") return DreamcastCoreSessionMode::hostSession;
    if (it->second == "external-helper") return DreamcastCoreSessionMode::externalHelper;
    return DreamcastCoreSessionMode::runtimeService;
}

std::string_view rawValue(DreamcastCoreSessionMode mode) {
    switch (mode) {
    case DreamcastCoreSessionMode::hostSession: return "host-session";
    case DreamcastCoreSessionMode::externalHelper: return "external-helper";
    case DreamcastCoreSessionMode::runtimeService: return "xpc-service";
    }
    // Reached just for a value outside the enumeration; it gives the default mode's text.
    return "xpc-service";
}

} // namespace dreamcast_core_session_mode

// Chooses the transport from the process environment, read anew on each call. By default the
// service session is paired with the external helper. The strict variable gives the service
// session alone, with no second way behind it.
std::unique_ptr<FlycastSharedMemoryFrameSession> DreamcastCore::makeTransportSession(
    const FlycastHostSessionRequest& request) {
    const EnvironmentMap environment = process_environment();
    switch (dreamcast_core_session_mode::current(environment)) {
    case DreamcastCoreSessionMode::hostSession: return std::make_unique<FlycastSharedMemoryHostSession>(request);
    case DreamcastCoreSessionMode::externalHelper:
        return std::make_unique<FlycastExternalSharedMemoryHelperSession>(request);
    case DreamcastCoreSessionMode::runtimeService: break;
    }
    if (envIsOne(environment, "VESTARI_FLYCAST_XPC_STRICT")) return std::make_unique<FlycastServiceSharedMemorySession>(request);
    // Both inner sessions work in the same session folder, so the cleanup folder goes to the
    // wrapper that owns them both.
    const FlycastHostSessionRequest inner = request.replacing(std::nullopt, false);
    return std::make_unique<FlycastFallbackSharedMemorySession>(
        std::make_unique<FlycastServiceSharedMemorySession>(inner),
        std::make_unique<FlycastExternalSharedMemoryHelperSession>(inner), "xpc-iosurface", "mmap",
        request.cleanupDirectoryURL);
}

std::unique_ptr<FlycastSharedMemoryFrameSession> DreamcastCore::makeSession(const FlycastHostSessionRequest& request) {
    // NAOMI 2 with experimental Vulkan gets a pair: Vulkan through the service, and OpenGL through
    // the usual transport. In the default mode that second part is itself a pair, so the chain is
    // Vulkan service, OpenGL service, OpenGL helper.
    if (request.runtimeName == "naomi2" && request.rendererPreference == FlycastRendererPreference::vulkanExperimental) {
        return std::make_unique<FlycastFallbackSharedMemorySession>(
            std::make_unique<FlycastServiceSharedMemorySession>(request.replacing(std::nullopt, false)),
            makeTransportSession(request.replacing(FlycastRendererPreference::openGL, false)), "Vulkan-Experimental",
            "OpenGL", request.cleanupDirectoryURL);
    }
    return makeTransportSession(request);
}

std::vector<float> DreamcastCore::silentAudioSamples(double sampleRate, int channelCount) {
    return std::vector<float>(silentSampleCount(sampleRate, channelCount), 0.0f);
}

std::int16_t DreamcastCore::signedAxis(std::optional<float> value, bool negativePressed, bool positivePressed) {
    return dreamcast_input::signedAxis(value, negativePressed, positivePressed);
}
std::uint16_t DreamcastCore::triggerAxis(std::optional<float> value, bool pressed) {
    return dreamcast_input::triggerAxis(value, pressed);
}
DreamcastAnalogInputState DreamcastCore::analogInput(const ControllerState& state) {
    return dreamcast_input::analogInput(state);
}
std::vector<std::string> DreamcastCore::pressedButtonNames(const ControllerState& state) {
    return dreamcast_input::pressedButtonNames(state);
}

DreamcastCore::DreamcastCore(ConsoleKind console) : DreamcastCore(console, &DreamcastCore::makeSession) {}

// The session maker is passed in, so a caller can put another kind of session behind the same
// logic. A console that Flycast does not serve is a programming error and throws before any
// session exists.
DreamcastCore::DreamcastCore(ConsoleKind console, SessionMaker makeSession)
    : console_(console), makeSession_(std::move(makeSession)) {
    if (console != ConsoleKind::dreamcast && !console_kind::isFlycastArcade(console))
        throw std::logic_error("DreamcastCore runs only Dreamcast, NAOMI and NAOMI 2 games");
}

DreamcastCore::~DreamcastCore() { shutdown(); }

double DreamcastCore::startSecondsWithinLoad(ConsoleKind console) {
    return std::chrono::duration<double>(EmulationSession::loadingTimeout(console)).count() - loadSpareSeconds;
}

double DreamcastCore::writerReadySeconds(ConsoleKind console) {
    // The writer's wait and then the screenshot wait (the larger of it and 6 s) fit into the load's time-out,
    // with time to spare for launching and stopping: a Flycast that only shows its window still reaches the
    // user as a picture before the load gives up.
    const double available = startSecondsWithinLoad(console);
    // From 12 s up the writer gets half, rounded down, which leaves at least 6 s: 25 gives 12 and
    // leaves 13. Below that the 6 s are taken off first, so 10 gives 4. The writer's wait does not
    // drop under 1 s, even when less than 7 s are available.
    return available >= 12 ? std::floor(available / 2) : std::max(available - 6, 1.0);
}

// Gathers what a start needs. It does more than compute: it may stage links and write the network
// profile. The host app is resolved first, so a missing Flycast throws before any file is touched.
// A new random session folder is chosen on each call, so a reset does not meet files of the run
// before.
FlycastHostSessionRequest DreamcastCore::sessionRequest(const fs::path& rom) const {
    const EnvironmentMap environment = process_environment();
    FlycastHostSessionRequest request;
    request.appURL = DreamcastCoreHostAppResolver::resolve(environment);
    const DreamcastCoreRuntimeDirectories platform = runtimeDirectories(console_, environment);
    const DreamcastCoreRuntimeDirectories session = isolatedSessionDirectories(platform);
    // The links go into the platform's work directory, not the session's, and so are not part of
    // the folder named for cleanup.
    request.romURL = prepareFlycastArcadeLaunchURL(rom, console_, platform.workDirectory);
    request.rendererPreference = flycast_renderer_preference::current(console_, environment, UserDefaults::standard());
    // Without a cleanup folder in the request, the session's logs and shared-memory files can be
    // looked at after the run.
    if (!envIsOne(environment, "VESTARI_FLYCAST_KEEP_SESSION_DIRECTORY")) request.cleanupDirectoryURL = session.workDirectory;
    request.homeDirectory = session.homeDirectory;
    request.logDirectory = session.logDirectory;
    request.sharedMemoryDirectory = session.sharedMemoryDirectory;
    request.runtimeName = std::string(console_kind::rawValue(console_));
    if (console_ != ConsoleKind::dreamcast) request.environmentOverrides["VESTARI_FLYCAST_ARCADE_MODE"] = request.runtimeName;
    if (console_ == ConsoleKind::naomi2) {
        const std::string fileName = rom.filename().string();
        // The comparison with 0 makes this a prefix test: "initdv3e" qualifies, a name with
        // "initd" further in does not.
        if (NaomiCabinetNetworkPreferences::shortName(fileName).rfind("initd", 0) == 0) {
            request.cabinetNetworkProfile =
                NaomiCabinetNetworkPreferences::resolveProfile(fileName, UserDefaults::standard());
            std::error_code ec;
            // The session folder has a fresh random name and does not exist yet, so it must be
            // made before the profile can be written into it.
            fs::create_directories(session.workDirectory, ec);
            if (ec) rethrow("createDirectory", session.workDirectory, ec);
            Json encoded = *request.cabinetNetworkProfile;
            FileOperations::real().writeFileAtomically(session.workDirectory / "naomi-network-profile.json",
                                                       json_write_bytes(encoded));
        }
    }
    // A profile that is absent or switched off counts as not linked. A linked cabinet gets a
    // single start attempt, other games get three.
    const bool linked = request.cabinetNetworkProfile && request.cabinetNetworkProfile->enabled;
    request.writerReadySeconds = writerReadySeconds(console_);
    request.maxStartAttempts = linked ? 1 : 3;
    return request;
}

// Starts a session and gives it its input files, without changing this object: the result sits in
// a local value until commit() takes it. The stop token and the deadline must be set before
// start(), which they are meant to bound. The last known controller state is written at once, so a
// button already held counts from the beginning.
DreamcastCore::Started DreamcastCore::startSession(const FlycastHostSessionRequest& request, std::stop_token stop,
                                                   FlycastSharedMemoryFrameSession::StartDeadline deadline) {
    Started started;
    started.session = makeSession_(request);
    started.session->setStartStopToken(stop);
    started.session->setStartDeadline(deadline);
    started.session->start(); // a failed session is dropped (and so stopped)
    // Later starts (a fallback's switch in play) belong to no load.
    started.session->setStartStopToken({});
    started.session->setStartDeadline(std::nullopt);
    try {
        started.writer = std::make_unique<DreamcastInputSharedMemoryWriter>(request.sharedMemoryDirectory /
                                                                            flycast_frame_session::inputSharedMemoryFileName);
        started.writer->write(lastControllerPlayer_, lastControllerInputMask_, lastControllerAnalogInput_);
        started.sidecarURL = request.sharedMemoryDirectory / flycast_frame_session::inputStateFileName;
        DreamcastInputSidecarState::make(lastControllerPlayer_, lastControllerInputMask_, lastControllerAnalogInput_,
                                         lastControllerPressedButtons_)
            .write(started.sidecarURL);
    } catch (...) {
        // The session is running by now, so a failure to create or write the input files has to
        // stop it before the error goes on.
        started.session->stop();
        throw;
    }
    return started;
}

// Takes over a started session, which must come with its writer, since the writer's path is read
// here. No step after the start can leave the object half switched.
void DreamcastCore::commit(Started started) {
    session_ = std::move(started.session);
    inputStateURL_ = started.sidecarURL;
    inputWriter_ = std::move(started.writer);
    lastControllerInputSidecarURL_ = inputWriter_->url();
    lastControllerInputSidecarWriteSucceeded_ = true;
    // startSession() has just written this very state, so the next setControllerState() with the
    // same input can skip its write.
    lastWrittenControllerPlayer_ = lastControllerPlayer_;
    lastWrittenControllerInputMask_ = lastControllerInputMask_;
    lastWrittenControllerAnalogInput_ = lastControllerAnalogInput_;
    // A new session may count its frames from the start again. Were the old number and picture
    // kept, an equal number would look like a stall, and a failure before the first frame would
    // count as one in play.
    lastFrameIndex_.reset();
    lastNonZeroByteCount_ = 0;
    lastFrame_.reset();
    failedReadsInARow_ = 0;
    stalledSeconds_ = 0;
    lastStepAt_.reset();
}

// The ROM bytes are ignored; the session opens the file by its path, so a path is required. A
// running session is stopped before the new one starts.
void DreamcastCore::load(const Bytes&, const std::optional<fs::path>& url) {
    if (!url) throw NESCoreError::unsupportedFormat("Missing Dreamcast ROM file path.");
    if (session_) session_->stop();
    // The start ends before the load's time-out would end it, with its fallback reached in time.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(startSecondsWithinLoad(console_)));
    // The token serves this load only; a later reset() starts on its own.
    Started started = startSession(sessionRequest(*url), std::exchange(loadStopToken_, {}), deadline);
    commit(std::move(started));
    // Set after the start has succeeded, so reset() goes back to the last game that really
    // started.
    romURL_ = *url;
    lastVideoSize_.reset();
}

// Restarts the game in a new session with a newly built request; no state is carried over but the
// controller's. Without a loaded ROM it just stops what is running.
void DreamcastCore::reset() {
    if (session_) {
        session_->stop();
        session_.reset();
    }
    if (!romURL_) return;
    try {
        commit(startSession(sessionRequest(*romURL_)));
    } catch (const std::exception&) {
        // Reported by the next stepFrame(): there is no session.
    }
}

// May be called more than once, as the destructor does after an explicit call: the second time
// there is no session left to stop. The ROM path is kept.
void DreamcastCore::shutdown() {
    if (session_) {
        session_->stop();
        session_.reset();
    }
    inputWriter_.reset();
    inputStateURL_.reset();
    lastFrame_.reset();
    lastFrameIndex_.reset();
}

// An unusable rate is dropped and the earlier one stays in force.
void DreamcastCore::setAudioSampleRate(double rate) {
    if (std::isfinite(rate) && rate > 0) outputAudioSampleRate_ = rate;
}

// Stores the state, derives the mask, axes and button names from it, and writes them out if they
// differ from what was last written. This also works without a session: the stored values then
// seed the next start. A negative player number is ignored.
void DreamcastCore::setControllerState(const ControllerState& state, std::int64_t player) {
    if (player < 0) return;
    controllerStates_[player] = state;
    lastControllerPlayer_ = player;
    lastControllerInputMask_ = dreamcast_input::inputMask(state, console_, arcadeButtonPreset_);
    lastControllerAnalogInput_ = dreamcast_input::analogInput(state);
    lastControllerPressedButtons_ = dreamcast_input::pressedButtonNames(state);
    if (lastWrittenControllerPlayer_ == player && lastWrittenControllerInputMask_ == lastControllerInputMask_ &&
        lastWrittenControllerAnalogInput_ == lastControllerAnalogInput_) {
        lastControllerInputSidecarWriteSucceeded_ = true;
        return;
    }
    std::optional<fs::path> written;
    try {
        // The shared-memory file comes first and the JSON file is written just when there is no
        // writer. With neither, nothing counts as written.
        if (inputWriter_) {
            inputWriter_->write(player, lastControllerInputMask_, lastControllerAnalogInput_);
            written = inputWriter_->url();
        } else if (inputStateURL_) {
            DreamcastInputSidecarState::make(player, lastControllerInputMask_, lastControllerAnalogInput_,
                                             lastControllerPressedButtons_)
                .write(*inputStateURL_);
            written = *inputStateURL_;
        }
    } catch (const std::exception&) {
        written.reset();
    }
    lastControllerInputSidecarWriteSucceeded_ = written.has_value();
    // After a failed write the last-written values stay as they were, so the same input is tried
    // again on the next call instead of being skipped as unchanged.
    if (!written) return;
    lastControllerInputSidecarURL_ = *written;
    lastWrittenControllerPlayer_ = player;
    lastWrittenControllerInputMask_ = lastControllerInputMask_;
    lastWrittenControllerAnalogInput_ = lastControllerAnalogInput_;
}

void DreamcastCore::setCPSButtonPreset(CPSButtonPreset preset) {
    arcadeButtonPreset_ = preset;
    if (console_ == ConsoleKind::dreamcast) return;
    auto it = controllerStates_.find(lastControllerPlayer_);
    // The button mask depends on the preset, so the last player's input is mapped again and
    // written if the mask changed. The state is copied because the call assigns to the very map
    // entry it comes from.
    if (it != controllerStates_.end()) setControllerState(ControllerState(it->second), lastControllerPlayer_);
}

// Tries again after any exception, with 2 ms between attempts; five attempts thus sleep four
// times, at least 8 ms in all. The last error goes on unchanged, and an attempt count below 1 is
// taken as 1.
FlycastSharedMemoryFrameReadResult DreamcastCore::readFrameWithRetry(FlycastSharedMemoryFrameSession& session,
                                                                     int attempts) {
    attempts = std::max(attempts, 1);
    for (int attempt = 1;; ++attempt) {
        try {
            return session.readFrame();
        } catch (...) {
            if (attempt >= attempts) throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Needs a real exception, as rethrowing a null pointer is undefined. Errors of any other type or
// kind give false.
bool DreamcastCore::isBlankFrame(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const FlycastSharedMemoryFrameReaderError& e) {
        return e.kind() == FlycastSharedMemoryFrameReaderError::Kind::blankFrame;
    } catch (...) {
        return false;
    }
}

// For example, status 11 by signal gives "Flycast stopped unexpectedly (signal 11)".
std::string DreamcastCore::runtimeStoppedText(int status, bool bySignal) {
    return std::string("Flycast stopped unexpectedly (") + (bySignal ? "signal " : "exit status ") +
           std::to_string(status) + ")";
}

// Not a load failure: the game was playing when its runtime went.
void DreamcastCore::throwRuntimeEnded() const {
    // Callers must have seen an ended status first: the session and its status are dereferenced
    // here without a test.
    throw Error(runtimeStoppedText(*session_->endedRuntimeStatus(), session_->endedRuntimeBySignal()));
}

// Adds up the time during which steps bring no new picture and throws once the limit is reached.
// The first step without an earlier time just starts the clock. After a pause of 10 s the next
// step adds 0.25 s, not 10.
void DreamcastCore::noteStalledStep() {
    const auto now = std::chrono::steady_clock::now();
    // A long gap is the loop paused or busy elsewhere, not the runtime: it counts as one short step.
    if (lastStepAt_) stalledSeconds_ += std::min(std::chrono::duration<double>(now - *lastStepAt_).count(), 0.25);
    lastStepAt_ = now;
    if (stalledSeconds_ >= stalledSecondsEndingTheRun) throw Error(stoppedProducingFramesText);
}

EmulatorFrame DreamcastCore::stepFrame() {
    // Noted before the step, so a failure is judged by whether a picture had been shown when the
    // step began.
    const bool inPlay = lastFrame_.has_value();
    try {
        return stepSessionFrame();
    } catch (...) {
        // A run that fails in play ends its runtime with it: no Flycast left playing its sound, no capture going
        // on. Before the first frame the load decides.
        if (inPlay && session_) {
            session_->stop();
            session_.reset();
        }
        throw;
    }
}

// Asks for the frame number first and repeats the last picture if it has not moved, which saves a
// read. Otherwise it reads, sorts out failures, wraps the pixels and adds silence, rotation and
// diagnostics.
EmulatorFrame DreamcastCore::stepSessionFrame() {
    if (!session_)
        throw NESCoreError::unsupportedFormat(std::string(console_kind::displayName(console_)) +
                                              " has not started a Flycast host session.");
    if (lastFrame_ && session_->latestFrameIndex() == lastFrameIndex_) {
        // An unchanged number from a runtime that has gone would freeze the picture without a word.
        if (session_->endedRuntimeStatus()) throwRuntimeEnded();
        noteStalledStep();
        return *lastFrame_;
    }
    FlycastSharedMemoryFrameReadResult result;
    try {
        result = readFrameWithRetry(*session_, 5);
    } catch (...) {
        // The most telling cause comes first: an ended runtime, then a failed connection, and the
        // read error itself last.
        if (session_->endedRuntimeStatus()) throwRuntimeEnded();
        session_->throwIfConnectionFailed();
        // A failed read shows the last picture again; a long run of them is a picture that no longer comes,
        // which ends the run rather than freeze it. A black picture is still a picture.
        if (!isBlankFrame(std::current_exception())) ++failedReadsInARow_;
        // Before the first frame there is nothing to repeat, so the error goes straight to the
        // caller. A blank frame in play repeats the last picture without adding to the count.
        if (lastFrame_ && failedReadsInARow_ < failedReadsEndingTheRun) return *lastFrame_;
        failedReadsInARow_ = 0;
        throw;
    }
    failedReadsInARow_ = 0;
    // The game began again from boot in another Flycast: the player has to know.
    if (session_->takeRestartedFromBoot() && lastFrame_) runtimeNotice_ = restartedText;
    // A new number ends the stall and restarts the clock. A read that succeeds but brings the old
    // number again still counts as stalled, so a runtime that keeps serving one picture ends the
    // run too.
    if (result.metadata.frameIndex != lastFrameIndex_) {
        stalledSeconds_ = 0;
        lastStepAt_ = std::chrono::steady_clock::now();
    } else if (lastFrame_) {
        noteStalledStep();
    }
    const auto& metadata = result.metadata;
    const int width = int(metadata.width), height = int(metadata.height);
    EmulatorFrame frame;
    std::string transport = "cpu-upload";
    // The pixels arrive in one of three ways: mapped storage passed on without a copy, mapped
    // storage copied when the variable forbids passing it on, or bytes that the reader already
    // copied, which are moved.
    if (result.mappedStorage && !env_flag_is_one("VESTARI_FLYCAST_DISABLE_MMAP_METAL")) {
        transport = std::string(result.mappedStorage->transportName());
        frame = EmulatorFrame::mapped(width, height, result.mappedStorage, EmulatorFramePixelFormat::bgra8);
    } else if (result.mappedStorage) {
        Bytes copy;
        result.mappedStorage->withUnsafeBytes([&](std::span<const std::uint8_t> bytes) {
            // Mapped rows may be padded, while the copy is packed at 4 bytes per pixel: at width
            // 640 and a stride of 2,816, 2,560 bytes of each row are kept.
            const std::size_t stride = std::size_t(metadata.bytesPerRow), row = std::size_t(width) * 4;
            copy.resize(row * std::size_t(height));
            for (int y = 0; y < height; ++y) std::memcpy(copy.data() + row * y, bytes.data() + stride * y, row);
        });
        frame = EmulatorFrame(width, height, std::move(copy), EmulatorFramePixelFormat::bgra8);
    } else {
        frame = EmulatorFrame(width, height, std::move(result.frameData), EmulatorFramePixelFormat::bgra8);
    }
    lastVideoSize_ = std::make_pair(width, height);
    lastFrameIndex_ = metadata.frameIndex;
    lastNonZeroByteCount_ = result.nonZeroByteCount;

    const std::size_t count = silentSampleCount(outputAudioSampleRate_, audioChannelCount);
    // Frames share one silent buffer, which is built again when a changed sample rate changes its
    // length.
    if (!silence_ || silence_->size() != count)
        silence_ = std::make_shared<const std::vector<float>>(silentAudioSamples(outputAudioSampleRate_, audioChannelCount));
    lastAudioSampleCount_ = std::int64_t(silence_->size());

    if (console_ == ConsoleKind::naomi && romURL_) {
        std::string name = withoutZip(lowered(romURL_->filename().string()));
        // Games listed as vertical are turned a quarter and shown at 3:4, which is 0.75. This
        // applies to NAOMI alone.
        if (NaomiArcadeRouting::verticalShortNames().count(name)) {
            frame.displayRotation = EmulatorFrameDisplayRotation::counterclockwise;
            frame.displayAspectRatio = 0.75;
        }
    }
    const auto summary = session_->diagnosticSummary();
    frame.diagnosticText = std::string(console_kind::displayName(console_)) + " Flycast frameIndex:" +
                           std::to_string(metadata.frameIndex) + " transport:" + transport +
                           " nonZeroColorBytes:" + std::to_string(result.nonZeroByteCount) +
                           " audioSamples:" + std::to_string(lastAudioSampleCount_) + " " +
                           summary.value_or("activeRenderer:OpenGL");
    frame.presentationID = 0;
    frame.sourceFrameID = metadata.frameIndex;
    frame.pixelFormat = EmulatorFramePixelFormat::bgra8;
    // A frame whose metadata does not give its row order is taken as bottom row first.
    frame.isVerticallyFlipped = metadata.isVerticallyFlipped.value_or(true);
    frame.setAudioSamples(silence_, audioChannelCount);
    // Kept for stalled steps and failed reads to show again; its presence also marks the run as in
    // play.
    lastFrame_ = frame;
    return frame;
}

} // namespace vestari
