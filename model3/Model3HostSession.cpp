/*
 * Runs the Supermodel emulator as a child process and reads its frames through a memory-mapped
 * file. The constructor fixes the paths; start() then clears the last run's files, settles whether
 * the game runs solo, linked or in a ring, builds the command line and environment, spawns the
 * child and waits for its first frame. After that readFrame() delivers frames and repeats the last
 * one when no new one can be read. stop() ends the child and is also called by start() and the
 * destructor. The profile set by start() decides the arguments, the time limit and the diagnostic
 * texts.
 */
#include "model3/Model3HostSession.h"

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <thread>

#include "library/model/CabinetNetworkSupport.h"
#include "model3/Model3HostError.h"
#include "model3/Model3NVRAM.h"
#include "platform/Environment.h"
#include "platform/FileOperations.h"
#include "platform/Model3RuntimeLocation.h"
#include "platform/Process.h"
#include "platform/StoragePaths.h"
#include "platform/UserDefaults.h"

extern char** environ;

namespace fs = std::filesystem;

namespace vestari {

namespace {

// Splits at the first equals sign, so "A=b=c" gives A the value "b=c". If a name occurs twice, the
// first entry stays.
Model3Environment process_environment() {
    Model3Environment env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        auto eq = text.find('=');
        if (eq == std::string::npos) continue;
        env.emplace(text.substr(0, eq), text.substr(eq + 1));
    }
    return env;
}

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// For clearing leftovers, where a file that is already missing is no reason to fail.
void remove_ignoring(FileOperations& files, const fs::path& path) {
    try {
        files.removeItem(path);
    } catch (const std::exception&) {
    }
}

constexpr auto pollFirstFrame = std::chrono::milliseconds(100);
constexpr auto pollStop = std::chrono::milliseconds(50);
constexpr auto stopGrace = std::chrono::seconds(2);

} // namespace

Model3HostSession::Executables Model3HostSession::resolveSupermodel() {
    auto found = locate_model3_runtime();
    if (auto* missing = std::get_if<Model3RuntimeMissing>(&found)) throw Model3HostError::missingExecutable(missing->path);
    auto& location = std::get<Model3RuntimeLocation>(found);
    return {location.executable, location.linkedExecutable, location.root};
}

fs::path Model3HostSession::productSupportDirectoryURL() {
    const fs::path support = VestariStoragePaths::userDataDirectory();
    FileOperations::real().createDirectories(support);
    return support / "Vestari";
}

// Lowercases the file name without its extension and keeps only letters and digits, so "Daytona2
// (Power Edition).zip" becomes "daytona2poweredition" and maps to "dayto2pe". Other games get no
// value and therefore no solo store of their own.
std::optional<std::string> Model3HostSession::canonicalShortName(const fs::path& romURL) {
    std::string name;
    for (char c : lowered(romURL.filename().stem().string())) {
        if (std::isalnum(static_cast<unsigned char>(c))) name.push_back(c);
    }
    if (name == "daytona2") return name;
    if (name == "dayto2pe" || name == "daytona2poweredition") return std::string("dayto2pe");
    return std::nullopt;
}

// Accepts 1, 2 or 4 with an optional sign; anything else falls back to 2. "+4" gives 4, while "3",
// "-2" and "4ch" give 2.
int Model3HostSession::audioChannelCount(const Model3Environment& environment) {
    auto it = environment.find("VESTARI_MODEL3_AUDIO_CHANNELS");
    if (it == environment.end()) return 2;
    const std::string& text = it->second;
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // At most nine digits, so the value cannot exceed 999999999 and overflow an int.
    if (i == text.size() || text.size() - i > 9) return 2;
    int value = 0;
    for (; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return 2;
        value = value * 10 + (text[i] - '0');
    }
    if (negative) value = -value;
    return value == 1 || value == 2 || value == 4 ? value : 2;
}

Model3CabinetNetworkProfile Model3HostSession::resolveNetworkProfile(const std::string& shortName,
                                                                     const UserDefaults& defaults) {
    return Model3CabinetNetworkPreferences::resolveNetworkProfile(shortName, defaults);
}

