/*
 * Downloads games into private work folders and clears those folders away again. A single-file
 * game is read into memory and its folder dropped, while a package stays on disk and its folder
 * passes to the caller. Both paths make the folder first and put a guard on it, so an exception at
 * any later step removes it. Each folder made here is also kept open under a shared lock in a
 * process-wide list guarded by a mutex. The cleanup at quit walks that list, and the sweep at
 * start uses the locks to tell leftovers from folders in use.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/FileOperations.h"
#include "platform/UUID.h"
#include "server/BramblecastClient.h"
#include "server/TextSupport.h"

namespace vestari {

namespace fs = std::filesystem;

namespace {

// Shared by creation and by the sweep, which recognises work folders by this prefix; the two must
// agree.
constexpr const char* workFolderPrefix = "Vestari-Bramblecast-";

// The work folders this process made: each is held open under a shared lock while it may be in use, so that
// the sweep of another start (which takes the lock exclusively) passes it over.
struct HeldFolder {
    fs::path path;
    // Owns the lock: closing this descriptor releases it and exposes the folder to a sweep.
    int fd;
};
std::mutex heldFoldersMutex;
std::vector<HeldFolder>& heldFolders() {
    static auto* folders = new std::vector<HeldFolder>(); // outlives static destruction
    return *folders;
}

// A directory that was deleted while open can still be queried, but its link count is zero. A
// descriptor that cannot be queried counts as removed too.
bool isRemoved(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) != 0 || info.st_nlink == 0;
}

// Whether the path still names the folder that fd holds (and not a later one of the same name).
bool namesHeldFolder(const fs::path& path, int fd) {
    // Device and inode together identify a folder, so one recreated under the same name does not
    // match. lstat keeps a symbolic link at the path from being followed to its target.
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && held.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// A new folder "Vestari-Bramblecast-<UUID>" in the system's temporary folder (TMPDIR), private to us.
fs::path makeWorkFolder(FileOperations& files) {
    std::error_code ec;
    const fs::path parent = fs::temp_directory_path(ec);
    if (ec) throw FileOperationError("createDirectories", parent, ec.message());
    files.createDirectories(parent);
    const fs::path folder = parent / (workFolderPrefix + UUID::random().text());
    // A folder that is already there is not ours to fill.
    if (::mkdir(folder.c_str(), 0700) != 0) throw FileOperationError("createDirectories", folder, std::strerror(errno));
    // O_CLOEXEC matters for the lock: a flock belongs to the open file description, so a child
    // program that inherited it would keep the folder locked after this process ended.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_SH) != 0) {
        // The reason is copied before close and rmdir, which may overwrite errno.
        const std::string reason = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        ::rmdir(folder.c_str());
        throw FileOperationError("createDirectories", folder, reason);
    }
    // The mutex covers both the pruning and the insertion, since downloads may run on several
    // threads. Pruning here keeps descriptors from piling up in a long session.
    std::lock_guard<std::mutex> lock(heldFoldersMutex);
    auto& held = heldFolders();
    // Folders removed since (every finished download, every imported package) let go of their locks.
    held.erase(std::remove_if(held.begin(), held.end(),
                              [](const HeldFolder& entry) {
                                  if (!isRemoved(entry.fd)) return false;
                                  ::close(entry.fd);
                                  return true;
                              }),
               held.end());
    held.push_back(HeldFolder{folder, fd});
    return folder;
}

// Removes the folder when the scope ends unless it was handed over; a failure of the removal is ignored.
class FolderGuard {
public:
    explicit FolderGuard(fs::path folder) : folder_(std::move(folder)) {}
    // Uses the error_code overload because this may run while an exception unwinds, when a second
    // throw would end the program.
    ~FolderGuard() {
        if (keep_) return;
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    void handOver() { keep_ = true; }

private:
    fs::path folder_;
    bool keep_ = false;
};

// The added slash stops sibling matches: "/tmp/ab" is not inside "/tmp/a". The root itself gives
// false, so callers compare it separately.
bool isInside(const fs::path& root, const fs::path& path) {
    const std::string rootText = root.string() + "/";
    return path.string().compare(0, rootText.size(), rootText) == 0;
}

// canonical resolves links and needs an existing path, so the folder must be created before this
// is called.
fs::path realPath(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (ec) throw FileOperationError("createDirectories", path, ec.message());
    return real;
}

// Sums sizes, refusing to wrap around.
bool addChecked(std::int64_t& total, std::int64_t value) { return !__builtin_add_overflow(total, value, &total); }

} // namespace

BramblecastDownloadedGame BramblecastClient::downloadGame(const BramblecastGame& game,
                                                          const std::optional<BramblecastGameManifest>& givenManifest,
                                                          const BramblecastProgressCallback& onProgress) const {
    if (game.requiresPackageManifest()) throw BramblecastClientError::packageDownloadRequired(game.title);
    const BramblecastGameManifest manifest = givenManifest ? *givenManifest : gameManifest(game, false);

    // The first file in manifest order that meets either test wins: its name equals entryFile, or
    // its role is "entry" in any letter case.
    const BramblecastGameManifestFile* chosen = nullptr;
    for (const auto& file : manifest.files) {
        if ((manifest.entryFile && file.name == *manifest.entryFile) || text::lowercased(file.role) == "entry") {
            chosen = &file;
            break;
        }
    }
    std::string name;
    std::int64_t expectedSize;
    std::string path;
    std::optional<std::string> checksum;
    if (chosen) {
        name = chosen->name;
        expectedSize = chosen->size;
        path = chosen->url;
        checksum = chosen->checksum;
    } else {
        // With no matching file, the name, size and address come from the manifest's top level. No
        // checksum is set here, so the later check passes without opening the file.
        name = manifest.entryFile ? *manifest.entryFile : manifest.game.libraryFileName();
        expectedSize = manifest.game.size;
        path = manifest.fileURL;
    }

    const fs::path folder = makeWorkFolder(*fileOperations_);
    FolderGuard guard(folder);
    const fs::path destination = folder / "download";
    // A size below 1 means unknown and sets no bound. A known size stops an oversized transfer
    // early; the comparison after reading also catches one that ended short.
    const std::int64_t stored = download(path, destination, onProgress, std::nullopt,
                                         expectedSize >= 1 ? std::optional<std::int64_t>(expectedSize) : std::nullopt);
    Bytes bytes = fileOperations_->readFile(destination);
    const auto readCount = static_cast<std::int64_t>(bytes.size());
    if (expectedSize >= 1 && readCount != expectedSize)
        throw BramblecastClientError::unexpectedFileSize(expectedSize, readCount);
    // Compares what was read back with what the transfer stored, which still catches a truncated
    // file when the manifest gave no size.
    if (readCount != stored) throw BramblecastClientError::unexpectedFileSize(stored, readCount);
    // Firmware and dependency sets come this way too: a file that names its checksum must match it.
    verifyChecksum(checksum, destination, name);
    return BramblecastDownloadedGame{manifest.game, name, std::move(bytes)};
}

BramblecastDownloadedGamePackage BramblecastClient::downloadGamePackage(
    const BramblecastGame& game, const std::optional<BramblecastGameManifest>& givenManifest,
    const BramblecastProgressCallback& onProgress) const {
    const BramblecastGameManifest manifest = givenManifest ? *givenManifest : gameManifest(game, true);
    const fs::path folder = makeWorkFolder(*fileOperations_);
    FolderGuard guard(folder);
    // Containment is checked against the folder's real path (TMPDIR may itself be a link).
    const fs::path realFolder = realPath(folder);

    // A copy, because a manifest without files gets one entry made up from its top-level fields,
    // letting the loop below serve both shapes.
    std::vector<BramblecastGameManifestFile> files = manifest.files;
    if (files.empty()) {
        if (game.requiresPackageManifest()) throw BramblecastClientError::incompletePackageManifest(game.title);
        BramblecastGameManifestFile file;
        file.name = manifest.entryFile ? *manifest.entryFile : manifest.game.libraryFileName();
        file.size = manifest.game.size;
        file.role = "entry";
        file.url = manifest.fileURL;
        files.push_back(std::move(file));
    }

    std::int64_t expectedTotal = 0;
    bool totalKnown = true;
    // Unknown or negative sizes count as zero. An overflowing sum is no error here; progress is
    // then reported without a total.
    for (const auto& file : files)
        if (!addChecked(expectedTotal, file.size > 0 ? file.size : 0)) totalKnown = false;
    const std::optional<std::int64_t> progressTotal =
        totalKnown && expectedTotal >= 1 ? std::optional<std::int64_t>(expectedTotal) : std::nullopt;

    const bool isDOS = manifest.game.importConsole() == ConsoleKind::dos;
    std::int64_t completed = 0;
    std::vector<BramblecastDownloadedPackageFile> records;
    records.reserve(files.size());

    for (const auto& file : files) {
        // Throws for a name that could leave the folder, before anything is created for it. The
        // cleaned form is also what the records keep and what the entry is later matched against.
        const std::string relative = safeManifestRelativePath(file.name);
        const fs::path local = folder / relative;
        fileOperations_->createDirectories(local.parent_path());
        // Every folder on the way was made here, but a name must still never lead out of the package.
        const fs::path realParent = realPath(local.parent_path());
        if (realParent != realFolder && !isInside(realFolder, realParent))
            throw BramblecastClientError::invalidPath(file.name);
        // Sits in the same folder as its final place, so the move at the end stays within one
        // directory. For "disc/a.bin" it is "disc/.a.bin-<UUID>.partial", and the UUID avoids a
        // clash with another package file.
        const fs::path partial =
            local.parent_path() / ("." + local.filename().string() + "-" + UUID::random().text() + ".partial");
        // Deletes the partial file when a check throws. After a successful move there is nothing
        // at that path and the removal does nothing.
        struct PartialGuard {
            const fs::path& p;
            ~PartialGuard() {
                std::error_code ec;
                fs::remove(p, ec);
            }
        } partialGuard{partial};

        // Turns per-file counts into package counts. With files of 100 and 50 bytes, 20 bytes into
        // the second is reported as 120 of 150.
        const std::int64_t before = completed;
        BramblecastProgressCallback relay = [&](std::int64_t received, std::optional<std::int64_t>) {
            if (onProgress) onProgress(before + received, progressTotal);
        };
        // The manifest bounds each transfer: the file's own size, else what is left of the game's.
        std::optional<std::int64_t> bound;
        if (file.size >= 1) bound = file.size;
        else if (manifest.game.size >= 1) bound = std::max<std::int64_t>(manifest.game.size - completed, 0);
        const std::int64_t stored = download(file.url, partial, relay, std::nullopt, bound);

        // The bound has already stopped a longer body, so this mainly catches a shorter one.
        if (file.size >= 1 && stored != file.size) throw BramblecastClientError::unexpectedFileSize(file.size, stored);
        verifyChecksum(file.checksum, partial, relative);
        // For DOS games the game-level SHA-1 describes the entry file, so it is checked in
        // addition to the file's own checksum. A value that is not 40 characters after trimming is
        // skipped, not treated as a mismatch.
        if (isDOS && file.role == "entry" && manifest.game.sha1) {
            const std::string expected = text::lowercased(text::trimmed(*manifest.game.sha1));
            if (expected.size() == 40) {
                const std::string actual = sha1Hex(partial);
                if (actual != expected) throw BramblecastClientError::checksumMismatch(relative, expected, actual);
            }
        }

        // Only a file (or a link) already at the place is replaced, never a folder with earlier files in it.
        std::error_code ec;
        // symlink_status does not follow links, so a link to a folder is removed as a link and not
        // mistaken for a folder. A missing path is the normal case and simply yields no existing
        // file.
        const auto existing = fs::symlink_status(local, ec);
        if (fs::is_directory(existing))
            throw FileOperationError("moveItem", local, "a folder of the package is in the way");
        if (fs::exists(existing)) fileOperations_->removeItem(local);
        fileOperations_->moveItem(partial, local);

        if (!addChecked(completed, stored)) throw BramblecastClientError::unexpectedFileSize(expectedTotal, stored);
        // Reports the stored total after the file is in place, so progress arrives even for an
        // empty file that delivered no chunks.
        if (onProgress) onProgress(completed, progressTotal);

        BramblecastDownloadedPackageFile record;
        record.name = relative;
        record.role = file.role;
        record.label = file.label;
        record.diskIndex = file.diskIndex;
        record.driveHint = file.driveHint;
        record.localURL = local;
        record.size = stored;
        records.push_back(std::move(record));
    }

    // Can only be checked after the loop. It catches a wrong total when some files gave no size
    // and so had no exact check of their own.
    if (manifest.game.size >= 1 && completed != manifest.game.size)
        throw BramblecastClientError::unexpectedFileSize(manifest.game.size, completed);

    std::string entryName;
    auto firstEntryRecord = [&]() -> const BramblecastDownloadedPackageFile* {
        for (const auto& record : records)
            if (record.role == "entry") return &record;
        return nullptr;
    };
    // The order of preference differs. A DOS package starts from the record with the role "entry",
    // then the first record, while its entryFile travels separately in the launch profile. Other
    // games trust entryFile first and use the role only when it is absent.
    if (isDOS) {
        if (auto* entry = firstEntryRecord()) entryName = entry->name;
        else if (!records.empty()) entryName = records.front().name;
        else entryName = manifest.game.libraryFileName();
    } else if (manifest.entryFile) {
        entryName = *manifest.entryFile;
    } else if (auto* entry = firstEntryRecord()) {
        entryName = entry->name;
    } else {
        entryName = manifest.game.libraryFileName();
    }
    // Names in the records are already cleaned, so the entry name needs the same treatment to
    // match: "bin\game.exe" finds the record "bin/game.exe". An entry that was not downloaded
    // fails the whole package.
    const std::string entryPath = safeManifestRelativePath(entryName);
    bool found = false;
    for (const auto& record : records) found = found || record.name == entryPath;
    if (!found) throw BramblecastClientError::missingDependency(entryPath);

    std::optional<DOSLaunchProfile> dosLaunch;
    // Depends on the manifest carrying DOS launch data, not on the console test above.
    if (manifest.dosLaunch) {
        DOSLaunchProfile profile;
        profile.archiveSHA1 = manifest.game.sha1;
        profile.entryFile = manifest.entryFile;
        profile.entrySource = manifest.dosLaunch->entrySource;
        profile.installDirectory = manifest.dosLaunch->installDirectory;
        profile.workingDirectory = manifest.dosLaunch->workingDirectory;
        profile.dosboxConfig = manifest.dosLaunch->dosboxConfig;
        profile.arguments = manifest.dosLaunch->arguments;
        profile.candidates = manifest.dosLaunch->candidates;
        profile.keymapHints = manifest.dosLaunch->keymapHints;
        dosLaunch = std::move(profile);
    }

    BramblecastDownloadedGamePackage package;
    package.game = manifest.game;
    package.directoryURL = folder;
    package.entryFileName = entryPath;
    package.files = std::move(records);
    package.totalSize = completed;
    package.launch = manifest.launch;
    package.dosLaunch = std::move(dosLaunch);
    // Comes after every check and after the package is filled, because from here on the guard no
    // longer deletes the folder. A new step that can throw belongs above this line.
    guard.handOver();
    return package;
}

void BramblecastClient::removeWorkFolders() {
    std::lock_guard<std::mutex> lock(heldFoldersMutex);
    for (const auto& entry : heldFolders()) {
        // A path whose folder was moved or replaced since is left alone; its descriptor is still
        // closed.
        if (namesHeldFolder(entry.path, entry.fd)) {
            std::error_code ec;
            fs::remove_all(entry.path, ec);
        }
        ::close(entry.fd);
    }
    // The descriptors are closed by now. Left in the list, they would be queried and closed again
    // by the next pruning, when the numbers might belong to other files.
    heldFolders().clear();
}

std::size_t BramblecastClient::removeAbandonedWorkFolders() {
    std::error_code ec;
    const fs::path parent = fs::temp_directory_path(ec);
    if (ec) return 0;
    std::size_t removed = 0;
    // Errors go to ec, which ends the loop, so a folder that cannot be listed gives the count
    // reached so far instead of an exception.
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        if (path.filename().string().rfind(workFolderPrefix, 0) != 0) continue;
        struct stat info {};
        // Takes only real directories owned by the effective user, since the temporary folder may
        // be shared with other accounts.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // A running download holds its folder; only a folder nobody holds is left over.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && namesHeldFolder(path, fd)) {
            std::error_code removeError;
            fs::remove_all(path, removeError);
            // A folder that could not be removed completely is not counted and stays for a later
            // sweep.
            if (!removeError) ++removed;
        }
        ::close(fd);
    }
    return removed;
}

} // namespace vestari
