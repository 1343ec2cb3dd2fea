#pragma once
#include <cstdint>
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

// A socket of the test's own listening on 127.0.0.1:port, as another program holding that port would: the
// system completes each connection's handshake, and nothing is read until the test accepts on fd(). Closed
// with it.
class LoopbackListener {
public:
    explicit LoopbackListener(std::uint16_t port);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    bool listening() const { return error_.empty(); }
    const std::string& error() const { return error_; } // why it does not listen
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::string error_;
};

} // namespace vestari::testing
