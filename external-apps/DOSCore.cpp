/*
 * Runs a DOS game in DOSBox Staging as a child process and stands in for its picture with blank
 * frames. load turns the launch profile into a mounted folder, a generated config and a command
 * line, spawns the child and checks it shortly after; stepFrame, setRuntimePaused and shutdown
 * then act on that child. The path and text checks run before the spawn, so a profile they refuse
 * throws with no child left running. process_ holds the one child, and logURL_ names the log that
 * exit messages quote.
 */
#include "external-apps/DOSCore.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <thread>

#include "external-apps/DOSBoxStagingRuntimeResolver.h"
#include "external-apps/ExternalChild.h"
#include "library/store/DOSPathSafety.h"
#include "platform/FileOperations.h"
#include "platform/UserDefaults.h"
#include "session/NESCoreError.h"

namespace vestari {

namespace fs = std::filesystem;

namespace {

constexpr const char* kConfigFileName = "Halcyra-DOSBox.conf";
constexpr const char* kLogFileName = "dosbox-staging.log";
constexpr const char* kUnsupportedPath = "DOS runtime path contains unsupported characters.";

// The reverse search stops at begin, so text made of spaces alone gives an empty string rather
// than a range that runs backwards.
std::string trimmed(const std::string& text) {
    auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), space);
    auto end = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(begin), space).base();
    return std::string(begin, end);
}

// A control character or double quote would end the line or the quoted text it is written into and
// add commands to the start-up section.
bool unsafe_in_autoexec(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f || c == '"'; });
}

// Counts a dangling symbolic link as present, since the link itself is looked at and not its
// target.
bool exists_no_follow(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// HOME and XDG_CONFIG_HOME point into the runtime folder, so the child looks for its per-user
// files there and not in the player's own home. The other variables pass through unchanged.
std::map<std::string, std::string> child_environment(const fs::path& home) {
    auto out = current_environment();
    out["HOME"] = home.string();
    out["XDG_CONFIG_HOME"] = (home / ".config").string();
    return out;
}

// One shared all-zero buffer of 640 x 480 pixels at 4 bytes each (1,228,800 bytes) serves every
// frame, so stepping allocates no new pixels.
const SharedBytes& blank_pixels() {
    static const SharedBytes pixels = EmulatorFrame::share(Bytes(640u * 480u * 4u, 0));
    return pixels;
}

} // namespace

bool DOSBoxLaunchPreferences::launchesFullscreen() {
    return UserDefaults::standard().boolean("vestari.dosbox.fullscreen").value_or(true);
}

DOSCore::~DOSCore() { shutdown(); }

// A profile value wins over the entry file's folder, and one that means the root gives an empty
// string. Without a value, "GAME\BIN\RUN.EXE" gives "GAME/BIN" and "RUN.EXE" gives an empty
// string.
std::string DOSCore::workingDirectory(const std::optional<std::string>& profileValue, const std::string& entryFile) {
    if (profileValue) {
        const std::string value = trimmed(*profileValue);
        if (value.empty() || value == "." || value == "/" || value == "\\") return {};
        return DOSPathSafety::normalizedRelativePath(value);
    }
    std::string entry = entryFile;
    std::replace(entry.begin(), entry.end(), '\\', '/');
    // The path-string rule: drop the last component and the slashes before it.
    std::string parent;
    if (auto slash = entry.find_last_of('/'); slash != std::string::npos) {
        parent = entry.substr(0, slash);
        while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
        if (parent.empty()) parent = "/";
    }
    return parent == "." ? std::string() : parent;
}

// Without an install directory the workspace itself becomes drive C. With one, CDrive holds a link
// to the workspace at that path, so the game finds itself where it was installed: install "GAME"
// and working directory "BIN" give "GAME/BIN" below CDrive.
DOSCore::MountPlan DOSCore::prepareMountPlan(const fs::path& runtimeDirectory, const fs::path& workspaceURL,
                                             const std::optional<std::string>& installDirectory,
                                             const std::string& workingDirectory) {
    if (!installDirectory || trimmed(*installDirectory).empty()) return {workspaceURL, workingDirectory};
    const std::string install = DOSPathSafety::normalizedRelativePath(*installDirectory);
    const fs::path drive = runtimeDirectory / "CDrive";
    // The drive is rebuilt on each such launch, so a link for an earlier install directory cannot
    // linger. remove_all deletes a symbolic link without following it, which leaves the workspace
    // behind it untouched.
    if (exists_no_follow(drive)) fs::remove_all(drive);
    fs::create_directories(drive);
    const fs::path link = DOSPathSafety::resolvedURL(install, drive);
    // Only the parents are made, because creating the link fails if its own path already exists.
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(workspaceURL, link);
    return {drive, workingDirectory.empty() ? install : install + "/" + workingDirectory};
}

