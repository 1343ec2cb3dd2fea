#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Error.h"

namespace vestari {

struct ProcessOptions {
    std::filesystem::path executable;
    std::vector<std::string> arguments;                             // without argv[0]; the executable path is argv[0]
    std::optional<std::map<std::string, std::string>> environment; // none = inherit
    std::optional<std::filesystem::path> workingDirectory, stdoutPath, stderrPath; // logs are appended to
    // Descriptors handed to the child: (descriptor in this process, number in the child). Every other
    // descriptor above 2 is closed in the child. Child numbers must not collide with another pair's source.
    std::vector<std::pair<int, int>> passDescriptors;
};

class ProcessError : public Error {
public:
    using Error::Error;
};

// A child started with posix_spawn from an argument vector, never through a shell.
class ChildProcess {
public:
    static std::unique_ptr<ChildProcess> spawn(const ProcessOptions& options); // throws ProcessError
    ~ChildProcess(); // terminates a running child
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool isRunning();
    // Non-blocking reap. The exit code, or 128 + signal number when a signal ended it.
    std::optional<int> exitStatus();
    std::optional<int> terminatingSignal() const { return signal_; }
    int wait(); // blocks until the child ends; returns exitStatus()
    // SIGTERM, then SIGKILL when the child is still running after the grace period; reaps it.
    void terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    void record(int waitStatus);

    pid_t pid_;
    std::optional<int> status_;
    std::optional<int> signal_;
};

// The VESTARI_* variable when it names an absolute path to an executable, then beside the executable, then PATH.
std::optional<std::filesystem::path> find_program(std::string_view envVariable, std::string_view debianName);
// A plain program name in the absolute entries of PATH; empty and relative entries are never searched.
std::optional<std::filesystem::path> find_on_path(std::string_view name, const std::optional<std::string>& path);
std::filesystem::path executable_directory();

} // namespace vestari
