/*
 * Runs one emulator as a child process and talks to it through files in a shared folder. The base
 * class owns the order of a start: check the inputs, end the previous child, prepare folders,
 * files and input state, spawn, then poll until a frame can be read. The PPSSPP and Dolphin
 * classes supply the arguments, environment, settings file, input writer and error type through
 * virtual methods. A failure after the spawn goes through stop(), which also serves the
 * destructor.
 */
#include "external-apps/UpstreamHostSession.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "external-apps/ExternalChild.h"
#include "flycast/FlycastProcessFrameSession.h"
#include "flycast/FlycastSharedMemoryFrameReader.h"
#include "platform/FileOperations.h"

namespace vestari {

namespace fs = std::filesystem;
using Kind = UpstreamHostSessionError::Kind;

namespace {

// A file that cannot be opened gives an empty string, so building an error message from the logs
// does not fail itself.
std::string readWholeText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Relies on the scale enumerators counting up from zero: the value 0 gives factor 1, the value 2
// gives factor 3. Reordering them would change the picture size.
template <class Scale>
int factorOf(Scale scale) {
    return int(scale) + 1;
}

} // namespace

UpstreamHostSessionError::UpstreamHostSessionError(const UpstreamEmulator& emulator, Kind kind, std::string text,
                                                   std::string stderrText)
    : emulator_(&emulator), kind_(kind), text_(std::move(text)), stderrText_(std::move(stderrText)) {}

std::string UpstreamHostSessionError::description() const {
    const std::string name = emulator_->name;
    switch (kind_) {
    case Kind::missingROM: return "Missing " + std::string(emulator_->imageNoun) + " image at " + text_ + ".";
    case Kind::launchFailed: return text_;
    // The line break goes in just when both logs have text, so a run that wrote to stderr alone
    // does not start its log with an empty line.
    case Kind::exitedBeforeFirstFrame: {
        std::string logs = text_;
        if (!stderrText_.empty()) logs += (logs.empty() ? "" : "\n") + stderrText_;
        return name + " exited before the first shared frame. " + logs;
    }
    case Kind::firstFrameTimedOut: return "Timed out waiting for the " + name + " shared frame at " + text_ + ".";
    }
    // Reached just for a value outside the enumerators, since each case above returns.
    return text_;
}

// Derives the paths and touches no file. The names come from the descriptor's prefix, for example
// ppsspp-frame-bgra8.raw, and must match what environmentEntries() hands to the child, which reads
// them back through the accessors.
UpstreamHostSession::UpstreamHostSession(const UpstreamEmulator& emulator, fs::path executableURL, fs::path romURL,
                                         const fs::path& logDirectory, const fs::path& sharedMemoryDirectory,
                                         int scaleFactor, Clock& clock)
    : emulator_(emulator), executableURL_(std::move(executableURL)), romURL_(std::move(romURL)),
      scaleFactor_(scaleFactor), clock_(clock) {
    const std::string prefix = emulator.filePrefix;
    frameURL_ = sharedMemoryDirectory / (prefix + "-frame-bgra8.raw");
    metadataURL_ = sharedMemoryDirectory / (prefix + "-frame-bgra8.json");
    inputURL_ = sharedMemoryDirectory / (prefix + "-input-state.bin");
    stdoutURL_ = logDirectory / (prefix + "-stdout.log");
    stderrURL_ = logDirectory / (prefix + "-stderr.log");
}

// The derived part is already gone here, so stop() must keep to base members and call no virtual
// method.
UpstreamHostSession::~UpstreamHostSession() { stop(); }

void UpstreamHostSession::start() {
    std::error_code ec;
    // Both checks come before stop(), so a start refused for a bad path leaves a child that is
    // already running untouched.
    if (!fs::exists(romURL_, ec)) fail(Kind::missingROM, romURL_.string());
    // Folders usually carry the execute bit too, so the access test alone would accept one.
    if (!fs::is_regular_file(executableURL_, ec) || ::access(executableURL_.c_str(), X_OK) != 0)
        fail(Kind::launchFailed, std::string(emulator_.name) + " is not executable at " + executableURL_.string() + ".");
    stop();
    createDirectories();
    // Must come after stop(), when the old child can no longer write, and before the spawn: a
    // frame left from the last run would otherwise pass as the new child's first.
    removeStaleRuntimeFiles();
    writeRuntimeConfiguration();
    // Made after the clean-up, which deletes the input file, and filled with a neutral state
    // before the spawn, so the child finds a complete file with nothing pressed.
    auto writer = makeInputWriter();
    writer->write(ControllerState{});
    inputWriter_ = std::move(writer);
    for (const auto& log : {stdoutURL_, stderrURL_}) std::ofstream(log, std::ios::binary | std::ios::trunc);

    ProcessOptions options;
    options.executable = executableURL_;
    options.arguments = arguments();
    auto environment = current_environment();
    // Entries of the same name replace ours; the rest of our environment is inherited.
    for (auto& [name, value] : environmentEntries()) environment[name] = value;
    options.environment = std::move(environment);
    options.stdoutPath = stdoutURL_;
    options.stderrPath = stderrURL_;
    try {
        process_ = ChildProcess::spawn(options);
        waitForFirstFrame();
    } catch (...) {
        // Covers a failed spawn, an early exit and a timeout alike: no child, writer or mapping
        // remains, and the caller gets the original exception.
        stop();
        throw;
    }
}

void UpstreamHostSession::waitForFirstFrame() {
    // Counted from after the spawn. With PPSSPP's 45 seconds and a pause of 50 ms, that is at most
    // about 900 attempts.
    const auto deadline = clock_.now() + emulator_.firstFrameTimeout;
    while (clock_.now() < deadline) {
        try {
            // The frame itself is dropped; the pool keeps its mapping for the core's reads.
            FlycastSharedMemoryFrameReader::readFrame(frameURL_, metadataURL_, &mappedFramePool_, true);
            return;
        } catch (const std::exception&) {
            // Any read error just means "not yet" while the child lives. Its state is looked at
            // after a failed read, so a frame it published before exiting still counts.
            if (!process_->isRunning())
                fail(Kind::exitedBeforeFirstFrame, readWholeText(stdoutURL_), readWholeText(stderrURL_));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    fail(Kind::firstFrameTimedOut, metadataURL_.string());
}

void UpstreamHostSession::removeStaleRuntimeFiles() const {
    const std::string frame = frameURL_.string();
    // Besides the named files this covers the metadata's temporary file and the frame path with
    // the suffixes .0, .1 and .2.
    const fs::path stale[] = {frameURL_, metadataURL_, metadataURL_.string() + ".tmp", inputURL_, stdoutURL_,
                              stderrURL_, frame + ".0", frame + ".1", frame + ".2"};
    for (const auto& file : stale) {
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link is found and removed as well. A
        // path whose status cannot be read is skipped.
        if (fs::exists(fs::symlink_status(file, ec))) FileOperations::real().removeItem(file);
    }
}

void UpstreamHostSession::stop() {
    if (process_) {
        // A paused child would sit out the grace time and be killed, losing what it had not written yet.
        if (process_->isRunning()) ::kill(process_->pid(), SIGCONT);
        FlycastProcessFrameSession::terminate(*process_, 1.0, 0.05);
        process_.reset();
    }
    // Done without a child as well, because start() sets the writer before it spawns.
    inputWriter_.reset();
    mappedFramePool_.removeAll();
}

// The base is initialised first and copies what it needs from directories; the move into
// directories_ comes later. configURL_ reads the member, not the moved-from parameter, so
// directories_ must stay declared before it.
PPSSPPHostSession::PPSSPPHostSession(fs::path executableURL, fs::path romURL, PPSSPPRuntimeDirectories directories,
                                     PPSSPPDisplayScale scale, Clock& clock)
    : UpstreamHostSession(UpstreamEmulator::ppsspp(), std::move(executableURL), std::move(romURL),
                          directories.logDirectory, directories.sharedMemoryDirectory, factorOf(scale), clock),
      directories_(std::move(directories)), configURL_(directories_.workDirectory / "Halcyra-PPSSPP.ini") {}

PPSSPPHostSession::~PPSSPPHostSession() = default;

// The window is the 480 by 272 picture times the factor: factor 2 asks for 960 by 544. The
// settings file named here is written by writeRuntimeConfiguration() before the spawn.
std::vector<std::string> PPSSPPHostSession::arguments() const {
    const int k = scaleFactor();
    return {"--windowed", "--escape-exit", "--xres", std::to_string(480 * k), "--yres", std::to_string(272 * k),
            "--appendconfig=" + configURL_.string(), romURL().string()};
}

std::vector<std::pair<std::string, std::string>> PPSSPPHostSession::environmentEntries() const {
    // Moves the child's home into the work folder, which is what makes
    // directories_.configDirectory, a path below that home, the place for its settings.
    return {{"HOME", directories_.homeDirectory.string()},
            {"SDL_VIDEO_HIGHDPI_DISABLED", "1"},
            {"VESTARI_UPSTREAM_FRAME_PATH", frameURL().string()},
            {"VESTARI_UPSTREAM_FRAME_METADATA_PATH", metadataURL().string()},
            {"VESTARI_UPSTREAM_INPUT_PATH", inputURL().string()},
            {"VESTARI_UPSTREAM_EMBEDDED", "1"}};
}

std::string PPSSPPHostSession::configurationText(int k) {
    const std::pair<const char*, std::vector<std::pair<const char*, std::string>>> sections[] = {
        {"General", {{"PauseWhenMinimized", "False"}}},
        {"CPU", {{"CPUCore", "1"}, {"FastMemoryAccess", "False"}}},
        {"Graphics",
         {{"GraphicsBackend", "3"},
          {"InternalResolution", std::to_string(k)},
          {"FrameSkip", "0"},
          {"AutoFrameSkip", "False"},
          {"FullScreen", "False"}}},
        {"Sound",
         {{"Enable", "True"},
          {"ExtraAudioBuffering", "False"},
          {"AudioBufferSize", "512"},
          {"FillAudioGaps", "True"},
          {"AudioSyncMode", "1"}}},
        {"Control", {{"ShowTouchControls", "False"}}},
    };
    std::string text;
    for (const auto& [name, keys] : sections) {
        // Puts one blank line between sections and none before the first. The text begins
        // "[General]", "PauseWhenMinimized = False", an empty line, "[CPU]".
        if (!text.empty()) text += "\n\n";
        text += "[" + std::string(name) + "]";
        for (const auto& [key, value] : keys) text += "\n" + std::string(key) + " = " + value;
    }
    return text;
}

// Needs the work folder, so start() calls it after createDirectories().
void PPSSPPHostSession::writeRuntimeConfiguration() const {
    const std::string text = configurationText(scaleFactor());
    FileOperations::real().writeFileAtomically(configURL_, Bytes(text.begin(), text.end()));
}

std::unique_ptr<UpstreamInputSharedMemoryWriter> PPSSPPHostSession::makeInputWriter() const {
    return std::make_unique<PPSSPPInputSharedMemoryWriter>(inputURL());
}

// Throws the emulator's own type, so callers can catch PPSSPP failures apart from Dolphin's or
// both through the base.
void PPSSPPHostSession::fail(Kind kind, std::string text, std::string stderrText) const {
    throw PPSSPPHostSessionError(kind, std::move(text), std::move(stderrText));
}

// As with PPSSPP, the base reads the two folders before directories is moved from.
DolphinHostSession::DolphinHostSession(fs::path executableURL, fs::path romURL, DolphinRuntimeDirectories directories,
                                       DolphinDisplayScale scale, Clock& clock)
    : UpstreamHostSession(UpstreamEmulator::dolphin(), std::move(executableURL), std::move(romURL),
                          directories.logDirectory, directories.sharedMemoryDirectory, factorOf(scale), clock),
      directories_(std::move(directories)) {}

DolphinHostSession::~DolphinHostSession() = default;

// Factor 3 gives a window of 1920 by 1440, and the same factor sets the internal resolution, so
// the two stay in step.
std::vector<std::string> DolphinHostSession::arguments() const {
    const int k = scaleFactor();
    return {"--user=" + directories_.userDirectory.string(),
            "--video_backend=Metal",
            "--config=GFX.Settings.InternalResolution=" + std::to_string(k),
            "--config=Main.Display.RenderWindowWidth=" + std::to_string(640 * k),
            "--config=Main.Display.RenderWindowHeight=" + std::to_string(480 * k),
            "--exec=" + romURL().string()};
}

// HOME is not replaced here; the --user argument points Dolphin at its own folder instead.
std::vector<std::pair<std::string, std::string>> DolphinHostSession::environmentEntries() const {
    return {{"VESTARI_UPSTREAM_FRAME_PATH", frameURL().string()},
            {"VESTARI_UPSTREAM_FRAME_METADATA_PATH", metadataURL().string()},
            {"VESTARI_UPSTREAM_INPUT_PATH", inputURL().string()},
            {"VESTARI_UPSTREAM_EMBEDDED", "1"},
            {"VESTARI_DOLPHIN_ASYNC_METAL_FRAME", "1"}};
}

std::unique_ptr<UpstreamInputSharedMemoryWriter> DolphinHostSession::makeInputWriter() const {
    return std::make_unique<DolphinInputSharedMemoryWriter>(inputURL());
}

void DolphinHostSession::fail(Kind kind, std::string text, std::string stderrText) const {
    throw DolphinHostSessionError(kind, std::move(text), std::move(stderrText));
}

} // namespace vestari
