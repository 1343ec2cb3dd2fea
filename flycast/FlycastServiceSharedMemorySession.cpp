/*
 * Runs Flycast through a separate service process and reads its frames. start launches the
 * service, asks which support files the ROM needs, sends those files as open descriptors with the
 * launch request, and waits for a first frame. The connection's handlers feed two shared objects:
 * the receiver for reports and errors, and the reply table on which request blocks. Reads prefer
 * the shared surfaces and fall back to the frame files, while a recorded connection error ends
 * both. stop undoes everything in a fixed order and may be called at any stage, also from start's
 * failure paths.
 */
#include "flycast/FlycastServiceSharedMemorySession.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "flycast/DreamcastCore.h"
#include "flycast/FlycastProductRuntimeConfiguration.h"
#include "flycast/FlycastServiceProtocol.h"
#include "library/store/StoreNames.h"
#include "platform/FileOperations.h"
#include "platform/Json.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"

namespace fs = std::filesystem;

namespace vestari {

// Reply records by request id: the reader fills one under the table's lock and broadcasts; a reply that
// comes after its wait gave up finds no record and changes nothing.
struct FlycastServiceSharedMemorySession::Replies {
    // Guards pending. An id that is present but empty is still awaited, a filled one is answered,
    // and an absent one is unknown.
    std::mutex mutex;
    std::condition_variable condition;
    std::map<std::uint64_t, std::optional<IpcMessage>> pending;

    void deliver(IpcMessage message) {
        std::lock_guard lock(mutex);
        auto it = pending.find(message.requestID);
        // The first reply to an id wins; a second one is dropped even if the waiter has not
        // collected the first yet.
        if (it == pending.end() || it->second) return;
        it->second = std::move(message);
        condition.notify_all();
    }
    // Makes a waiting request look at the connection again. Taking the lock matters: a waiter
    // holds it from its checks until it sleeps, so the signal cannot fall between the two.
    void wake() {
        std::lock_guard lock(mutex);
        condition.notify_all();
    }
};

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}
// The fraction of a millisecond is cut off: 0.25 gives 250 ms, 0.0005 gives 0.
std::chrono::milliseconds millis(double seconds) { return std::chrono::milliseconds(std::int64_t(seconds * 1000)); }

FlycastHostBridgeError launchFailed(std::string message) {
    return FlycastHostBridgeError::processLaunchFailed(std::move(message));
}

// A directory can carry the execute bit too, so the file type is tested first. A path that cannot
// be examined counts as not executable.
bool isExecutableFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// The mode 0600 only matters when flags contain O_CREAT. O_CLOEXEC keeps the descriptor out of
// programs started later.
IpcDescriptor openFile(const fs::path& path, int flags, const char* op) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) throw FileOperationError(op, path, std::strerror(errno));
    return IpcDescriptor(fd);
}


// Compares the last path component without regard to case, so "bios/NAOMI.ZIP" counts as
// "naomi.zip".
bool isRequiredFirmware(const std::string& name) {
    const std::string lower = store_names::ascii_lowercased(store_names::last_path_component(name));
    return lower == "naomi.zip" || lower == "naomi2.zip" || lower == "awbios.zip";
}

std::string renderResolutionText() {
    return std::to_string(FlycastProductRuntimeConfiguration::renderResolution(
        flycast_render_scale::current(process_environment(), UserDefaults::standard())));
}

} // namespace

// Only works out paths; nothing on disk is touched before start. The runtime name "dreamcast"
// gives the log "flycast-dreamcast-xpc-stdout.log".
FlycastServiceSharedMemorySession::FlycastServiceSharedMemorySession(FlycastHostSessionRequest request, FlycastServiceWaits waits)
    : request_(std::move(request)), waits_(waits) {
    frameURL_ = request_.sharedMemoryDirectory / flycast_frame_session::frameFileName;
    metadataURL_ = request_.sharedMemoryDirectory / flycast_frame_session::metadataFileName;
    stdoutURL_ = request_.logDirectory / ("flycast-" + request_.runtimeName + "-xpc-stdout.log");
    stderrURL_ = request_.logDirectory / ("flycast-" + request_.runtimeName + "-xpc-stderr.log");
}

