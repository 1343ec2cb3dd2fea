#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace vestari {

// The files Halcyra was asked to open ("Halcyra %F" from the desktop entry, or a shell): every argument after
// the program name that names an existing file or folder, made absolute against the working folder. Options
// (anything starting with "-" before a lone "--") are not files; a name that does not exist is reported in
// `missing` and skipped.
struct CommandLineFiles {
    std::vector<std::filesystem::path> files;
    std::vector<std::string> missing;

    static CommandLineFiles parse(const std::vector<std::string>& arguments, const std::filesystem::path& workingFolder);
};

} // namespace vestari