Model3HostSession::Model3HostSession(fs::path romURL, Model3HostSessionServices services)
    : services_(std::move(services)),
      files_(services_.files ? *services_.files : FileOperations::real()),
      romURL_(std::move(romURL)) {
    if (!services_.defaults) services_.defaults = &UserDefaults::standard();
    auto executables = resolveSupermodel();
    executableURL_ = executables.executable;
    linkedExecutableURL_ = executables.linkedExecutable;
    supermodelRootURL_ = executables.root;
    const fs::path product = productSupportDirectoryURL();
    runtimeDirectory_ = product / "Model3Host";
    // Only games with a canonical name can get a solo folder; without one, a solo start uses
    // runtimeDirectory_.
    if (auto shortName = canonicalShortName(romURL_)) {
        if (auto prepared = Model3SoloNVRAMStore::prepare(*shortName, product, "Model3Host", std::nullopt, files_)) {
            soloUserDataURL_ = prepared->userDataURL;
        }
    }
    // These paths are the same for each session, which is why start() has to clear what an earlier
    // run left in them.
    sharedStateURL_ = runtimeDirectory_ / "model3-shared-state.mmap";
    frameTransport_ = std::make_unique<Model3MappedFrameTransport>(sharedStateURL_);
    stdoutURL_ = runtimeDirectory_ / "supermodel-stdout.log";
    stderrURL_ = runtimeDirectory_ / "supermodel-stderr.log";
    supermodelLogURL_ = runtimeDirectory_ / "Supermodel.log";
    networkProfileURL_ = runtimeDirectory_ / "model3-network-profile.json";
    ringProfileURL_ = runtimeDirectory_ / "model3-ring-profile.json";
}

Model3HostSession::~Model3HostSession() { stop(); }

Nanoseconds Model3HostSession::now() const {
    return services_.clock ? services_.clock->now() : SteadyClock::shared().now();
}

void Model3HostSession::sleepFor(Nanoseconds d) {
    if (services_.sleep) {
        services_.sleep(d);
    } else {
        std::this_thread::sleep_for(d);
    }
}

bool Model3HostSession::childRunning() const { return process_ && process_->isRunning(); }

std::optional<int> Model3HostSession::childProcessID() const {
    if (!process_) return std::nullopt;
    return process_->pid();
}

bool Model3HostSession::isRingRelay() const {
    return ringLaunchProfile_ && ringLaunchProfile_->localMember().nodeRole == Model3RingNodeRole::relay;
}

// Refreshes the configuration and assets in folder. The NVRAM and Saves folders are created but
// never emptied here, so their contents carry over between starts.
void Model3HostSession::prepareRuntimeFiles(const fs::path& folder) {
    for (const char* name : {"Config", "NVRAM", "Saves", "Analysis"}) files_.createDirectories(folder / name);
    for (const char* name : {"Games.xml", "Games-exact6aca.xml", "Music.xml"}) {
        const fs::path source = supermodelRootURL_ / "Config" / name;
        // Checked before the old copy is removed, so a missing source leaves that copy in place.
        // Music.xml is reported through the same error, with its own path.
        if (!files_.fileExists(source)) throw Model3HostError::missingGamesXML(source.string());
        remove_ignoring(files_, folder / "Config" / name);
        files_.copyItem(source, folder / "Config" / name);
    }
    remove_ignoring(files_, folder / "Assets");
    files_.copyItem(supermodelRootURL_ / "Assets", folder / "Assets");
}

void Model3HostSession::writeNetworkProfile(const Model3CabinetNetworkProfile& profile) {
    files_.writeFileAtomically(networkProfileURL_, json_write_bytes(Json(profile)));
}

void Model3HostSession::writeRingProfile(const Model3RingLaunchProfile& profile) {
    const Json persisted{{"topology", profile.topology()},
                         {"localMemberID", profile.localMemberID()},
                         {"gameType", static_cast<int>(profile.gameType())}};
    files_.writeFileAtomically(ringProfileURL_, json_write_bytes(persisted));
}

