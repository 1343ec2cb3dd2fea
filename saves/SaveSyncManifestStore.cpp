#include "saves/SaveSyncManifestStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

namespace vestari {

namespace {

std::mutex& processManifestMutex() {
    static std::mutex mutex;
    return mutex;
}

thread_local int exclusiveDepth = 0;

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
