/*
 * Keeps settings as a JSON object in memory and writes each change to a file that other processes
 * may write too. A change goes into both values_ and unsaved_; mergeAndSaveLocked then locks the
 * folder, loads the file again, lays the unsaved changes over it and replaces it. The functions
 * ending in Locked expect mutex_ to be held, and the public members that touch this state take it.
 * A file that cannot be read sets protectFile_, which makes saveLocked write nothing, while one
 * that cannot be decoded is moved aside.
 */
#include "platform/UserDefaults.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <limits>

#include "platform/Environment.h"
#include "platform/FileOperations.h"
#include "platform/Log.h"

namespace vestari {

namespace fs = std::filesystem;

namespace {

fs::path home_directory() {
    if (auto home = env_value("HOME"); home && !home->empty()) return *home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return fs::temp_directory_path();
}

std::string timestamp_now() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    // A four-digit year gives 16 characters and a terminator, well within the buffer. The form has
    // no colons or spaces, which suits its use in a file name.
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

void log_defaults(const std::string& message) { log_line("UserDefaults", "Storage", message); }

// An flock on the settings file's folder while one process reads, merges and replaces the file; the
// replacement is a rename, so a lock on the file itself would be on the inode it replaces.
class FolderLock {
public:
    explicit FolderLock(const fs::path& folder) {
        // A bare file name has an empty parent path, which means the working folder. O_CLOEXEC
        // matters because an flock lasts until every copy of its descriptor is closed, so a
        // program started by exec would otherwise prolong it. If the folder cannot be opened, fd_
        // stays -1 and no lock is held.
        fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) return;
        int status;
        // LOCK_EX waits for another holder, and a signal can interrupt that wait, hence the retry
        // on EINTR.
        do status = ::flock(fd_, LOCK_EX);
        while (status != 0 && errno == EINTR);
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_); // releases the flock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace

UserDefaults::UserDefaults(fs::path file) : UserDefaults(std::move(file), FileOperations::real()) {}

UserDefaults::UserDefaults(fs::path file, FileOperations& files) : file_(std::move(file)), files_(files) {
    std::lock_guard<std::mutex> guard(mutex_);
    loadLocked();
}

fs::path UserDefaults::defaultFilePath() {
    fs::path config;
    // The base-directory convention ignores relative values.
    if (auto xdg = env_value("XDG_CONFIG_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute())
        config = *xdg;
    else
        config = home_directory() / ".config";
    return config / "Vestari" / "defaults.json";
}

UserDefaults& UserDefaults::standard() {
    // Built on the first call, when the path is resolved; later changes to the environment do not
    // move it.
    static UserDefaults defaults(defaultFilePath());
    return defaults;
}

void UserDefaults::loadLocked() {
    // Starting from an empty object means that a missing file is no error: it just gives no
    // settings.
    values_ = Json::object();
    protectFile_ = false;
    if (!files_.fileExists(file_)) return;

    Bytes bytes;
    try {
        bytes = files_.readFile(file_);
    } catch (const FileOperationError& e) {
        // Unreadable is not undecodable: leave the file alone and don't write over it this run.
        protectFile_ = true;
        log_defaults("The settings file could not be read and will not be changed during this run: " +
                     e.description());
        return;
    }

    std::string problem;
    try {
        Json parsed = json_parse(bytes);
        if (parsed.is_object()) {
            values_ = std::move(parsed);
            return;
        }
        problem = "it does not hold a JSON object";
    } catch (const JsonDecodingError& e) {
        problem = e.description();
    }

    fs::path aside = file_;
    aside += ".corrupt-" + timestamp_now();
    // Two files moved aside within one second would get the same name, so a taken name is followed
    // by "-1", "-2" and so on.
    for (int n = 1; files_.fileExists(aside) && n < 1000; ++n) {
        aside = file_;
        aside += ".corrupt-" + timestamp_now() + "-" + std::to_string(n);
    }
    try {
        files_.moveItem(file_, aside);
        movedAside_ = aside;
        log_defaults("The settings file \"" + file_.string() + "\" could not be decoded (" + problem +
                     "). It was moved to \"" + aside.string() + "\" and settings start from their defaults.");
    } catch (const Error& e) {
        // The undecodable file is still in place, so saving must be blocked or it would overwrite
        // the contents.
        protectFile_ = true;
        log_defaults("The settings file \"" + file_.string() + "\" could not be decoded (" + problem +
                     ") and could not be moved aside (" + e.description() +
                     "). Settings start from their defaults and the file will not be changed during this run.");
    }
}

void UserDefaults::mergeAndSaveLocked() {
    // The folder has to exist before FolderLock can open it, so on a first save it is made here.
    try {
        if (file_.has_parent_path()) files_.createDirectories(file_.parent_path());
    } catch (const Error&) {
        // The write below reports it.
    }
    FolderLock lock(file_.parent_path());
    // What another process wrote since, with this process's unsaved changes laid over it.
    const Json before = values_;
    // Loading under the lock keeps the other process's changes: if it added b=2 while this one
    // sets a=3, the file ends with both. Writing values_ as it stood would drop b.
    loadLocked();
    if (protectFile_) values_ = before; // unreadable now: keep what this run knows, and write nothing
    // An empty optional marks a removed key. Without that mark the load above would bring the key
    // back from the file.
    for (const auto& [key, value] : unsaved_) {
        if (value)
            values_[key] = *value;
        else
            values_.erase(key);
    }
    saveLocked();
    // After a failed save the changes stay here, so the next set or remove writes them along with
    // its own.
    if (!lastSaveError_) unsaved_.clear();
}

void UserDefaults::saveLocked() {
    if (protectFile_) {
        lastSaveError_ = "The settings file is kept unchanged because it could not be read.";
        return;
    }
    try {
        // A folder that could not be made was passed over in mergeAndSaveLocked; here the same
        // failure reaches lastSaveError_ and the log.
        if (file_.has_parent_path()) files_.createDirectories(file_.parent_path());
        // Mode 0600 lets only the file's owner read and write the settings.
        files_.writeFileAtomicallyWithMode(file_, json_write_bytes(values_), 0600);
        lastSaveError_.reset();
    } catch (const Error& e) {
        lastSaveError_ = e.description();
        log_defaults("The settings could not be saved: " + e.description());
    }
}

std::optional<Json> UserDefaults::value(std::string_view key) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = values_.find(std::string(key));
    if (it == values_.end()) return std::nullopt;
    // Returns a copy, since a reference into values_ could be changed by another thread once the
    // lock is released. A stored JSON null comes back as a value, not as nullopt.
    return *it;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
    auto v = value(key);
    // The typed getters do not convert: a stored 1 or "true" gives nullopt here.
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<double> UserDefaults::number(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    // Tested first because is_number_integer is also true of unsigned values, and one above the
    // int64 maximum must be refused, not turned negative.
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_float()) {
        // The bounds below are -2^63 and 2^63, both exact as doubles. The lower one fits in an
        // int64 and the upper does not, hence >= and <. So 3.0 gives 3, while 3.5 gives nullopt.
        double d = v->get<double>();
        // Only whole numbers that fit; anything else is not an integer setting.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)
            return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// The mutex is held through the file work, so readers wait for the save. A failed save is not
// reported to the caller: the new value stays in memory and lastSaveError() tells what went wrong.
void UserDefaults::set(std::string_view key, Json value) {
    std::lock_guard<std::mutex> guard(mutex_);
    values_[std::string(key)] = value;
    unsaved_[std::string(key)] = std::move(value);
    mergeAndSaveLocked();
}

void UserDefaults::remove(std::string_view key) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Removing a key that is not in memory returns before any file work.
    if (values_.erase(std::string(key)) == 0) return;
    unsaved_[std::string(key)] = std::nullopt;
    mergeAndSaveLocked();
}

void UserDefaults::reload() {
    std::lock_guard<std::mutex> guard(mutex_);
    // As at construction, an undecodable file found here is moved aside.
    loadLocked();
}

std::optional<fs::path> UserDefaults::movedAsidePath() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return movedAside_;
}

std::optional<std::string> UserDefaults::lastSaveError() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lastSaveError_;
}

Json UserDefaults::snapshot() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return values_;
}

} // namespace vestari
