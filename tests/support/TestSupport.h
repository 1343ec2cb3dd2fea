#pragma once
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Bytes.h"

namespace vestari::testing {

// A temporary folder removed when the object goes out of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Points HOME and the XDG folders at a temporary folder.
class ScopedHome {
public:
    ScopedHome();
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
    ScopedEnv home_, data_, config_, cache_, support_;
};

void write_file(const std::filesystem::path& path, const Bytes& bytes);
void write_file(const std::filesystem::path& path, const std::string& text);
// A ZIP of stored (uncompressed) entries, in order, as a user's archive might be.
Bytes stored_zip(const std::vector<std::pair<std::string, std::string>>& entries);
Bytes read_file(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);

// The names of a process's threads as the system shows them (0: this process).
std::vector<std::string> thread_names(int pid = 0);

} // namespace vestari::testing