// Order matters throughout: the old child must be gone before its files are cleared, and the
// profile must be settled before the arguments are built from it. If the first frame times out,
// the child keeps running until stop(), another start() or the destructor.
void Model3HostSession::start() {
    stop();
    files_.createDirectories(runtimeDirectory_);
    prepareRuntimeFiles(runtimeDirectory_);
    // The old mapping must go before its file does, or the wait below reads the earlier run's frame.
    frameTransport_->close();
    for (const auto& stale : {sharedStateURL_, stdoutURL_, stderrURL_, supermodelLogURL_}) remove_ignoring(files_, stale);
    // Otherwise readFrame() could hand out the previous run's last picture as its fallback.
    lastDeliveredFrameIndex_.reset();
    lastDeliveredFrame_.reset();
    lastNetworkDiagnosticRefresh_.reset();
    cachedNetworkDiagnostic_ = "NetBoard status unavailable";
    debugInputSequenceEnabled_ = false;
    linkSessionUserDataURL_.reset();
    linkSessionProfileName_.reset();
    remove_ignoring(files_, runtimeDirectory_ / "ready-input-events.log");
    files_.writeFileAtomically(stdoutURL_, {});
    files_.writeFileAtomically(stderrURL_, {});

    const Model3Environment environment = process_environment();
    auto ringDefaults = [&] {
        return std::map<std::string, bool>{
            {"vestari.model3.ringRoom.internal",
             services_.defaults->boolean("vestari.model3.ringRoom.internal").value_or(false)}};
    };
    const std::string shortName = Model3CabinetNetworkSupport::linkKey(romURL_.filename().string());
    std::string romHash;
    // The ROM is hashed only when ring rooms are on; other starts skip that read.
    if (Model3RingRoomAvailability(environment, ringDefaults()).isRingRoomEnabled) {
        romHash = Model3ROMIdentity::sha256(romURL_);
    }
    const Model3RingRoomAvailability availability(environment, ringDefaults());
    if (availability.isRingRoomEnabled) {
        auto [topology, memberID, gameType] = Model3RingLaunchProfile::decode(environment);
        Model3RingLaunchProfile profile(topology, memberID, gameType, availability);
        if (lowered(profile.localMember().gameShortName) != lowered(shortName)) {
            throw Model3RingTopologyError(Model3RingTopologyError::Case::localGameMismatch);
        }
        // Only the profile's hash is lowered, so the comparison relies on sha256() returning
        // lowercase hex.
        if (lowered(profile.localMember().romSHA256) != romHash) {
            throw Model3RingTopologyError(Model3RingTopologyError::Case::localROMMismatch);
        }
        ringLaunchProfile_ = profile;
    } else {
        ringLaunchProfile_.reset();
    }

    // Both files go first, so that afterwards only the one for the current kind of start exists.
    remove_ignoring(files_, networkProfileURL_);
    remove_ignoring(files_, ringProfileURL_);
    if (ringLaunchProfile_) {
        networkProfile_.reset();
        writeRingProfile(*ringLaunchProfile_);
    } else {
        networkProfile_ = resolveNetworkProfile(shortName, *services_.defaults);
        writeNetworkProfile(*networkProfile_);
    }

    auto autotest = environment.find("VESTARI_MODEL3_AUTOTEST_INPUT");
    // Needs the exact value "1", and a ring relay is left out.
    debugInputSequenceEnabled_ = autotest != environment.end() && autotest->second == "1" && !isRingRelay();

    ProcessOptions options;
    options.workingDirectory = runtimeDirectory_;
    auto nativeDisplayIt = environment.find("VESTARI_MODEL3_NATIVE_DISPLAY");
    std::string nativeDisplay = nativeDisplayIt == environment.end() ? "0" : nativeDisplayIt->second;

    // Shared by ring and two-cabinet starts, which run the linked executable with a session folder
    // of their own. It fills in options and switches the native display off whatever the
    // environment says.
    auto linkedArguments = [&](const std::string& role, int listenPort, int nextPort, const std::string& nextAddress,
                               int linkRole, const std::optional<std::string>& roleName) {
        const fs::path gamesXML = runtimeDirectory_ / "Config" / "Games-exact6aca.xml";
        if (!files_.fileExists(gamesXML)) throw Model3HostError::missingGamesXML(gamesXML.string());
        auto prepared = Model3LinkSessionNVRAM::prepare(shortName, linkRole, roleName, runtimeDirectory_, files_);
        // Remembered so that stop() can delete the folder once the child has ended.
        linkSessionUserDataURL_ = prepared.userDataURL;
        linkSessionProfileName_ = prepared.diagnosticName;
        options.executable = linkedExecutableURL_;
        // These eight arguments have no option names, so their order is their meaning. For
        // cabinetA, the role and ports are "1", "1970" and "1971".
        options.arguments = {romURL_.string(),
                             gamesXML.string(),
                             prepared.userDataURL.string(),
                             role,
                             std::to_string(listenPort),
                             std::to_string(nextPort),
                             nextAddress,
                             supermodelLogURL_.string()};
        nativeDisplay = "0";
    };

    if (ringLaunchProfile_) {
        const auto& member = ringLaunchProfile_->localMember();
        const char* roleName = member.nodeRole == Model3RingNodeRole::relay            ? "relay"
                               : member.nodeRole == Model3RingNodeRole::playableMaster ? "master"
                                                                                       : "peer";
        // Ring starts pass role "0" and name the member's role for the session folder instead;
        // two-cabinet starts pass 1 or 2 and no name.
        linkedArguments("0", member.listenEndpoint.port, member.nextHopEndpoint.port,
                        member.nextHopEndpoint.ipv4Address, 0, std::string(roleName));
    } else if (networkProfile_ && networkProfile_->enabled) {
        linkedArguments(std::to_string(networkProfile_->linkRole), networkProfile_->listenPort,
                        networkProfile_->destinationPort, networkProfile_->destinationAddress,
                        networkProfile_->linkRole, std::nullopt);
    } else {
        const fs::path userData = soloUserDataURL_.value_or(runtimeDirectory_);
        // A separate solo folder needs its own copies, because the child works in it and reads
        // Games.xml from there.
        if (userData != runtimeDirectory_) prepareRuntimeFiles(userData);
        options.workingDirectory = userData;
        const fs::path gamesXML = userData / "Config" / "Games.xml";
        if (!files_.fileExists(gamesXML)) throw Model3HostError::missingGamesXML(gamesXML.string());
        const auto resolution = services_.defaults->string("vestari.model3.nativeResolution");
        // An unset or unknown resolution means 1920 by 1080.
        const char* size = resolution == "1440p" ? "2560,1440" : resolution == "4K" ? "3840,2160" : "1920,1080";
        options.executable = executableURL_;
        options.arguments = {romURL_.string(), "-game-xml-file=" + gamesXML.string()};
        auto fullscreen = environment.find("VESTARI_MODEL3_FULLSCREEN");
        // Fullscreen is the default; only the exact value "0" turns it off.
        if (fullscreen == environment.end() || fullscreen->second != "0") options.arguments.push_back("-fullscreen");
        options.arguments.push_back(std::string("-res=") + size);
        if (Model3CabinetNetworkSupport::controlProfile(romURL_.filename().string()) ==
            Model3CabinetControlProfile::virtualOn) {
            for (const char* extra : {"-wide-screen", "-no-wide-bg", "-no-white-flash"}) options.arguments.push_back(extra);
        }
        options.arguments.push_back("-no-vsync");
        options.arguments.push_back("-channels=" + std::to_string(audioChannelCount(environment)));
        options.arguments.push_back("-show-fps");
        options.arguments.push_back("-log-output=" + supermodelLogURL_.string());
        options.arguments.push_back("-no-net");
    }

    // The child inherits this process's environment with the entries below replaced. The ring's
    // entries are written last, so they win over an inherited or earlier value of the same name.
    Model3Environment childEnvironment = environment;
    childEnvironment["VESTARI_MODEL3_SHARED_STATE_PATH"] = sharedStateURL_.string();
    childEnvironment["VESTARI_MODEL3_NATIVE_DISPLAY"] = nativeDisplay;
    childEnvironment["VESTARI_SUPERMODEL_AUDIO_SILENCE_UNDERRUN"] = "1";
    if (ringLaunchProfile_) {
        for (const auto& [key, value] : ringLaunchProfile_->nativeHostEnvironment()) childEnvironment[key] = value;
    }
    options.environment = std::move(childEnvironment);
    options.stdoutPath = stdoutURL_;
    options.stderrPath = stderrURL_;
    try {
        process_ = ChildProcess::spawn(options);
    } catch (const Error& error) {
        throw Model3HostError::launchFailed("Could not launch the Model 3 host: " + error.description());
    }
    waitForFirstFrame();
}

