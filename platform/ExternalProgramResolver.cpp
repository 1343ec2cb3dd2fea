/*
 * Turns the description of an outside emulator into the path of a program that can be started, or
 * nothing when none is found. The short resolve passes the process environment and our
 * executable's folder to the long one, which gathers fixed candidates, tests them on disk in order
 * and leaves the PATH search to the end. The override goes through overridePath, which only builds
 * a path and does not test the executable. The descriptions are function-local statics, so the
 * references handed out stay valid while the program runs.
 */
#include "platform/ExternalProgramResolver.h"

#include <unistd.h>

#include <system_error>
#include <vector>

#include "platform/Environment.h"
#include "platform/Log.h"
#include "platform/Process.h"

namespace vestari {

namespace fs = std::filesystem;

namespace {

bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    // The regular file test is needed because a folder also passes X_OK when it may be searched.
    // Links are followed, and a path that cannot be examined counts as not executable.
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::optional<fs::path> ExternalProgramResolver::overridePath(const ExternalProgram& program, const Lookup& env) {
    auto value = env(program.overrideVariable.c_str());
    if (!value || value->empty()) return std::nullopt;
    fs::path path(*value);
    if (!path.is_absolute()) {
        log_line("ExternalApps", "Resolver", program.overrideVariable + " is ignored because it is not an absolute path.");
        return std::nullopt;
    }
    std::error_code ec;
    const bool bundle = path.extension() == ".app" || (program.overrideIsFolder && fs::is_directory(path, ec));
    // With VESTARI_ARES_APP=/opt/ares.app the result is /opt/ares.app/Contents/MacOS/ares, while
    // /opt/ares is returned as it stands.
    return bundle ? path / program.bundleExecutable : path;
}

std::optional<fs::path> ExternalProgramResolver::resolve(const ExternalProgram& program, const Lookup& environment,
                                                         const fs::path& executableDirectory) {
    std::vector<fs::path> candidates;
    // An override that turns out not to be executable does not end the search; the later
    // candidates are still tried.
    if (auto path = overridePath(program, environment)) candidates.push_back(*path);
    // An empty or relative folder is skipped, since its candidates would depend on the working
    // folder.
    if (executableDirectory.is_absolute()) {
        candidates.push_back(executableDirectory / program.bundleName / program.bundleExecutable);
        if (program.pathName) candidates.push_back(executableDirectory / *program.pathName);
    }
    for (const auto& candidate : candidates)
        if (is_executable_file(candidate)) return candidate;
    if (!program.pathName) return std::nullopt;
    return find_on_path(*program.pathName, environment("PATH"));
}

std::optional<fs::path> ExternalProgramResolver::resolve(const ExternalProgram& program) {
    return resolve(program, [](const char* name) { return env_value(name); }, executable_directory());
}

// Debian's "dosbox" is 0.74, whose command line is another. Debian's "ares" (126) takes none of "--kiosk",
// "--no-file-prompt" and "--settings-file", so our settings and pad bindings would never reach it; PPSSPP and
// Dolphin builds on PATH write no hand-off frames. Those three are found only where we put them.
const ExternalProgram& ExternalProgramResolver::dosboxStaging() {
    static const ExternalProgram program{"VESTARI_DOSBOX_STAGING_APP", "DOSBox Staging.app", "Contents/MacOS/dosbox",
                                         "dosbox-staging", true};
    return program;
}

const ExternalProgram& ExternalProgramResolver::ares() {
    static const ExternalProgram program{"VESTARI_ARES_APP", "ares.app", "Contents/MacOS/ares", std::nullopt,
                                         false};
    return program;
}

const ExternalProgram& ExternalProgramResolver::ppsspp() {
    static const ExternalProgram program{"VESTARI_PPSSPP_HOST_APP", "PPSSPPSDL.app", "Contents/MacOS/PPSSPPSDL",
                                         std::nullopt, false};
    return program;
}

const ExternalProgram& ExternalProgramResolver::dolphin() {
    static const ExternalProgram program{"VESTARI_DOLPHIN_HOST_APP", "DolphinNoGUI.app",
                                         "Contents/MacOS/dolphin-emu-nogui", std::nullopt, false};
    return program;
}

} // namespace vestari