// Can block for as long as stop's waits allow when a service is still running.
FlycastServiceSharedMemorySession::~FlycastServiceSharedMemorySession() { stop(); }

std::string FlycastServiceSharedMemorySession::serviceName() {
    return std::string(flycast_service::bundleIdentifier) + std::string(flycast_service::serviceNameSuffix);
}

// The environment variable wins if it names an absolute, executable file. Any other value is
// passed over without an error, and the program beside our own executable is tried.
std::optional<fs::path> FlycastServiceSharedMemorySession::serviceProgram(const EnvironmentMap& environment,
                                                                      const fs::path& executableDirectory) {
    if (auto it = environment.find(flycast_service::serviceVariable); it != environment.end()) {
        const fs::path named(it->second);
        if (named.is_absolute() && isExecutableFile(named)) return named;
    }
    // An empty directory would make the path relative and have it looked up in the current
    // directory.
    if (!executableDirectory.empty() && isExecutableFile(executableDirectory / serviceName()))
        return executableDirectory / serviceName();
    return std::nullopt;
}

// All settings travel in the single argument after "-config", joined by commas, so anything added
// here needs its leading comma.
std::vector<std::string> FlycastServiceSharedMemorySession::commandLine() const {
    const std::string config = FlycastProductRuntimeConfiguration::commandLineValue(
                                   request_.runtimeName, request_.rendererPreference, request_.cabinetNetworkProfile) +
                               ",config:rend.VideoRouting=yes,config:rend.VideoRoutingScale=yes"
                               ",config:rend.VideoRoutingVRes=" +
                               renderResolutionText();
    return {request_.appURL.string(), "-config", config, request_.romURL.string(), "-ApplePersistenceIgnoreState",
            "YES"};
}

std::map<std::string, std::string> FlycastServiceSharedMemorySession::environment() const {
    // The overrides go in first, so the assignments below win over an override of the same name.
    std::map<std::string, std::string> env = request_.environmentOverrides;
    const fs::path& shm = request_.sharedMemoryDirectory;
    env["HOME"] = request_.homeDirectory.string();
    env["SDL_VIDEO_HIGHDPI_DISABLED"] = "1";
    env["VESTARI_FLYCAST_XPC_VIDEO"] = "1";
    env["VESTARI_FLYCAST_INPUT_STATE_PATH"] = (shm / flycast_frame_session::inputStateFileName).string();
    env["VESTARI_FLYCAST_INPUT_SHARED_MEMORY_PATH"] = (shm / flycast_frame_session::inputSharedMemoryFileName).string();
    env["VESTARI_FLYCAST_MANAGED_INPUT"] = "1";
    env["VESTARI_FLYCAST_XPC_EXPECT_VULKAN"] =
        request_.rendererPreference == FlycastRendererPreference::vulkanExperimental ? "1" : "0";
    env["VESTARI_FLYCAST_XPC_STDOUT_PATH"] = stdoutURL_.string();
    env["VESTARI_FLYCAST_XPC_STDERR_PATH"] = stderrURL_.string();
    // These two variables are handed on from our own environment: the first only when it is
    // exactly "1", the second with whatever value it has.
    const EnvironmentMap ours = process_environment();
    if (auto it = ours.find("VESTARI_FLYCAST_XPC_FORCE_SURFACE_FAILURE"); it != ours.end() && it->second == "1")
        env["VESTARI_FLYCAST_XPC_FORCE_SURFACE_FAILURE"] = "1";
    if (auto it = ours.find("VESTARI_FLYCAST_XPC_DIRECT_TARGET"); it != ours.end())
        env["VESTARI_FLYCAST_XPC_DIRECT_TARGET"] = it->second;
    return env;
}

