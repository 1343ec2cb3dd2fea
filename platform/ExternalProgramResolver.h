#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vestari {

// Where one outside emulator application may be found. Here, below the server, so the capability catalogue
// asks the very lookup the cores start their programs from.
struct ExternalProgram {
    std::string overrideVariable;  // VESTARI_*_APP: counts only when absolute
    std::string bundleName;        // "ares.app", looked for beside our executable
    std::string bundleExecutable;  // "Contents/MacOS/ares", inside a bundle
    std::optional<std::string> pathName; // searched on PATH and beside our executable; none = never
    // The override names a folder (DOSBox Staging's): a directory keeps the bundle rule whatever its name.
    bool overrideIsFolder = false;
};

// Candidates in order: the override (".app" or, where allowed, a folder: the executable inside; anything else
// is the executable), the bundle beside our executable, the plain name beside it, then PATH. Never the working
// folder. The first executable file wins.
class ExternalProgramResolver {
public:
    using Lookup = std::function<std::optional<std::string>(const char*)>;

    static std::optional<std::filesystem::path> resolve(const ExternalProgram& program);
    // The same over a given environment and executable folder.
    static std::optional<std::filesystem::path> resolve(const ExternalProgram& program, const Lookup& environment,
                                                        const std::filesystem::path& executableDirectory);
    // The override alone, executable or not: an absolute value with the bundle rule applied.
    static std::optional<std::filesystem::path> overridePath(const ExternalProgram& program, const Lookup& environment);

    static const ExternalProgram& dosboxStaging();
    static const ExternalProgram& ares();
    static const ExternalProgram& ppsspp();
    static const ExternalProgram& dolphin();
};

} // namespace vestari
