#pragma once
#include <filesystem>
#include <string>
#include <variant>

namespace vestari {

// Where this build finds the Model 3 runtime tree: the solo executable, ringhost and the tree's root.
// One lookup for the host session and for the server's capability catalogue, so the server is only told
// of a runtime the session can start.
struct Model3RuntimeLocation {
    std::filesystem::path executable;
    std::filesystem::path linkedExecutable;
    std::filesystem::path root;
};

// The path that was looked for and is not an executable file.
struct Model3RuntimeMissing {
    std::string path;
};

// "VESTARI_MODEL3_HOST_EXECUTABLE" when set and not empty (ringhost from
// "VESTARI_MODEL3_LINKED_HOST_EXECUTABLE", else "bin/ringhost" of the tree); otherwise the bundle's
// "Supermodel/bin/supermodel" beside the running executable. Both must be absolute executable files.
std::variant<Model3RuntimeLocation, Model3RuntimeMissing> locate_model3_runtime();

} // namespace vestari