// Sorts one incoming message: replies go to the table, reports to the receiver. It returns false
// after recording an interruption, and the caller must then wake the reply table so that a pending
// request notices.
bool FlycastServiceSharedMemorySession::dispatchServiceMessage(IpcMessage message, FlycastServiceClientReceiver& receiver,
                                                               const std::function<void(IpcMessage)>& deliverReply) {
    try {
        // Replies are parsed here as well, so a malformed one is treated as an interruption
        // instead of reaching the waiting request.
        const Json body = json_parse(message.payload);
        json_field::requireObject(body, "message");
        switch (message.kind) {
        case flycast_service::dependenciesReply:
        case flycast_service::startReply:
        case flycast_service::stopReply: deliverReply(std::move(message)); return true;
        case flycast_service::didStart:
            receiver.flycastServiceDidStart(std::int32_t(json_field::integer(body, "processIdentifier")));
            return true;
        case flycast_service::didExit: receiver.flycastServiceDidExit(std::int32_t(json_field::integer(body, "status"))); return true;
        case flycast_service::didFailVideo: receiver.flycastServiceDidFailVideo(json_field::string(body, "message")); return true;
        case flycast_service::prepareSurfaceRing: {
            const auto size = [&](const char* key) {
                const Json& v = json_field::required(body, key);
                // Refuses negative and fractional numbers, such as -1 or 640.5, before they could
                // be converted into a huge or rounded size.
                if (!v.is_number_unsigned()) throw JsonDecodingError(std::string(key) + " is not a size");
                return v.get<std::uint64_t>();
            };
            receiver.flycastServiceDidPrepareSurfaceRing(std::move(message.descriptors), size("width"), size("height"),
                                                         size("bytesPerRow"));
            return true;
        }
        case flycast_service::remoteError:
            // This signals the receiver's condition, not the reply table's, so a pending request
            // sees the error at its next poll.
            receiver.setConnectionError(launchFailed(json_field::string(body, "message")));
            return true;
        // An unknown kind leaves the switch and ends as an interruption, like a payload that does
        // not decode.
        default: break;
        }
    } catch (const Error&) {
    }
    // A payload that does not decode is as bad as a broken socket.
    receiver.setConnectionError(launchFailed("Flycast XPC connection was interrupted."));
    return false;
}

// Sends one message and blocks until its reply, the deadline, a closed or failed connection, or a
// cancelled start. The result is an empty message when *received is false, so callers must test
// that flag first.
IpcMessage FlycastServiceSharedMemorySession::request(std::uint32_t kind, const Bytes& payload,
                                                  std::span<const int> descriptors, double seconds,
                                                  double pollSeconds, bool* received, bool cancellable) {
    const std::uint64_t id = nextRequestID_++;
    const auto replies = replies_;
    const auto receiver = receiver_;
    {
        // The record must exist before the send: the reader thread may deliver the reply before
        // send returns, and deliver drops ids it does not know.
        std::lock_guard lock(replies->mutex);
        replies->pending[id];
    }
    try {
        connection_->send(kind, id, payload, descriptors);
    } catch (const IpcError&) {
        // A broken socket: the reader records the interruption; there is nothing to wait for.
    }
    const auto deadline = after(seconds);
    std::unique_lock lock(replies->mutex);
    // References into a std::map survive the insertion of other ids, so slot stays valid while the
    // lock is released in the wait.
    auto& slot = replies->pending[id];
    // The slot is tested before the connection, so a reply that arrived just before the socket
    // closed still counts.
    while (!slot) {
        if (!connection_->isOpen()) break;
        const auto now = Clock::now();
        if (now >= deadline) break;
        if (receiver && receiver->connectionError()) break;
        if (cancellable && startCancelled()) break;
        // Polling is needed because a cancelled start does not signal this condition. With a poll
        // of 0.1 s and 0.04 s left, the wait lasts 0.04 s.
        replies->condition.wait_until(lock, std::min(now + millis(pollSeconds), deadline));
    }
    // Moved out before the erase, which destroys what slot refers to. After the erase a late reply
    // finds no record.
    std::optional<IpcMessage> reply = std::move(slot);
    replies->pending.erase(id);
    *received = reply.has_value();
    return reply ? std::move(*reply) : IpcMessage{};
}

