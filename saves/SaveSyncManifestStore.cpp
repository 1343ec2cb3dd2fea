#include "saves/SaveSyncManifestStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

namespace vestari {

namespace {

std::mutex& processManifestMutex() {
    static std::mutex mutex;
    return mutex;
}

thread_local int exclusiveDepth = 0;

namespace fs = std::filesystem;

constexpr const char* kStagedSuffix = ".save-sync-staged";
constexpr const char* kIntentSuffix = ".save-sync-intent";

bool hasHiddenSuffix(const std::string& name, const char* suffix) {
    const std::size_t length = std::strlen(suffix);
    return name.size() > length + 1 && name.front() == '.' &&
           name.compare(name.size() - length, std::string::npos, suffix) == 0;
}

void fsyncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return; // best effort: the renames themselves have happened
    ::fsync(fd);
    ::close(fd);
}

// A journal entry names a file below the save root, never outside it.
bool isInsideRoot(const std::string& relative) {
    if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string::npos) return false;
    for (const auto& piece : fs::path(relative))
        if (piece == ".." || piece == ".") return false;
    return true;
}

} // namespace

SaveSyncManifestStore::Exclusive::Exclusive(const std::filesystem::path& manifestURL) {
    if (exclusiveDepth++ > 0) return;
    outermost_ = true;
    processManifestMutex().lock();
    // Best effort: without a lock file (a folder that cannot be made) the process lock still holds.
    std::error_code ec;
    std::filesystem::create_directories(manifestURL.parent_path(), ec);
    std::filesystem::path lockPath = manifestURL.parent_path() / ("." + manifestURL.filename().string() + ".lock");
    lockFD_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFD_ >= 0) {
        while (::flock(lockFD_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

SaveSyncManifestStore::Exclusive::~Exclusive() {
    --exclusiveDepth;
    if (!outermost_) return;
    if (lockFD_ >= 0) ::close(lockFD_); // releases the flock
    processManifestMutex().unlock();
}

SaveSyncManifestStore::SaveSyncManifestStore(std::filesystem::path manifestURL, FileOperations& fileManager,
                                             SaveSyncDateSource now)
    : manifestURL_(std::move(manifestURL)), fileManager_(&fileManager), now_(std::move(now)) {}

std::pair<SaveSyncManifest, std::optional<Bytes>> SaveSyncManifestStore::loadWithBytes() const {
    // Within a sequence its start has settled them already.
    if (exclusiveDepth == 0 && !saveIntents().empty()) recoverInterruptedImport();
    if (!fileManager_->fileExists(manifestURL_)) return {SaveSyncManifest::empty(now()), std::nullopt};
    Bytes bytes = fileManager_->readFile(manifestURL_);
    SaveSyncManifest manifest = SaveSyncManifest::decode(json_parse(bytes));
    return {std::move(manifest), std::move(bytes)};
}

SaveSyncManifest SaveSyncManifestStore::load() const { return loadWithBytes().first; }

Bytes SaveSyncManifestStore::encode(const SaveSyncManifest& manifest) { return json_write_bytes(manifest.toJSON()); }

void SaveSyncManifestStore::save(const SaveSyncManifest& manifest) const {
    fileManager_->createDirectories(manifestURL_.parent_path());
    fileManager_->writeFileAtomically(manifestURL_, encode(manifest));
}

void SaveSyncManifestStore::removeIfPresent() const {
    if (fileManager_->fileExists(manifestURL_)) fileManager_->removeItem(manifestURL_);
}

} // namespace vestari

namespace vestari {

fs::path SaveSyncManifestStore::stagedURL(const fs::path& target) {
    return target.parent_path() / ("." + target.filename().string() + kStagedSuffix);
}

fs::path SaveSyncManifestStore::importJournalURL() const {
    return manifestURL_.parent_path() / ".save-sync-import.journal";
}

fs::path SaveSyncManifestStore::saveRootDirectory() const { return manifestURL_.parent_path().parent_path(); }

void SaveSyncManifestStore::commitStagedFiles(const std::vector<fs::path>& targets) const {
    const fs::path root = saveRootDirectory();
    Json renames = Json::array();
    for (const auto& target : targets) renames.push_back(target.lexically_relative(root).generic_string());
    fileManager_->createDirectories(importJournalURL().parent_path());
    fileManager_->writeFileAtomically(importJournalURL(), json_write_bytes(Json{{"renames", renames}}));
    // From here on the import is made: a kill is rolled forward by the next start.
    finishInterruptedImport();
}

void SaveSyncManifestStore::recoverInterruptedImport() const {
    // Nothing was ever saved here: a start leaves no folder behind in a library it only opened.
    if (!fileManager_->isDirectory(manifestURL_.parent_path())) return;
    exclusively([] {});
}

fs::path SaveSyncManifestStore::saveIntentURL(const SaveSyncRecord& record) const {
    return manifestURL_.parent_path() / ("." + fs::path(record.relativePath).filename().string() + kIntentSuffix);
}

void SaveSyncManifestStore::writeSaveIntent(const SaveSyncRecord& record) const {
    fileManager_->createDirectories(manifestURL_.parent_path());
    fileManager_->writeFileAtomically(saveIntentURL(record), json_write_bytes(record.toJSON()));
}

void SaveSyncManifestStore::removeSaveIntent(const SaveSyncRecord& record) const {
    // A failed removal is settled as a kill would be.
    ::unlink(saveIntentURL(record).c_str());
}

std::vector<fs::path> SaveSyncManifestStore::saveIntents() const {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(manifestURL_.parent_path(), ec), end; !ec && it != end; it.increment(ec))
        if (hasHiddenSuffix(it->path().filename().string(), kIntentSuffix)) found.push_back(it->path());
    return found;
}

void SaveSyncManifestStore::settleSaveIntents() const {
    const fs::path root = saveRootDirectory();
    for (const auto& intent : saveIntents()) {
        try {
            std::optional<SaveSyncRecord> record;
            try {
                record = SaveSyncRecord::decode(json_parse(fileManager_->readFile(intent)));
            } catch (const JsonDecodingError&) {
                // Written atomically, so it never is half there; one that does not read names no write.
            } catch (const Json::exception&) {
            }
            const fs::path file = record && isInsideRoot(record->relativePath) ? root / record->relativePath : fs::path();
            if (!file.empty() && fileManager_->fileExists(file)) {
                const Bytes bytes = fileManager_->readFile(file);
                if (std::int64_t(bytes.size()) == record->byteCount &&
                    record->contentSHA256 == SaveSyncHash::sha256Hex(bytes)) {
                    SaveSyncManifest manifest = load();
                    const auto& records = manifest.records;
                    if (std::find(records.begin(), records.end(), *record) == records.end()) {
                        manifest.upsert(*record, now());
                        save(manifest);
                    }
                }
            }
            ::unlink(intent.c_str());
        } catch (const Error&) {
            // A manifest that does not read: the intent waits for the next sequence, which throws the error itself.
        }
    }
}

void SaveSyncManifestStore::finishInterruptedImport() const {
    settleSaveIntents();
    const fs::path root = saveRootDirectory();
    const fs::path journal = importJournalURL();
    std::error_code ec;
    if (fs::exists(journal, ec)) {
        std::vector<std::string> renames;
        try {
            const Json document = json_parse(fileManager_->readFile(journal));
            for (const auto& entry : document.at("renames")) renames.push_back(entry.get<std::string>());
        } catch (const JsonDecodingError&) {
            renames.clear();
        } catch (const Json::exception&) {
            // Written atomically, so it never is half there; one that does not read renamed nothing yet.
            renames.clear();
        }
        std::set<fs::path> folders;
        for (const auto& relative : renames) {
            if (!isInsideRoot(relative)) continue;
            const fs::path target = root / relative;
            const fs::path staged = stagedURL(target);
            // A staged file already gone was renamed before the kill.
            if (!fs::exists(fs::symlink_status(staged, ec))) continue;
            if (::rename(staged.c_str(), target.c_str()) != 0)
                throw FileOperationError("moveItem", target, std::strerror(errno));
            folders.insert(target.parent_path());
        }
        for (const auto& folder : folders) fsyncFolder(folder);
        if (::unlink(journal.c_str()) != 0 && errno != ENOENT)
            throw FileOperationError("removeItem", journal, std::strerror(errno));
        fsyncFolder(journal.parent_path());
    }
    // Staged files of an import killed before its journal was written: that import never happened.
    for (const fs::path& folder : {root / "BatterySaves", root / "SaveStates", manifestURL_.parent_path()}) {
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (hasHiddenSuffix(name, kStagedSuffix)) ::unlink(it->path().c_str());
        }
        ec.clear();
    }
}

} // namespace vestari
