/*
 * Unpacks a local DOS archive into the library, lists the programs in its workspace and stores the
 * one the user picks. An import leaves the start program unresolved;
 * discoveredDOSStartupCandidates then supplies relative paths, and updateDOSStartupProgram accepts
 * such a path and writes it to the item's launch profile. Both sides use the same path
 * normalization and the same three extensions.
 */
#include <filesystem>

#include "library/store/DOSArchiveExtractor.h"
#include "library/store/DOSPathSafety.h"
#include "library/store/ROMLibraryStore.h"
#include "library/store/StoreErrors.h"
#include "library/store/StoreNames.h"
#include "platform/Digest.h"
#include "platform/UUID.h"

// The start program of a DOS game: its choice and the programs found in the game's workspace.
namespace vestari {

namespace fs = std::filesystem;
using namespace store_names;

namespace {

// The workspace rules of the DOS extractor, reported as the store's own refusal.
std::string normalized_dos_relative_path(std::string_view raw) {
    try {
        return DOSPathSafety::normalizedRelativePath(raw);
    } catch (const DOSArchiveError&) {
        throw LibraryStoreError::unsafeDOSPath(std::string(raw));
    }
}

// Translates only DOSArchiveError; other exceptions pass through unchanged.
fs::path resolved_dos_url(std::string_view path, const fs::path& root) {
    try {
        return DOSPathSafety::resolvedURL(path, root);
    } catch (const DOSArchiveError&) {
        throw LibraryStoreError::unsafeDOSPath(std::string(path));
    }
}

// Expects the extension in lower case and without its dot.
bool is_start_program_extension(const std::string& extension) {
    return extension == "bat" || extension == "com" || extension == "exe";
}

} // namespace

std::string ROMLibraryStore::normalizedDOSRelativePath(std::string_view path) {
    return normalized_dos_relative_path(path);
}

fs::path ROMLibraryStore::resolvedDOSURL(std::string_view path, const fs::path& root) {
    return resolved_dos_url(path, root);
}

// Fills in the item only after the finished package has been moved into place; a failure before
// that removes the staging folder and leaves the item unchanged. Saving the index is left to the
// caller.
void ROMLibraryStore::importLocalDOSArchive(const fs::path& url, ROMItem& item) {
    // The layout of a server DOS package, so the start-program sheet and the DOS core find the same folders:
    // DOS/local/<id>/archive.zip with the archive unpacked beside it into "workspace".
    const fs::path games = romsFolder() / "DOS" / "local";
    const std::string folderName = UUID::random().text();
    const fs::path final = games / folderName;
    // Staged beside the final folder, so a half-unpacked package never appears under its final
    // name.
    const fs::path staging = games / ("." + folderName + "-" + UUID::random().text() + ".import");
    markImportFolder(final);
    fileOperations_.createDirectories(staging);
    std::string sha1;
    try {
        copyReplacingItem(url, staging / "archive.zip");
        // The digest and the unpacking both read the copy, so they describe the archive that is
        // kept even if the source file changes meanwhile.
        sha1 = file_digest_hex(DigestAlgorithm::sha1, staging / "archive.zip");
        DOSArchiveExtractor::extract(staging / "archive.zip", standardized(staging / "workspace"), fileOperations_);
        fileOperations_.moveItem(staging, final);
    } catch (...) {
        removeQuietly(staging);
        throw;
    }
    // Relative to the ROMs folder, and must match the path built for the final folder above.
    item.fileName = "DOS/local/" + folderName + "/archive.zip";
    item.fileSize = fileSize(final / "archive.zip");
    // No manifest names a start program: the sheet lists what the workspace holds and the user chooses.
    DOSLaunchProfile profile;
    profile.archiveSHA1 = sha1;
    profile.entrySource = DOSLaunchProfile::entrySourceUnresolved;
    item.dosLaunchProfile = std::move(profile);
}

// Gives none for an unknown item or another console. The folder itself is not checked, so it may
// be absent.
std::optional<fs::path> ROMLibraryStore::dosWorkspaceURL(const UUID& itemID) const {
    const ROMItem* item = findItem(itemID);
    if (!item || item->console != ConsoleKind::dos) return std::nullopt;
    return storedRootURL(*item) / "workspace";
}

// The checks run before the profile is touched, so a refused path leaves the earlier choice in
// force.
ROMItem ROMLibraryStore::updateDOSStartupProgram(const UUID& itemID, const std::string& entryFile) {
    ROMItem* item = findItem(itemID);
    if (!item || item->console != ConsoleKind::dos || !item->dosLaunchProfile)
        throw LibraryStoreError::unsupportedGame("DOS game is not available in the local library");
    std::string normalized = normalized_dos_relative_path(entryFile);
    if (!is_start_program_extension(lowercased_extension(normalized))) throw LibraryStoreError::invalidPath(entryFile);
    fs::path workspace = storedRootURL(*item) / "workspace";
    fs::path resolved = resolved_dos_url(normalized, workspace);
    if (!fileOperations_.fileExists(resolved)) throw LibraryStoreError::missingDependency(normalized);

    // Editing a copy carries over fields not set here, such as the archive digest.
    DOSLaunchProfile profile = *item->dosLaunchProfile;
    profile.entryFile = normalized;
    profile.entrySource = DOSLaunchProfile::entrySourceUser;
    // The program starts in its own folder: "GAME/START.EXE" gives "GAME".
    profile.workingDirectory = deleting_last_path_component(normalized);
    // Arguments kept from an earlier program would be passed to the new one.
    profile.arguments.clear();
    item->dosLaunchProfile = std::move(profile);
    // Copied before publishing and saving, so the result does not depend on the pointer staying
    // valid through those calls.
    ROMItem updated = *item;
    publishItems();
    saveIndex();
    return updated;
}

// Returns an empty list for an unknown item or a workspace that cannot be opened. The order is
// that of the directory walk, which is unspecified.
std::vector<DOSLaunchCandidate> ROMLibraryStore::discoveredDOSStartupCandidates(const UUID& itemID) const {
    std::vector<DOSLaunchCandidate> candidates;
    auto workspace = dosWorkspaceURL(itemID);
    if (!workspace) return candidates;
    fs::path base = standardized(*workspace);
    std::string prefix = base.string();
    // The closing slash keeps a sibling such as "/a/workspace2" from matching "/a/workspace". It
    // also makes the cut clean: "/a/workspace/GAME/RUN.BAT" leaves "GAME/RUN.BAT".
    if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
    std::error_code ec;
    // The walk does not follow links into other folders; links themselves are never candidates.
    fs::recursive_directory_iterator it(base, fs::directory_options::none, ec), end;
    if (ec) return candidates;
    // An error during the walk ends it, and the candidates found so far are still returned.
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        if (candidates.size() >= maximumDOSStartupCandidates) continue;
        std::error_code statusError;
        // Reports a link as a link rather than as the file it points to, which the test below
        // relies on.
        auto status = it->symlink_status(statusError);
        if (statusError || !fs::is_regular_file(status) || fs::is_symlink(status)) continue;
        std::string extension = lowercased_extension(it->path().filename().string());
        if (!is_start_program_extension(extension)) continue;
        std::string path = standardized(it->path()).string();
        if (!path.starts_with(prefix)) continue;
        // A name the DOS path rules refuse is left out instead of failing the whole list.
        try {
            candidates.push_back(DOSLaunchCandidate{normalized_dos_relative_path(path.substr(prefix.size())), extension});
        } catch (const std::exception&) {
        }
    }
    return candidates;
}

} // namespace vestari