void FlycastServiceSharedMemorySession::start() {
    std::error_code ec;
    // Checked ahead of stop(), so a missing ROM does not end a session that is already running.
    if (!fs::exists(request_.romURL, ec)) throw FlycastHostBridgeError::missingROM(request_.romURL.string());
    // Ends an earlier run first. It also cleans up the session directory, so the directories are
    // prepared only afterwards.
    stop();
    throwIfStartCancelled();

    flycast_frame_session::prepareDirectories(request_);
    // Frame files left from an earlier run could pass for the first frame in waitForFirstFrame.
    for (const fs::path& stale : {frameURL_, fs::path(frameURL_.string() + ".0"), fs::path(frameURL_.string() + ".1"),
                                  fs::path(frameURL_.string() + ".2"), metadataURL_})
        fs::remove(stale, ec);
    auto& files = FileOperations::real();
    // Emptied so that the text quoted after an early exit comes from this launch only.
    files.writeFileAtomically(stdoutURL_, {});
    files.writeFileAtomically(stderrURL_, {});

    // Everything up to the launch lives in locals, so a service that cannot be found or started
    // leaves the members as stop() left them.
    auto frameControl =
        std::make_shared<FlycastServiceFrameControl>(request_.sharedMemoryDirectory / FlycastServiceFrameControl::fileName);
    auto receiver = std::make_shared<FlycastServiceClientReceiver>(frameControl);
    auto replies = std::make_shared<Replies>();

    const auto program = serviceProgram(process_environment(), executable_directory());
    if (!program) throw launchFailed("Flycast XPC service proxy is unavailable.");
    IpcConnection::Launched launched;
    try {
        ProcessOptions options;
        options.executable = *program;
        launched = IpcConnection::launch(options);
    } catch (const Error&) {
        throw launchFailed("Flycast XPC service proxy is unavailable.");
    }
    // The handlers hold the receiver and the reply table by shared pointer and not the session
    // itself, so a late message never reaches a destroyed session.
    launched.connection->startReading(
        flycast_service::clientRules(),
        [receiver, replies](IpcMessage message) {
            if (!dispatchServiceMessage(std::move(message), *receiver,
                                        [&](IpcMessage reply) { replies->deliver(std::move(reply)); }))
                replies->wake();
        },
        [receiver, replies](IpcEnd end) {
            receiver->setConnectionError(launchFailed(end == IpcEnd::invalidated
                                                          ? "Flycast XPC connection was invalidated."
                                                          : "Flycast XPC connection was interrupted."));
            // Comes after the error is recorded, so the woken request finds the reason for the
            // break.
            replies->wake();
        });

    // From here on stop() has something to tear down, which is why the failures of the requests
    // below call it before they throw.
    connection_ = std::move(launched.connection);
    service_ = std::move(launched.process);
    replies_ = replies;
    receiver_ = receiver;
    frameControl_ = frameControl;

    const std::vector<std::string> arguments = commandLine();
    const std::map<std::string, std::string> env = environment();

    IpcDescriptor rom = openFile(request_.romURL, O_RDONLY, "open");
    files.createDirectories(request_.sharedMemoryDirectory);
    const fs::path inputURL = request_.sharedMemoryDirectory / flycast_frame_session::inputSharedMemoryFileName;
    IpcDescriptor input = openFile(inputURL, O_RDWR | O_CREAT, "open");
    // Brings the file to exactly 2048 bytes: O_CREAT without O_TRUNC may open an older one, which
    // is cut or filled up with zeros.
    if (::ftruncate(input.get(), 2048) != 0) throw FileOperationError("truncate", inputURL, std::strerror(errno));

    const std::string romFileName = request_.romURL.filename().string();
    bool received = false;
    const std::string lookupText = json_write_compact(Json{{"romFileName", romFileName}});
    IpcMessage reply = request(flycast_service::resolveArcadeDependencies, Bytes(lookupText.begin(), lookupText.end()), {},
                               withinStartDeadline(waits_.dependencyReplySeconds), waits_.replyPollSeconds, &received,
                               true);
    // request does not say why it gave up, so a cancelled start is told apart here from a timeout
    // or a broken connection.
    if (!received && startCancelled()) {
        stop();
        throw FlycastStartCancelled();
    }
    if (!received) {
        // Read before stop(), which closes the connection: a later error would replace the one
        // that explains this failure.
        auto broken = receiver->connectionError();
        stop();
        if (broken) throw *broken;
        throw launchFailed("Flycast XPC dependency lookup timed out.");
    }
    std::vector<std::string> names;
    try {
        const Json body = json_parse(reply.payload);
        // A list that is absent or holds something other than strings is reported like an
        // interrupted connection.
        for (const Json& name : json_field::required(body, "names")) names.push_back(name.get<std::string>());
    } catch (const std::exception&) {
        stop();
        throw launchFailed("Flycast XPC connection was interrupted.");
    }

    std::map<std::string, IpcDescriptor> support = stageSupportFiles(names);
    stageDiscImages(support);
    // The fixed descriptors share the message with the support files: 253 files and those three
    // make 256.
    if (support.size() + flycast_service::startFixedDescriptors > IpcConnection::maxDescriptorsPerMessage) {
        stop();
        throw launchFailed("Flycast XPC launch/content staging request holds more than 253 files.");
    }

    Json supportKeys = Json::array();
    std::vector<int> descriptors{rom.get(), input.get(), frameControl->transferFileHandle().get()};
    // Key and descriptor are added in the same step because the service pairs them by position.
    // With keys "a.zip" and "b.zip", their descriptors stand at indexes 3 and 4, after the ROM,
    // input and frame-control files.
    for (const auto& [key, handle] : support) {
        supportKeys.push_back(key);
        descriptors.push_back(handle.get());
    }
    // The descriptors list holds bare numbers. Their owners move into the session, so the files
    // stay open during the request and until stop() clears them.
    for (auto& [key, handle] : support) transferredFileHandles_.push_back(std::move(handle));
    transferredFileHandles_.push_back(std::move(rom));
    transferredFileHandles_.push_back(std::move(input));

    Json startBody{{"arguments", arguments},
                   {"environment", env},
                   {"romFileName", romFileName},
                   {"supportFiles", supportKeys}};
    const std::string startText = json_write_compact(startBody);
    reply = request(flycast_service::start, Bytes(startText.begin(), startText.end()), descriptors,
                    withinStartDeadline(waits_.startReplySeconds), waits_.replyPollSeconds, &received, true);
    if (!received && startCancelled()) {
        stop();
        throw FlycastStartCancelled();
    }
    if (!received) {
        auto broken = receiver->connectionError();
        stop();
        if (broken) throw *broken;
        throw launchFailed("Flycast XPC launch/content staging request timed out.");
    }
    std::int64_t pid = 0;
    std::optional<std::string> error;
    try {
        const Json body = json_parse(reply.payload);
        pid = json_field::integer(body, "processIdentifier");
        error = json_field::optionalString(body, "error");
    } catch (const std::exception&) {
        stop();
        throw launchFailed("Flycast XPC connection was interrupted.");
    }
    // An error text from the service goes ahead of the range check, so its own reason is reported
    // and not an invalid identifier.
    if (error) {
        stop();
        throw launchFailed(*error);
    }
    // Tested at 64 bits, before the narrowing: 4294967297 would otherwise turn into process 1.
    if (pid < 1 || pid > INT32_MAX) {
        stop();
        throw launchFailed("Flycast XPC service returned an invalid process identifier.");
    }
    lastProcessIdentifier_ = std::int32_t(pid);
    waitForFirstFrame();
}

