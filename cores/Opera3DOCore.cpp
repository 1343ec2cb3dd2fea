/*
 * Loads 3DO discs through the Opera bridge by path: the byte buffer is ignored, and a call without
 * a path throws before the bridge is touched.
 */
#include "cores/Opera3DOCore.h"

#include "session/NESCoreError.h"

namespace vestari {

Opera3DOLibretroCore& Opera3DOCore::sharedBackend() {
    // Initialised once even with concurrent first callers; every later call returns that object.
    static Opera3DOLibretroCore* backend = new Opera3DOLibretroCore();
    return *backend;
}

Opera3DOCore::Opera3DOCore(ConsoleKind console) : Opera3DOCore(console, sharedBackend()) {}

Opera3DOCore::Opera3DOCore(ConsoleKind console, Opera3DOLibretroCore& backend)
    : RuntimeLibretroCoreAdapter(console, backend, retropad_layouts::opera3DO), backend_(backend) {}

void Opera3DOCore::load(const Bytes& rom, const std::optional<std::filesystem::path>& url) {
    (void)rom;
    if (!url) throw NESCoreError::unsupportedFormat("Missing 3DO disc image path.");
    backend_.loadROMAtURL(url);
}

} // namespace vestari