// Arguments are returned unchanged or the launch is refused; nothing is escaped. They end up on a
// line of the start-up script, where these characters could act as operators, variables, quotes or
// line ends.
std::vector<std::string> DOSCore::validatedArguments(const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments)
        if (argument.find_first_of("&|<>^%\n\r\"") != std::string::npos)
            throw NESCoreError::unsupportedFormat("DOS launch argument contains unsupported command characters.");
    return arguments;
}

std::string DOSCore::generatedConfig(const fs::path& workspaceURL, const std::string& workingDirectory,
                                     const std::string& entryFile, const std::vector<std::string>& arguments,
                                     bool fullscreen, const fs::path& mapperURL) {
    const std::string root = workspaceURL.string();
    // The root stands between double quotes on the mount line, so a quote or line feed would break
    // it. The mapper path runs unquoted to the end of its line and is checked for a line feed
    // alone.
    if (root.find_first_of("\"\n") != std::string::npos || mapperURL.string().find('\n') != std::string::npos)
        throw NESCoreError::unsupportedFormat(kUnsupportedPath);
    const std::string normalized = DOSPathSafety::normalizedRelativePath(entryFile);
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    const std::string program = normalized.substr(normalized.find_last_of('/') + 1);
    std::string dosDirectory = workingDirectory;
    std::replace(dosDirectory.begin(), dosDirectory.end(), '/', '\\');
    if (unsafe_in_autoexec(program) || unsafe_in_autoexec(dosDirectory))
        throw NESCoreError::unsupportedFormat(kUnsupportedPath);

    std::string joined;
    for (const auto& argument : arguments) {
        if (!joined.empty()) joined += ' ';
        // Only an argument with a space is quoted: -f and MY LEVEL become -f "MY LEVEL".
        // validatedArguments has already refused quotes inside an argument.
        joined += argument.find(' ') != std::string::npos ? "\"" + argument + "\"" : argument;
    }
    std::string command = joined.empty() ? program : program + " " + joined;
    std::string lowered = program;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    // DOS does not come back to the calling script from a batch file started without call, so the
    // closing exit would not run. RUN.BAT with -x becomes "call RUN.BAT -x"; the test ignores
    // case.
    if (lowered.size() >= 4 && lowered.compare(lowered.size() - 4, 4, ".bat") == 0) command = "call " + command;

    std::vector<std::string> lines = {"[sdl]",
                                      std::string("fullscreen = ") + (fullscreen ? "true" : "false"),
                                      "mapperfile = " + mapperURL.string(),
                                      "",
                                      "[render]",
                                      "aspect = true",
                                      "",
                                      "[autoexec]",
                                      "@echo off",
                                      "mount c \"" + root + "\"",
                                      "c:"};
    // The leading backslash makes the path count from the root of the drive, so "GAME/BIN" becomes
    // "cd \GAME\BIN".
    if (!dosDirectory.empty()) lines.push_back("cd \\" + dosDirectory);
    lines.push_back(command);
    // Closes DOSBox once the program returns, which ends the child and lets stepFrame report it.
    lines.push_back("exit");
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return text;
}

// The number can be a signal instead of an exit code: a child ended by SIGKILL reads as status 9.
std::string DOSCore::exitDescription(ChildProcess& process, const std::optional<fs::path>& logURL) {
    std::string message = "DOSBox Staging exited with status " + std::to_string(external_child_status(process)) + ".";
    const std::string lines = last_log_lines(logURL, 8);
    if (!lines.empty()) message += "\n" + lines;
    return message;
}

