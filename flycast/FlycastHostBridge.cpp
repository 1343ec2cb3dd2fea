/*
 * Starts one Flycast process on a game, lets it run for the requested time and judges from its log
 * text whether it booted. The probe checks the paths, makes the folders and empties both log files
 * before the launch, then waits, with an optional screenshot partway through. Only after the
 * process has been ended are the logs read and handed to the parser, which needs no process and
 * works on text alone. Every failed check leaves as an exception, so returned evidence means that
 * all boot markers were found.
 */
#include "flycast/FlycastHostBridge.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <system_error>
#include <thread>

#include "flycast/FlycastHostFrameCapture.h"
#include "flycast/FlycastHostSessionRequest.h"
#include "flycast/FlycastProcessFrameSession.h"
#include "platform/Environment.h"
#include "platform/FileOperations.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace vestari {

namespace {

// Gives the first parenthesised group of the first match. A pattern that std::regex rejects ends
// like a text without a match: no value.
std::optional<std::string> firstCapture(const std::string& text, const std::string& pattern) {
    try {
        std::regex expression(pattern);
        std::smatch match;
        if (std::regex_search(text, match, expression) && match.size() > 1 && match[1].matched) return match[1].str();
    } catch (const std::regex_error&) {
    }
    return std::nullopt;
}

// Zero and negative times return at once, so callers may pass a plain difference.
void sleepSeconds(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// A Flycast that ignores SIGTERM must not hold the probe: it is killed after the grace time.
void endChild(ChildProcess& child) {
    FlycastProcessFrameSession::terminate(child, FlycastHostBridge::terminateGraceSeconds, 0.05);
}

} // namespace

FlycastHostBootEvidence FlycastHostBridge::parseBootEvidence(const std::string& stdoutText,
                                                             const std::string& stderrText) {
    // Flycast's markers may stand in either stream, so both are searched as one text. The line
    // feed between them keeps an unfinished last line of stdout from merging with the first line
    // of stderr.
    std::string log;
    for (const std::string* part : {&stdoutText, &stderrText}) {
        if (part->empty()) continue;
        if (!log.empty()) log += '\n';
        log += *part;
    }
    const auto has = [&](const char* marker) { return log.find(marker) != std::string::npos; };
    if (!has("OpenGL version")) throw FlycastHostBridgeError::missingBootMarker("OpenGL version");
    if (!has("glBlitFramebuffer test successful"))
        throw FlycastHostBridgeError::missingBootMarker("glBlitFramebuffer test successful");
    // Two boots count: a NAOMI BIOS that printed its game ID line, or the built-in reios, which
    // needs both of its lines. "REIOS: Booting up" without the "Did not load BIOS" line is not
    // enough.
    const bool reios = has("Did not load BIOS, using reios");
    if (!has("N[NAOMI]: NAOMI GAME ID") && !(reios && has("REIOS: Booting up")))
        throw FlycastHostBridgeError::missingBootMarker("REIOS or NAOMI BIOS boot");
    // "Game ID is [ABC]" gives "ABC". Empty brackets do not match, as the group needs at least one
    // character, and count as a missing marker.
    auto gameID = firstCapture(log, "Game ID is \\[([^\\]]+)\\]");
    if (!gameID) throw FlycastHostBridgeError::missingBootMarker("Game ID is [");

    FlycastHostBootEvidence evidence;
    evidence.gameID = *gameID;
    evidence.rendererLine = "OpenGL version unknown";
    std::istringstream lines(log);
    // The marker check above has already found this text, so the loop replaces the default with
    // the first whole line that holds it.
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.find("OpenGL version") != std::string::npos) {
            evidence.rendererLine = line;
            break;
        }
    }
    evidence.blitFramebufferSucceeded = true;
    evidence.usedREIOS = reios;
    evidence.logText = log;
    return evidence;
}

FlycastHostBootEvidence FlycastHostBridge::runBootProbe(const FlycastHostBootRequest& request) const {
    std::error_code ec;
    // Folders can carry the execute bit too, so the access test alone would let one pass as the
    // program.
    if (!fs::is_regular_file(request.appURL, ec) || ::access(request.appURL.c_str(), X_OK) != 0)
        throw FlycastHostBridgeError::missingHostApp(request.appURL.string());
    if (!fs::exists(request.romURL, ec)) throw FlycastHostBridgeError::missingROM(request.romURL.string());
    // The second folder lies under the home that the child gets as HOME below. Folders that exist
    // already are no error.
    for (const fs::path& folder : {request.logDirectory, request.homeDirectory / "Library/Application Support/Flycast/data"}) {
        fs::create_directories(folder, ec);
        if (ec) throw FileOperationError("createDirectory", folder, ec.message());
    }
    const fs::path stdoutURL = request.logDirectory / "flycast-host-stdout.log";
    const fs::path stderrURL = request.logDirectory / "flycast-host-stderr.log";
    // Emptied before the launch, so that markers left by an earlier run cannot pass as evidence
    // for this one.
    for (const fs::path& log : {stdoutURL, stderrURL}) {
        std::ofstream out(log, std::ios::binary | std::ios::trunc);
        if (!out) throw FileOperationError("openForWriting", log, "cannot be opened for writing");
    }

    ProcessOptions options;
    options.executable = request.appURL;
    options.arguments = {"-config", "config:Dynarec.Enabled=no,config:rend.ThreadedRendering=no",
                         request.romURL.string(), "-ApplePersistenceIgnoreState", "YES"};
    // Nothing else of ours is inherited, but a Linux Flycast needs its display to open a window at all.
    std::map<std::string, std::string> environment{{"HOME", request.homeDirectory.string()}};
    // A variable without a value here is left out of the child's environment.
    for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"})
        if (auto value = env_value(name)) environment[name] = *value;
    options.environment = environment;
    options.stdoutPath = stdoutURL;
    options.stderrPath = stderrURL;
    std::unique_ptr<ChildProcess> child;
    try {
        child = ChildProcess::spawn(options);
    } catch (const Error& e) {
        throw FlycastHostBridgeError::processLaunchFailed(e.description());
    }

    std::optional<std::int64_t> byteCount;
    if (!request.screenshotURL) {
        sleepSeconds(std::max(request.runSeconds, 1.0));
    } else {
        // Splits the run around the capture: 12 seconds give 6 before and 6 after, 1.5 seconds
        // give 1 and 0.5. At least one second passes before the capture, even when runSeconds is
        // smaller; the capture's own time comes on top.
        const double first = std::min(std::max(request.runSeconds - 1, 1.0), std::max(request.runSeconds * 0.5, 1.0));
        sleepSeconds(first);
        try {
            // The whole screen is kept too: here it is evidence, not a game picture.
            byteCount = FlycastHostFrameCapture::captureScreenshot(*request.screenshotURL).byteCount;
        } catch (...) {
            // The regular endChild below is not reached when the capture throws, so Flycast is
            // ended here before the error goes on.
            endChild(*child);
            throw;
        }
        sleepSeconds(std::max(request.runSeconds - first, 0.0));
    }
    endChild(*child);

    // The exit status plays no part in the verdict; the markers in the logs alone decide.
    FlycastHostBootEvidence evidence = parseBootEvidence(flycast_frame_session::logText(stdoutURL), flycast_frame_session::logText(stderrURL));
    evidence.screenshotURL = request.screenshotURL;
    evidence.screenshotByteCount = byteCount;
    return evidence;
}

} // namespace vestari