// Returns after the first readable frame. Linked and ring starts get 120 seconds instead of 60,
// and the last read error goes into the timeout message.
void Model3HostSession::waitForFirstFrame() {
    const bool linked = (networkProfile_ && networkProfile_->enabled) || ringLaunchProfile_;
    const Nanoseconds deadline = now() + (linked ? std::chrono::seconds(120) : std::chrono::seconds(60));
    std::optional<std::string> lastError;
    while (now() < deadline) {
        if (!childRunning()) {
            throw Model3HostError::exited(processLogMessage("Upstream Supermodel exited before its first frame."));
        }
        try {
            // The frame is not lost: readFrame() keeps it as the fallback for the next call. If
            // the child dies between the check above and this read, the error is caught below and
            // the check on the next pass reports the exit.
            readFrame();
            return;
        } catch (const Error& error) {
            lastError = error.description();
        }
        sleepFor(pollFirstFrame);
    }
    throw Model3HostError::frameTimeout(
        processLogMessage("Timed out waiting for an upstream Supermodel frame. " + lastError.value_or("")));
}

// Returns a new frame if there is one, otherwise the last one again with its old index. Callers
// can compare frameIndex to tell whether the picture changed.
Model3MappedFrame Model3HostSession::readFrame() {
    if (!childRunning()) throw Model3HostError::exited(processLogMessage("Upstream Supermodel exited."));
    std::optional<Model3MappedFrame> frame;
    try {
        frame = frameTransport_->read(lastDeliveredFrameIndex_);
    } catch (const Model3MappedFrameError& error) {
        // An unstable frame is treated like no new frame; other transport errors go to the caller.
        if (error.kind() != Model3MappedFrameError::Kind::unstableFrame) throw;
    }
    if (frame) {
        lastDeliveredFrameIndex_ = frame->frameIndex;
        lastDeliveredFrame_ = *frame; // shares the pixels: no copy
        applyDebugInputSequence(frame->frameIndex);
        return std::move(*frame);
    }
    if (lastDeliveredFrame_) return *lastDeliveredFrame_;
    // Reached only before the first frame of a run; waitForFirstFrame() catches it and tries
    // again.
    throw Model3MappedFrameError::unstableFrame();
}

