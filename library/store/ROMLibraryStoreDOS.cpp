#include <filesystem>

#include "library/store/ROMLibraryStore.h"
#include "library/store/StoreErrors.h"
#include "library/store/StoreNames.h"

// The start program of a DOS game: its choice and the programs found in the game's workspace.
namespace vestari {

namespace fs = std::filesystem;
using namespace store_names;

namespace {

// Backslashes become "/", surrounding slashes and white space go; absolute paths, empty, "." and ".."
// components and drive prefixes are refused.
std::string normalized_dos_relative_path(std::string_view raw) {
    std::string given(raw);
    if (given.find('\0') != std::string::npos || given.starts_with("/") || given.starts_with("\\"))
        throw LibraryStoreError::unsafeDOSPath(given);
    std::string text = given;
    for (char& c : text)
        if (c == '\\') c = '/';
    auto isTrimmed = [](char c) { return c == '/' || c == '\n' || c == '\r' || c == '\t' || c == ' '; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && isTrimmed(text[begin])) ++begin;
    while (end > begin && isTrimmed(text[end - 1])) --end;
    text = text.substr(begin, end - begin);
    if (text.empty() || text.starts_with("//")) throw LibraryStoreError::unsafeDOSPath(given);
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        auto slash = text.find('/', start);
        std::string part = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") throw LibraryStoreError::unsafeDOSPath(given);
        if (parts.empty() && part.find(':') != std::string::npos) throw LibraryStoreError::unsafeDOSPath(given);
        parts.push_back(part);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string joined;
    for (const auto& part : parts) {
        if (!joined.empty()) joined.push_back('/');
        joined += part;
    }
    return joined;
}

fs::path resolved_dos_url(std::string_view path, const fs::path& root) {
    std::string normalized = normalized_dos_relative_path(path);
    fs::path base = standardized(root);
    fs::path url = standardized(base / normalized);
    std::string prefix = base.string();
    if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
    if (!url.string().starts_with(prefix)) throw LibraryStoreError::unsafeDOSPath(std::string(path));
    return url;
}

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

std::optional<fs::path> ROMLibraryStore::dosWorkspaceURL(const UUID& itemID) const {
    const ROMItem* item = findItem(itemID);
    if (!item || item->console != ConsoleKind::dos) return std::nullopt;
    return storedRootURL(*item) / "workspace";
}

ROMItem ROMLibraryStore::updateDOSStartupProgram(const UUID& itemID, const std::string& entryFile) {
    ROMItem* item = findItem(itemID);
    if (!item || item->console != ConsoleKind::dos || !item->dosLaunchProfile)
        throw LibraryStoreError::unsupportedGame("DOS game is not available in the local library");
    std::string normalized = normalized_dos_relative_path(entryFile);
    if (!is_start_program_extension(lowercased_extension(normalized))) throw LibraryStoreError::invalidPath(entryFile);
    fs::path workspace = storedRootURL(*item) / "workspace";
    fs::path resolved = resolved_dos_url(normalized, workspace);
    if (!fileOperations_.fileExists(resolved)) throw LibraryStoreError::missingDependency(normalized);

    DOSLaunchProfile profile = *item->dosLaunchProfile;
    profile.entryFile = normalized;
    profile.entrySource = DOSLaunchProfile::entrySourceUser;
    profile.workingDirectory = deleting_last_path_component(normalized);
    profile.arguments.clear();
    item->dosLaunchProfile = std::move(profile);
    ROMItem updated = *item;
    publishItems();
    saveIndex();
    return updated;
}

std::vector<DOSLaunchCandidate> ROMLibraryStore::discoveredDOSStartupCandidates(const UUID& itemID) const {
    std::vector<DOSLaunchCandidate> candidates;
    auto workspace = dosWorkspaceURL(itemID);
    if (!workspace) return candidates;
    fs::path base = standardized(*workspace);
    std::string prefix = base.string();
    if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
    std::error_code ec;
    // The walk does not follow links into other folders; links themselves are never candidates.
    fs::recursive_directory_iterator it(base, fs::directory_options::none, ec), end;
    if (ec) return candidates;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        if (candidates.size() >= maximumDOSStartupCandidates) continue;
        std::error_code statusError;
        auto status = it->symlink_status(statusError);
        if (statusError || !fs::is_regular_file(status) || fs::is_symlink(status)) continue;
        std::string extension = lowercased_extension(it->path().filename().string());
        if (!is_start_program_extension(extension)) continue;
        std::string path = standardized(it->path()).string();
        if (!path.starts_with(prefix)) continue;
        try {
            candidates.push_back(DOSLaunchCandidate{normalized_dos_relative_path(path.substr(prefix.size())), extension});
        } catch (const std::exception&) {
        }
    }
    return candidates;
}

} // namespace vestari