// Opens the reported files that can be found, keyed by the reported name. A file that is not found
// is left out, except required firmware outside the "dreamcast" runtime, which stops the session
// and throws.
std::map<std::string, IpcDescriptor> FlycastServiceSharedMemorySession::stageSupportFiles(
    const std::vector<std::string>& reported) {
    std::vector<std::string> names = reported;
    if (request_.runtimeName == "dreamcast") {
        names.push_back("dc_boot.bin");
        names.push_back("dc_flash.bin");
    }
    const fs::path romFolder = request_.romURL.parent_path();
    const fs::path dataFolder = request_.homeDirectory / "Library/Application Support/Flycast/data";
    std::map<std::string, IpcDescriptor> staged;
    std::set<std::string> seen;
    for (const std::string& name : names) {
        // A name may be reported twice, or be one of the two added above; it is looked up and
        // opened once.
        if (!seen.insert(name).second) continue;
        const auto missing = [&] {
            if (request_.runtimeName == "dreamcast" || !isRequiredFirmware(name)) return;
            stop();
            throw launchFailed("Flycast requires " + name + " next to the selected ROM or in its data directory.");
        };
        // The service names the files; only a plain name may be joined to our folders.
        if (store_names::safe_single_component(name) != name || name.find('\\') != std::string::npos) {
            // A required firmware name that is no plain file name counts as missing instead of
            // being skipped quietly.
            missing();
            continue;
        }
        // The ROM's folder wins over the data folder when both hold the file.
        std::optional<fs::path> found = DreamcastCore::entryIgnoringCase(romFolder, name);
        if (!found) found = DreamcastCore::entryIgnoringCase(dataFolder, name);
        if (!found) {
            missing();
            continue;
        }
        // The key keeps the spelling the service used: "naomi.zip" found on disk as "NAOMI.ZIP" is
        // still staged as "naomi.zip".
        staged.emplace(name, openFile(*found, O_RDONLY, "open"));
    }
    return staged;
}

