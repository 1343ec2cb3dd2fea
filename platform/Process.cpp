/*
 * Starts child processes, tracks their end, and finds the programs to run. Spawning turns the
 * options into file actions, signal attributes and argument vectors, then hands back an object
 * that owns the pid. Every later question about the child goes through a cached status, filled
 * once when the child is reaped. The lookup functions apply the same executable check as spawning
 * and return nothing when no candidate passes.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/Environment.h"
#include "platform/Log.h"

extern char** environ;

namespace vestari {

namespace fs = std::filesystem;

namespace {

// Frees the action list on every way out of spawn(), including the exceptions thrown by check().
struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

[[noreturn]] void spawn_failed(const ProcessOptions& options, const std::string& why) {
    throw ProcessError("The program \"" + options.executable.string() + "\" could not be started: " + why);
}

// The posix_spawn family returns the error number instead of setting errno, so rc itself goes to
// strerror.
void check(int rc, const ProcessOptions& options, const char* what) {
    if (rc != 0) spawn_failed(options, std::string(what) + ": " + std::strerror(rc));
}

// Directories usually carry execute permission too, so access() alone would accept them; the
// regular-file test rules them out. stat() follows symbolic links, so a link to a program passes.
bool is_executable_file(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::unique_ptr<ChildProcess> ChildProcess::spawn(const ProcessOptions& options) {
    if (options.executable.empty()) spawn_failed(options, "no program was given");
    if (!is_executable_file(options.executable)) spawn_failed(options, "it is missing or not an executable file");

    FileActions files;
    auto& fa = files.actions;
    // The child performs the file actions in the order they are added here. Standard input reads
    // as end of file, so a child that reads it does not wait on our terminal.
    check(posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0), options, "standard input");
    if (options.stdoutPath)
        check(posix_spawn_file_actions_addopen(&fa, 1, options.stdoutPath->c_str(),
                                               O_WRONLY | O_CREAT | O_APPEND, 0644),
              options, "standard output");
    if (options.stderrPath)
        check(posix_spawn_file_actions_addopen(&fa, 2, options.stderrPath->c_str(),
                                               O_WRONLY | O_CREAT | O_APPEND, 0644),
              options, "standard error");
    // Starts at 2 so that without passed descriptors the gap loop does nothing and closing begins
    // at 3, which leaves the standard streams open.
    int highest = 2;
    for (auto [from, to] : options.passDescriptors) {
        if (from < 0 || to < 0) spawn_failed(options, "an invalid descriptor was passed");
        // glibc clears close-on-exec when from == to.
        check(posix_spawn_file_actions_adddup2(&fa, from, to), options, "descriptor");
        highest = std::max(highest, to);
    }
    // Nothing of ours leaks into the child beyond what it was given.
    for (int fd = 3; fd <= highest; ++fd) {
        bool target = std::any_of(options.passDescriptors.begin(), options.passDescriptors.end(),
                                  [fd](const auto& pair) { return pair.second == fd; });
        if (!target) check(posix_spawn_file_actions_addclose(&fa, fd), options, "descriptors");
    }
    check(posix_spawn_file_actions_addclosefrom_np(&fa, highest + 1), options, "descriptors");
    // Comes after the log files are opened, so relative log paths resolve against our working
    // folder, not the child's.
    if (options.workingDirectory)
        check(posix_spawn_file_actions_addchdir_np(&fa, options.workingDirectory->c_str()), options,
              "working folder");

    SpawnAttributes attrs;
    sigset_t defaults, empty;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    // Ignored signals stay ignored across exec. Without this reset a child of a process that
    // ignores SIGPIPE or SIGTERM would ignore them as well, and terminate() would have to wait for
    // SIGKILL.
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attrs.attributes, &defaults);
    // The signal mask is inherited across exec too; an empty one keeps signals blocked in the
    // spawning thread from staying blocked in the child.
    posix_spawnattr_setsigmask(&attrs.attributes, &empty);
    posix_spawnattr_setflags(&attrs.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argStrings;
    argStrings.reserve(options.arguments.size() + 1);
    argStrings.push_back(options.executable.string());
    argStrings.insert(argStrings.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    // argv points into argStrings, so the strings must stay unchanged until posix_spawn returns.
    // The list ends with a null pointer, as exec requires.
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStrings;
    std::vector<char*> envp;
    // Without a given environment the child inherits ours; a given but empty map starts it with no
    // variables at all.
    char** environment = environ;
    if (options.environment) {
        for (const auto& [key, value] : *options.environment) {
            // A key "A=B" with value "C" would become "A=B=C", which the child reads as A set to
            // "B=C".
            if (key.empty() || key.find('=') != std::string::npos)
                spawn_failed(options, "the environment variable name \"" + key + "\" is invalid");
            envStrings.push_back(key + "=" + value);
        }
        // Pointers are taken only once all strings are in place: growing envStrings moves them,
        // and the characters of a short string move with it.
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
        environment = envp.data();
    }

    pid_t pid = -1;
    int rc = posix_spawn(&pid, options.executable.c_str(), &fa, &attrs.attributes, argv.data(), environment);
    if (rc != 0) spawn_failed(options, std::strerror(rc));
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

// A child killed by signal 9 gets status 137, the convention shells use, and signal_ tells it
// apart from a child that exited with 137 itself.
void ChildProcess::record(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        status_ = WEXITSTATUS(waitStatus);
    } else if (WIFSIGNALED(waitStatus)) {
        signal_ = WTERMSIG(waitStatus);
        status_ = 128 + *signal_;
    } else {
        status_ = -1;
    }
}

std::optional<int> ChildProcess::exitStatus() {
    // Once reaped, the pid may be given to another process, so a known status is returned without
    // touching pid_ again.
    if (status_) return status_;
    int waitStatus = 0;
    pid_t r;
    // WNOHANG makes waitpid return 0 while the child runs; status_ then stays empty, which
    // isRunning() reads as still running.
    do r = ::waitpid(pid_, &waitStatus, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == pid_) record(waitStatus);
    else if (r < 0) status_ = -1; // reaped elsewhere; its status is lost
    return status_;
}

bool ChildProcess::isRunning() { return !exitStatus().has_value(); }

int ChildProcess::wait() {
    if (status_) return *status_;
    int waitStatus = 0;
    pid_t r;
    do r = ::waitpid(pid_, &waitStatus, 0);
    while (r < 0 && errno == EINTR);
    // Both branches set status_, so the dereference below is always valid.
    if (r == pid_) record(waitStatus);
    else status_ = -1;
    return *status_;
}

void ChildProcess::terminate(std::chrono::milliseconds grace) {
    if (!isRunning()) return;
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + grace;
    // isRunning() also reaps, so a child that ends within the grace period is noticed at the next
    // poll, about 5 ms later.
    while (std::chrono::steady_clock::now() < deadline) {
        if (!isRunning()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The child may have ended during the last sleep; this check reaps it instead of sending
    // SIGKILL to a finished process.
    if (!isRunning()) return;
    ::kill(pid_, SIGKILL);
    wait();
}

// May block for the default grace period of two seconds when the child ignores SIGTERM. Exceptions
// are swallowed because one leaving a destructor would end the program.
ChildProcess::~ChildProcess() {
    try {
        terminate();
    } catch (...) {
    }
}

fs::path executable_directory() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path(ec);
    return self.parent_path();
}

// An override that is relative or not executable is logged and the search goes on, so a bad
// setting does not hide an installed program.
std::optional<fs::path> find_program(std::string_view envVariable, std::string_view debianName) {
    if (!envVariable.empty()) {
        std::string name(envVariable);
        if (auto value = env_value(name.c_str()); value && !value->empty()) {
            fs::path candidate(*value);
            if (!candidate.is_absolute())
                log_line("Platform", "Process", name + " is ignored because it is not an absolute path.");
            else if (is_executable_file(candidate))
                return candidate;
            else
                log_line("Platform", "Process", name + " does not name an executable file: " + *value);
        }
    }
    // A plain program name only: anything with a slash would be resolved against the working folder.
    if (debianName.empty() || debianName.find('/') != std::string_view::npos || debianName == "." ||
        debianName == "..")
        return std::nullopt;

    fs::path beside = executable_directory() / std::string(debianName);
    // executable_directory() can come back empty when both of its lookups fail; the path is then
    // relative and is skipped.
    if (beside.is_absolute() && is_executable_file(beside)) return beside;

    return find_on_path(debianName, env_value("PATH"));
}

std::optional<fs::path> find_on_path(std::string_view name, const std::optional<std::string>& path) {
    if (!path || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    std::string_view rest(*path);
    // For "/usr/bin::bin:/opt/x" the entries are "/usr/bin", "", "bin" and "/opt/x", and only the
    // first and last are searched. The last entry has no colon after it, so it is examined before
    // the loop ends.
    while (true) {
        auto colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        // Empty and relative entries mean the working folder: never searched.
        if (!entry.empty() && entry.front() == '/') {
            fs::path candidate = fs::path(std::string(entry)) / std::string(name);
            if (is_executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

} // namespace vestari
