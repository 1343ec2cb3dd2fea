/*
 * Resolves the solo executable and its linked host to a location, or to the path that failed the
 * check. An environment override is tried first, then the tree beside the running executable, and
 * both routes end in the same check. A set override that fails is reported as missing and does not
 * fall back to the bundle.
 */
#include "platform/Model3RuntimeLocation.h"

#include <unistd.h>

#include "platform/Environment.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace vestari {

namespace {

bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    return path.is_absolute() && fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// For "/opt/m3/bin/supermodel" the root is "/opt/m3" and the default linked host
// "/opt/m3/bin/ringhost". The solo executable is checked first, so its path is reported when both
// are absent.
std::variant<Model3RuntimeLocation, Model3RuntimeMissing> located(const fs::path& executable,
                                                                  const fs::path* linkedOverride) {
    if (!is_executable_file(executable)) return Model3RuntimeMissing{executable.string()};
    const fs::path root = executable.parent_path().parent_path();
    const fs::path linked = linkedOverride ? *linkedOverride : root / "bin" / "ringhost";
    if (!is_executable_file(linked)) return Model3RuntimeMissing{linked.string()};
    return Model3RuntimeLocation{executable, linked, root};
}

} // namespace

std::variant<Model3RuntimeLocation, Model3RuntimeMissing> locate_model3_runtime() {
    if (auto solo = env_value("VESTARI_MODEL3_HOST_EXECUTABLE"); solo && !solo->empty()) {
        const auto linkedVariable = env_value("VESTARI_MODEL3_LINKED_HOST_EXECUTABLE");
        const fs::path linked = linkedVariable ? fs::path(*linkedVariable) : fs::path();
        return located(fs::path(*solo), linkedVariable ? &linked : nullptr);
    }
    // The bundle's runtime tree lies beside the executable; there is no source-tree fallback.
    return located(executable_directory() / "Supermodel" / "bin" / "supermodel", nullptr);
}

} // namespace vestari