// Repeats a scripted input every 600 frames: word 1 for 4 frames from 120, word 2 for 4 frames
// from 180, and word 384 for 30 frames from 240. Frame 1321 has phase 121 and sends 1.
void Model3HostSession::applyDebugInputSequence(std::uint64_t frameIndex) {
    if (!debugInputSequenceEnabled_) return;
    const std::uint64_t phase = frameIndex % 600;
    std::uint32_t word = 0;
    if (phase >= 120 && phase <= 123) {
        word = 1;
    } else if (phase >= 180 && phase <= 183) {
        word = 2;
    } else if (phase >= 240 && phase <= 269) {
        word = 384;
    }
    // Written for phases outside the windows too, since the 0 is what releases the previous input.
    frameTransport_->setInputWord(word);
}

// Asks the child to end and forces it after two seconds. Without a process it returns at once, so
// repeated calls do nothing.
void Model3HostSession::stop() {
    if (!process_) return;
    if (process_->isRunning()) {
        ::kill(process_->pid(), SIGTERM);
        const Nanoseconds began = now();
        while (process_->isRunning() && now() - began < stopGrace) sleepFor(pollStop);
        // SIGKILL cannot be caught, so the wait() below is not held up by a child that ignored
        // SIGTERM.
        if (process_->isRunning()) ::kill(process_->pid(), SIGKILL);
    }
    // Collects the exit status so that no zombie process remains.
    process_->wait();
    process_.reset();
    if (linkSessionUserDataURL_) {
        // Done only after the child has ended, so it can no longer write into the folder being
        // deleted.
        remove_ignoring(files_, *linkSessionUserDataURL_);
        linkSessionUserDataURL_.reset();
        linkSessionProfileName_.reset();
    }
}

} // namespace vestari