void DOSCore::load(const Bytes& rom, const std::optional<fs::path>& url) {
    (void)rom;
    // One child per game: the one of an earlier load ends before anything of this one happens.
    shutdown();
    if (!url) throw NESCoreError::unsupportedFormat("Missing DOS archive cache path.");
    if (!launchProfile_ || !launchProfile_->entryFile)
        throw NESCoreError::unsupportedFormat("Choose a DOS startup program before launching this game.");
    const DOSLaunchProfile profile = *launchProfile_;
    const std::string& entryFile = *profile.entryFile;
    // Only the folder of the given path is used. Its workspace subfolder holds the game, and
    // runtime beside it takes what a launch writes.
    const fs::path package = url->parent_path();
    const fs::path workspace = package / "workspace";

    if (!exists_no_follow(DOSPathSafety::resolvedURL(entryFile, workspace)))
        throw NESCoreError::unsupportedFormat("DOS startup program is missing: " + entryFile);
    const std::string working = workingDirectory(profile.workingDirectory, entryFile);
    const fs::path workingFolder = working.empty() ? workspace : DOSPathSafety::resolvedURL(working, workspace);
    std::error_code ec;
    // With an error code is_directory returns false instead of throwing, so a folder that cannot
    // be examined gets the same message as a missing one.
    if (!fs::is_directory(workingFolder, ec))
        throw NESCoreError::unsupportedFormat("DOS working directory is missing: " + working);

    const fs::path runtime = package / "runtime";
    // Made first, because the drive, the key map, the config, the log and the child's home all go
    // into it.
    fs::create_directories(runtime);
    const MountPlan plan = prepareMountPlan(runtime, workspace, profile.installDirectory, working);
    const fs::path mapper = DOSBoxStagingRuntimeResolver::installMapper(runtime);
    const auto arguments = validatedArguments(profile.arguments);
    const bool fullscreen = DOSBoxLaunchPreferences::launchesFullscreen();
    const std::string config =
        generatedConfig(plan.rootURL, plan.workingDirectory, entryFile, arguments, fullscreen, mapper);
    const fs::path configURL = runtime / kConfigFileName;
    FileOperations::real().writeFileAtomically(configURL, Bytes(config.begin(), config.end()));

    const fs::path executable = DOSBoxStagingRuntimeResolver::executableURL();
    const fs::path log = runtime / kLogFileName;
    // Emptied before the spawn, so an exit message does not quote lines from an earlier run.
    FileOperations::real().writeFileAtomically(log, {});

    ProcessOptions options;
    options.executable = executable;
    // These switches keep DOSBox from reading its primary and folder-local configs, leaving the
    // settings to the --conf files added below.
    options.arguments = {"--noprimaryconf", "--nolocalconf"};
    if (profile.dosboxConfig && !trimmed(*profile.dosboxConfig).empty()) {
        const fs::path extra = DOSPathSafety::resolvedURL(*profile.dosboxConfig, workspace);
        if (!exists_no_follow(extra))
            throw NESCoreError::unsupportedFormat("DOSBox configuration is missing: " + *profile.dosboxConfig);
        options.arguments.insert(options.arguments.end(), {"--conf", extra.string()});
    }
    // The generated config comes after the profile's own, since DOSBox lets a later file override
    // the same setting in an earlier one. Full screen, key map and aspect therefore come from
    // here.
    options.arguments.insert(options.arguments.end(),
                             {"--conf", configURL.string(), "--working-dir", workspace.string()});
    const fs::path home = runtime / "home";
    fs::create_directories(home / "Library/Preferences/DOSBox");
    options.environment = child_environment(home);
    options.workingDirectory = workspace;
    options.stdoutPath = log;
    options.stderrPath = log;

    process_ = ChildProcess::spawn(options);
    logURL_ = log;

    // Holds the calling thread for 350 ms. A child that ends in that time makes load itself fail
    // with the log's tail, while a later exit is reported by stepFrame. After such a failure the
    // ended child stays in process_ until the next load or shutdown.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    if (!process_->isRunning()) throw NESCoreError::unsupportedFormat(exitDescription(*process_, logURL_));
    activate_child_windows_later(process_->pid(), std::chrono::milliseconds(200));
}

// Without a child, before a load or after shutdown, blank frames still come. An ended child makes
// it throw before frameID_ moves; the count is not reset by a load.
EmulatorFrame DOSCore::stepFrame() {
    if (process_ && !process_->isRunning())
        throw NESCoreError::unsupportedFormat(exitDescription(*process_, logURL_));
    ++frameID_;
    EmulatorFrame frame(videoWidth(), videoHeight(), blank_pixels());
    frame.sourceFrameID = frameID_;
    return frame;
}

// SIGSTOP freezes the child without its cooperation and SIGCONT lets it go on. The isRunning check
// keeps the signal from a pid whose process has ended.
void DOSCore::setRuntimePaused(bool paused) {
    if (process_ && process_->isRunning()) ::kill(process_->pid(), paused ? SIGSTOP : SIGCONT);
}

// A second call finds no child and does nothing. The launch profile and logURL_ are kept, so
// another load can use the same profile and the log can still be found.
void DOSCore::shutdown() {
    if (!process_) return;
    if (process_->isRunning()) process_->terminate(std::chrono::milliseconds(2000));
    process_.reset();
}

} // namespace vestari
