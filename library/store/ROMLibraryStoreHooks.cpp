#include "library/store/ROMLibraryStore.h"

// Start-up migrations and the arcade file aliases. Until those land, records pass through unchanged and every
// item is loaded from its own stored file.
namespace vestari {

void ROMLibraryStore::migrateLegacyPC98FirmwareIfNeeded() {}

std::vector<ROMItem> ROMLibraryStore::migrateLegacyArcadeItems(std::vector<ROMItem> items) const { return items; }

std::vector<ROMItem> ROMLibraryStore::migrateLegacyBramblecastStorage(std::vector<ROMItem> items) { return items; }

std::filesystem::path ROMLibraryStore::arcadeCompatibleURL(const ROMItem&, const std::filesystem::path& currentURL) const {
    return currentURL;
}

} // namespace vestari