// Adds the .chd files from the folder beside the ROM that has the ROM's name without its
// extension. For "/roms/game.zip", the image "/roms/game/disc/a.chd" gets the key
// "game/disc/a.chd".
void FlycastServiceSharedMemorySession::stageDiscImages(std::map<std::string, IpcDescriptor>& staged) {
    const std::string stem = request_.romURL.stem().string();
    const fs::path content = request_.romURL.parent_path() / stem;
    const fs::path prefix = store_names::standardized(content);
    std::error_code ec;
    fs::recursive_directory_iterator it(content, ec), end;
    // Many ROMs have no such folder; that is no error, and nothing is added.
    if (ec) return;
    std::vector<fs::path> images;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string leaf = it->path().filename().string();
        if (!leaf.empty() && leaf.front() == '.') {
            // Skipping a hidden folder's own entry would not keep the iterator from descending
            // into it.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (store_names::lowercased_extension(leaf) != "chd") continue;
        images.push_back(it->path());
    }
    for (const fs::path& image : images) {
        const fs::path standardized = store_names::standardized(image);
        // The closing slash makes the comparison stop at a folder boundary: "/roms/game2/a.chd"
        // does not count as lying under "/roms/game".
        const std::string text = standardized.string(), head = prefix.string() + "/";
        if (text.size() <= head.size() || text.compare(0, head.size(), head) != 0) continue;
        staged.emplace(stem + "/" + text.substr(head.size()), openFile(image, O_RDONLY, "open"));
    }
}

// Returns once a surface or file frame can be read, without keeping it; readFrame fetches it
// again. Only a cancelled start calls stop() here, so after the other errors the session still
// stands until stop() or the destructor ends it.
void FlycastServiceSharedMemorySession::waitForFirstFrame() {
    const auto deadline = after(withinStartDeadline(request_.writerReadySeconds));
    if (deadline <= Clock::now()) throw FlycastSharedMemoryFrameReaderError::liveReadTimedOut(0, std::nullopt);
    std::optional<std::string> lastError;
    for (;;) {
        if (startCancelled()) {
            stop();
            throw FlycastStartCancelled();
        }
        if (auto error = receiver_->connectionError()) throw *error;
        if (receiver_->latestSharedSurfaceFrame()) return;
        try {
            FlycastSharedMemoryFrameReader::readFrame(frameURL_, metadataURL_, &mappedFramePool_, true);
            return;
        } catch (const Error& e) {
            // Until the files hold a complete frame, failing is normal. The last reason is kept
            // for the timeout error.
            lastError = e.description();
        }
        // Looked at again because the surface lookup itself can record an error, and that says
        // more than the exit status tested next.
        if (auto error = receiver_->connectionError()) throw *error;
        if (auto status = receiver_->terminationStatus()) {
            lastTerminationStatus_ = status;
            throw FlycastHostBridgeError::processExitedBeforeFirstFrame(flycast_frame_session::logText(stdoutURL_),
                                                                        flycast_frame_session::logText(stderrURL_));
        }
        pauseUnlessCancelled(0.1);
        // Tested after the attempt and the pause, so a very short deadline still gets one try at a
        // frame.
        if (Clock::now() >= deadline) throw FlycastSharedMemoryFrameReaderError::liveReadTimedOut(0, lastError);
    }
}

