/*
 * Sorts the command line into paths that exist and names that do not, without opening anything.
 */
#include "app/CommandLineFiles.h"

namespace fs = std::filesystem;

namespace vestari {

CommandLineFiles CommandLineFiles::parse(const std::vector<std::string>& arguments, const fs::path& workingFolder) {
    CommandLineFiles result;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.empty()) continue;
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && argument.front() == '-') continue;
        fs::path path(argument);
        if (path.is_relative()) path = workingFolder / path;
        std::error_code ec;
        // This overload reports through ec and does not throw. A missing name is kept as it was
        // typed.
        if (!fs::exists(path, ec)) {
            result.missing.push_back(argument);
            continue;
        }
        // Normalised by its text alone: "/a/b/../c" becomes "/a/c" without following links.
        result.files.push_back(path.lexically_normal());
    }
    return result;
}

} // namespace vestari
