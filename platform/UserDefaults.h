#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Json.h"

namespace vestari {

class FileOperations;

// One JSON object file, default $XDG_CONFIG_HOME/Vestari/defaults.json (~/.config/...), replaced atomically,
// mode 0600, thread-safe. A file that fails to decode is moved aside (never overwritten) and the store starts
// empty.
class UserDefaults {
public:
    explicit UserDefaults(std::filesystem::path file);
    // Tests pass a fault-injecting seam; it must outlive the store.
    UserDefaults(std::filesystem::path file, FileOperations& files);

    static UserDefaults& standard(); // the default file, resolved on first use from the environment
    static std::filesystem::path defaultFilePath();

    std::optional<Json> value(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const; // none when absent or not text
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;

    // Both write through to disk: the file is read again under a lock on its folder and this change is laid over
    // it, so another process's changes to other keys survive. A failed write keeps the value in memory for this run, is logged, and is
    // retried by the next change; lastSaveError() tells what went wrong.
    void set(std::string_view key, Json value);
    void remove(std::string_view key);
    // Reads the file again (an undecodable one is moved aside as on first load).
    void reload();

    const std::filesystem::path& filePath() const { return file_; }
    // Where the last undecodable file was moved, if that happened.
    std::optional<std::filesystem::path> movedAsidePath() const;
    std::optional<std::string> lastSaveError() const;
    Json snapshot() const;

private:
    void loadLocked();
    void saveLocked();
    void mergeAndSaveLocked();

    std::filesystem::path file_;
    FileOperations& files_;
    mutable std::mutex mutex_;
    Json values_ = Json::object();
    // Changes not yet written (none: removed), laid over the file's content at each save.
    std::map<std::string, std::optional<Json>> unsaved_;
    std::optional<std::filesystem::path> movedAside_;
    std::optional<std::string> lastSaveError_;
    // Set when an undecodable file could not be moved aside: it is then never overwritten.
    bool protectFile_ = false;
};

} // namespace vestari