FlycastSharedMemoryFrameReadResult FlycastServiceSharedMemorySession::readFrame() {
    if (receiver_) {
        if (auto error = receiver_->connectionError()) throw *error;
        if (auto frame = receiver_->latestSharedSurfaceFrame()) return std::move(*frame);
        if (auto error = receiver_->connectionError()) throw *error; // found while looking for the frame
    }
    // Reached without a surface frame and without a connection error, or after stop(), when no
    // receiver is left.
    return FlycastSharedMemoryFrameReader::readFrame(frameURL_, metadataURL_, &mappedFramePool_, true);
}

std::optional<std::uint64_t> FlycastServiceSharedMemorySession::latestFrameIndex() {
    if (receiver_) {
        // A broken connection gives no index at all, so an old number in the metadata file cannot
        // pass for progress.
        if (receiver_->connectionError() || !receiver_->frameControlIsWhole()) return std::nullopt;
        if (auto snapshot = frameControl_->snapshot()) return snapshot->frameIndex;
    }
    return flycast_frame_session::latestFrameIndex(metadataURL_);
}

std::optional<int> FlycastServiceSharedMemorySession::endedRuntimeStatus() {
    if (!receiver_) return std::nullopt;
    if (auto status = receiver_->terminationStatus()) return *status;
    return std::nullopt;
}

void FlycastServiceSharedMemorySession::throwIfConnectionFailed() {
    if (!receiver_) return;
    if (auto error = receiver_->connectionError()) throw *error;
}

std::optional<pid_t> FlycastServiceSharedMemorySession::serviceProcessIdentifier() const {
    if (!service_) return std::nullopt;
    return service_->pid();
}

// Must follow the invalidation of the connection, since the closed socket is the service's signal
// to end.
void FlycastServiceSharedMemorySession::reapService() {
    if (!service_) return;
    // The service ends when its socket closes; one that lingers is killed.
    const auto deadline = after(waits_.serviceExitSeconds);
    while (!service_->exitStatus() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!service_->exitStatus()) {
        ::kill(service_->pid(), SIGKILL);
        // SIGKILL cannot be caught, so this wait ends, and it collects the process so that no
        // zombie remains.
        service_->wait();
    }
    service_.reset();
}

void FlycastServiceSharedMemorySession::stop() {
    if (connection_) {
        bool received = false;
        request(flycast_service::stop, Bytes{'{', '}'}, {}, waits_.stopReplySeconds, waits_.stopPollSeconds, &received);
        // The exit report is awaited only if the service answered; a silent one has already used
        // up the reply time.
        if (received && receiver_) {
            FlycastServiceClientReceiver& r = *receiver_;
            // waitUntil holds the receiver's mutex while it runs the predicate, so the public
            // getters would deadlock here.
            r.waitUntil([&] { return r.hasTerminationStatusLocked() || r.hasConnectionErrorLocked(); },
                        after(waits_.exitAfterStopSeconds), millis(waits_.stopPollSeconds));
        }
    }
    // Saved before the receiver is released; without an exit report this becomes empty.
    if (receiver_) lastTerminationStatus_ = receiver_->terminationStatus();
    if (connection_) connection_->invalidate();
    reapService();
    connection_.reset();
    replies_.reset();
    receiver_.reset();
    frameControl_.reset();
    // Closes our descriptors of the ROM, input and support files, which had to outlive the launch
    // request.
    transferredFileHandles_.clear();
    mappedFramePool_.removeAll();
    // Comes last, when the service process is gone and can no longer write into the directory.
    request_.cleanupSessionDirectory();
}

} // namespace vestari
