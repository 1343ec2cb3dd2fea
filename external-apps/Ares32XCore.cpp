/*
 * Plays SEGA 32X games by running ares as a child process with its own window, not by emulating
 * inside the session. Loading checks the ROM path, stops any earlier child, writes a settings file
 * and starts ares with both output streams sent to log files. After that each step only checks
 * that the child is alive and returns a blank, silent frame. Pausing and stopping work through
 * signals, and the child handle, log paths and pause flag are the state these calls share.
 */
#include "external-apps/Ares32XCore.h"

#include <SDL.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "external-apps/ExternalChild.h"
#include "platform/ExternalProgramResolver.h"
#include "platform/Environment.h"
#include "platform/FileOperations.h"
#include "platform/SDLControllers.h"
#include "platform/StoragePaths.h"
#include "platform/UserDefaults.h"
#include "platform/X11Windows.h"
#include "session/NESCoreError.h"

namespace vestari {

namespace fs = std::filesystem;

namespace {

// The unsigned char parameter matters: bytes above 127 could otherwise reach tolower as negative
// values, for which its behaviour is undefined.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Writes no prefix and no leading zeros, so callers add "0x" themselves. 24 bytes are ample for
// the 16 digits of a 64-bit value and the terminator.
std::string hex(std::uint64_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(value));
    return buffer;
}

// The first three bindings, joined.
std::string assignments(const std::vector<std::string>& bindings) {
    std::string out;
    // The separator goes only between entries: two bindings give "a;b", and an empty list gives an
    // empty string.
    for (std::size_t i = 0; i < bindings.size() && i < 3; ++i) out += (i ? ";" : "") + bindings[i];
    return out;
}

// One zeroed buffer of 320 * 224 * 4 = 286720 bytes serves every frame, so stepping allocates no
// pixels. Its size has to match the width and height that stepFrame passes along with it.
const SharedBytes& blank_pixels() {
    static const SharedBytes pixels = EmulatorFrame::share(Bytes(320u * 224u * 4u, 0));
    return pixels;
}

// Polls every 25 ms and returns either on exit or at the deadline without saying which, so callers
// must test isRunning() again.
void wait_for_exit(ChildProcess& process, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (process.isRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

} // namespace

// The device number goes through hex() into each controller binding, so 0x057E2009 appears in the
// settings as "0x57e2009/".
const Ares32XInputSettings::ControllerMapping Ares32XInputSettings::nintendo{0x057E2009, 0, 1, 2, 3, 4, 5, 8, 9};
const Ares32XInputSettings::ControllerMapping Ares32XInputSettings::playStation{0x054C0CE6, 0, 1, 2, 3, 4, 5, 6, 7};
const Ares32XInputSettings::ControllerMapping Ares32XInputSettings::xbox{0x045E0B13, 0, 1, 2, 3, 4, 5, 6, 7};

// The environment variable wins over the stored preference. Only "0", "false" and "no", in any
// letter case, turn fullscreen off; a value such as "off" still means fullscreen.
bool AresLaunchPreferences::launchesFullscreen() {
    if (auto value = env_value("VESTARI_ARES_FULLSCREEN")) {
        const std::string v = lowered(*value);
        return !(v == "0" || v == "false" || v == "no");
    }
    return UserDefaults::standard().boolean("vestari.ares.fullscreen").value_or(true);
}

// The first recognised name in list order decides, and unknown names are skipped: {"Gamepad",
// "Xbox Controller", "DualSense"} gives the xbox mapping. An empty list or one without a match
// gives nintendo.
Ares32XInputSettings::ControllerMapping
Ares32XInputSettings::preferredControllerMapping(const std::vector<std::string>& controllerNames) {
    for (const auto& name : controllerNames) {
        const std::string n = lowered(name);
        if (n.find("pro controller") != std::string::npos || n.find("nintendo") != std::string::npos) return nintendo;
        if (n.find("dualsense") != std::string::npos || n.find("playstation") != std::string::npos) return playStation;
        if (n.find("xbox") != std::string::npos) return xbox;
    }
    return nintendo;
}

Ares32XInputSettings::ControllerMapping Ares32XInputSettings::preferredControllerMapping() {
    std::vector<std::string> names;
    if (sdl_controllers::ensureStarted()) {
        sdl_controllers::pumpEvents();
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            const char* name = SDL_IsGameController(i) ? SDL_GameControllerNameForIndex(i) : SDL_JoystickNameForIndex(i);
            // A null name becomes an empty string, which matches no mapping and is passed over.
            names.emplace_back(name ? name : "");
        }
    }
    return preferredControllerMapping(names);
}

std::string Ares32XInputSettings::text(const ControllerMapping& m, bool fullscreen,
                                       std::optional<std::pair<double, double>> screen) {
    long width = 800, height = 576;
    if (fullscreen) {
        const auto size = screen.value_or(std::pair<double, double>{1920, 1080});
        // 800x576 is also the lower bound in fullscreen: a 1366x500 screen gives 1366x576. The
        // 1920x1080 fallback applies only when no screen size was passed.
        width = std::max(800L, std::lround(size.first));
        height = std::max(576L, std::lround(size.second));
    }
    const std::string device = "0x" + hex(m.deviceID) + "/";
    auto key = [](int number) { return "0x1/0/" + std::to_string(number); };
    // Binds one keyboard key and the same control in two groups of the device. For key 92, input
    // 1, "Lo" and device 0x057E2009 the value is "0x1/0/92;0x57e2009/1/1/Lo;0x57e2009/0/1/Lo".
    auto axis = [&](const char* line, int keyNumber, int input, const char* direction) {
        const std::string control = std::to_string(input) + "/" + direction;
        return "  " + std::string(line) + ": " + assignments({key(keyNumber), device + "1/" + control, device + "0/" + control});
    };
    auto button = [&](const char* line, int keyNumber, int pressed) {
        return "  " + std::string(line) + ": " + assignments({key(keyNumber), device + "3/" + std::to_string(pressed)});
    };
    // Indentation carries the structure: the two leading spaces put an entry under the nearest
    // unindented heading above it, so a moved line changes section.
    const std::vector<std::string> lines = {
        "Video", "  Driver: Metal", "  NativeFullScreen: false", "  ThreadedRenderer: true", "  Output: Scale",
        "  AspectCorrectionMode: Standard", "  WindowWidth: " + std::to_string(width),
        "  WindowHeight: " + std::to_string(height), "  AdaptiveSizing: false", "Audio", "  Driver: SDL",
        "  Frequency: 48000", "  Latency: 40", "  Blocking: true", "Input", "  Driver: Quartz", "  Defocus: Allow",
        "General", "  NoFilePrompt: true", "VirtualPad1",
        axis("Pad.Up", 92, 1, "Lo"), axis("Pad.Down", 93, 1, "Hi"), axis("Pad.Left", 94, 0, "Lo"),
        axis("Pad.Right", 95, 0, "Hi"), button("Select", 34, m.selectButton), button("Start", 97, m.startButton),
        button("A..South", 65, m.southButton), button("B..East", 63, m.eastButton), button("X..West", 40, m.westButton),
        button("Y..North", 58, m.northButton), button("L-Bumper", 56, m.leftBumperButton),
        button("R-Bumper", 62, m.rightBumperButton)};
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

// The screen is measured only for fullscreen. When that fails, `screen` stays empty and text()
// uses its fallback size.
void Ares32XInputSettings::write(const fs::path& url, bool fullscreen) {
    std::optional<std::pair<double, double>> screen;
    if (fullscreen)
        if (auto size = x11_main_screen_size()) screen = std::pair<double, double>(size->first, size->second);
    const std::string body = text(preferredControllerMapping(), fullscreen, screen);
    FileOperations::real().writeFileAtomically(url, Bytes(body.begin(), body.end()));
}

fs::path AresRuntimeResolver::executableURL() {
    if (auto path = ExternalProgramResolver::resolve(ExternalProgramResolver::ares())) return *path;
    throw NESCoreError::unsupportedFormat("SEGA 32X runtime is missing. Set VESTARI_ARES_APP to the ares executable.");
}

// Without this the ares process could go on running after its core object is gone.
Ares32XCore::~Ares32XCore() { shutdown(); }

fs::path Ares32XCore::runtimeDirectory() { return VestariStoragePaths::userDataDirectory() / "Vestari" / "Ares32X"; }

// Joins up to six closing lines of each log, standard output first. It needs the live process
// handle for the status, so it has to be called before shutdown() drops it.
std::string Ares32XCore::exitDescription(ChildProcess& process, const std::optional<fs::path>& stdoutURL,
                                         const std::optional<fs::path>& stderrURL) {
    std::string tail = last_log_lines(stdoutURL, 6);
    const std::string errors = last_log_lines(stderrURL, 6);
    if (!errors.empty()) tail += (tail.empty() ? "" : "\n") + errors;
    std::string message = "ares exited with status " + std::to_string(external_child_status(process)) + ".";
    if (!tail.empty()) message += "\n" + tail;
    return message;
}

void Ares32XCore::load(const Bytes& rom, const std::optional<fs::path>& url) {
    (void)rom;
    if (!url) throw NESCoreError::unsupportedFormat("Missing SEGA 32X ROM cache path.");
    // Lower-casing lets "GAME.32X" through as well.
    if (lowered(url->extension().string()) != ".32x")
        throw NESCoreError::unsupportedFormat("Unsupported SEGA 32X ROM file: " + url->filename().string() +
                                              ". Expected a .32x image.");
    std::error_code ec;
    if (!fs::exists(*url, ec)) throw NESCoreError::unsupportedFormat("Missing SEGA 32X ROM at " + url->string() + ".");
    // The path checks come first, so a bad path leaves a running game alone. From here on the old
    // game is gone, even if ares is then not found or fails to start.
    shutdown();
    const fs::path executable = AresRuntimeResolver::executableURL();
    const fs::path runtime = runtimeDirectory();
    fs::create_directories(runtime);
    const fs::path settings = runtime / "settings.bml";
    Ares32XInputSettings::write(settings, AresLaunchPreferences::launchesFullscreen());
    const fs::path out = runtime / "ares-stdout.log", err = runtime / "ares-stderr.log";
    // Emptying both logs keeps lines from an earlier run out of the text that exitDescription()
    // builds for this one.
    for (const auto& log : {out, err}) {
        try {
            FileOperations::real().writeFileAtomically(log, {});
        } catch (const std::exception&) {
            // The child's own open of the log reports what matters.
        }
    }

    ProcessOptions options;
    options.executable = executable;
    options.arguments = {"--kiosk", "--system", "Mega 32X", "--no-file-prompt", "--settings-file", settings.string()};
    if (AresLaunchPreferences::launchesFullscreen()) options.arguments.push_back("--fullscreen");
    options.arguments.push_back(url->string());
    options.workingDirectory = url->parent_path();
    options.stdoutPath = out;
    options.stderrPath = err;
    try {
        // When spawn throws, process_ stays empty after the shutdown above, so a later stepFrame
        // reports that nothing is running.
        process_ = ChildProcess::spawn(options);
    } catch (const Error& error) {
        throw NESCoreError::unsupportedFormat("Unable to start the SEGA 32X runtime: " + error.description());
    }
    isRuntimePaused_ = false;
    stdoutURL_ = out;
    stderrURL_ = err;

    // Blocks the caller for 600 ms so that an ares that quits at once fails the load with its own
    // log text. A later exit is noticed by stepFrame.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    if (!process_->isRunning()) {
        // Built before shutdown(), which resets the handle this text is read from.
        const std::string description = exitDescription(*process_, stdoutURL_, stderrURL_);
        shutdown();
        throw NESCoreError::unsupportedFormat(description);
    }
    activate_child_windows_later(process_->pid(), std::chrono::milliseconds(150));
}

EmulatorFrame Ares32XCore::stepFrame() {
    if (!process_) throw NESCoreError::unsupportedFormat("SEGA 32X runtime is not running.");
    // The handle is kept after the child exits, so further steps throw this description again
    // until a new load or shutdown() clears it.
    if (!process_->isRunning())
        throw NESCoreError::unsupportedFormat(exitDescription(*process_, stdoutURL_, stderrURL_));
    // The pixels are the same in every frame, so this number is what marks each step as a new one.
    ++frameID_;
    EmulatorFrame frame(videoWidth(), videoHeight(), blank_pixels());
    frame.sourceFrameID = frameID_;
    frame.setAudioSamples(std::vector<float>{}, audioChannelCount());
    frame.displayAspectRatio = 4.0 / 3.0;
    return frame;
}

void Ares32XCore::setRuntimePaused(bool paused) {
    if (!process_ || !process_->isRunning() || paused == isRuntimePaused_) return;
    // SIGSTOP cannot be caught, so ares halts without any cooperation. The flag follows only a
    // signal that was delivered; after a failure the same request can be made again.
    if (::kill(process_->pid(), paused ? SIGSTOP : SIGCONT) == 0) isRuntimePaused_ = paused;
}

// Harmless without a child and when called twice. Otherwise it blocks for about two seconds at
// worst: 1500 ms for ares to end by itself, then 500 ms after SIGKILL.
void Ares32XCore::shutdown() {
    if (process_ && process_->isRunning()) {
        // A stopped child acts on no signal but SIGKILL until it is continued.
        ::kill(process_->pid(), SIGCONT);
        ::kill(process_->pid(), SIGTERM);
        wait_for_exit(*process_, std::chrono::milliseconds(1500));
        if (process_->isRunning()) {
            ::kill(process_->pid(), SIGKILL);
            wait_for_exit(*process_, std::chrono::milliseconds(500));
        }
    }
    process_.reset();
    // The next child starts out running, so a leftover true would make setRuntimePaused(true)
    // return without stopping it.
    isRuntimePaused_ = false;
}

} // namespace vestari
