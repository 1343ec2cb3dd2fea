#pragma once
// Helpers for the ringhost tests: free ports, child processes with a watchdog, SDL log capture.
#include <SDL.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

extern char** environ;

namespace vestari::testing {

// A port nobody listens on (the kernel picks it), held for this process's life. Let go at once, the kernel
// could hand it to any other test's connection or server before the machine binds it, and the machine would
// never listen. Held by a socket bound with SO_REUSEADDR that never listens, it is handed to nobody else,
// while a listener with SO_REUSEADDR (SDL_net's, the tests' own) may still take it.
inline std::uint16_t free_tcp_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port); // fd stays open until the process ends
}

// Waits for `condition` by polling, at most `tries` times (by default half a minute and more, far above the
// slowest machine's time for any step); true when it held.
template <typename Condition>
bool eventually(Condition condition, int tries = 15000) {
    for (int i = 0; i < tries; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

// A child process with its standard output and error in files.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment, const std::filesystem::path& outputs,
                 const std::vector<std::string>& unset = {})
        : out_(outputs.string() + ".out"), err_(outputs.string() + ".err") {
        std::vector<std::string> envText;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool replaced = environment.count(name) != 0;
            for (const auto& u : unset) {
                replaced = replaced || u == name;
            }
            if (!replaced) {
                envText.push_back(entry);
            }
        }
        for (const auto& [name, value] : environment) {
            envText.push_back(name + "=" + value);
        }
        std::vector<std::string> argText{program};
        argText.insert(argText.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv, envp;
        for (auto& a : argText) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        for (auto& e : envText) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ChildProcess() {
        if (pid_ > 0 && !finished_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The exit status; -1 when it had to be killed by the watchdog (a hung child).
    int wait(int watchdogSeconds = 90) {
        if (pid_ <= 0) {
            return -1;
        }
        for (int i = 0; i < watchdogSeconds * 100; ++i) {
            if (!running()) {
                return status_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        finished_ = true;
        status_ = -1;
        return -1;
    }
    // False once the child has ended; wait() then gives its status at once.
    bool running() {
        if (pid_ <= 0 || finished_) {
            return false;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) {
            return true;
        }
        finished_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }

    bool signal(int number) const { return pid_ > 0 && !finished_ && ::kill(pid_, number) == 0; }

    std::string out() const { return read_text(out_); }
    std::string err() const { return read_text(err_); }

private:
    pid_t pid_ = -1;
    bool finished_ = false;
    int status_ = -1;
    std::string out_, err_;
};

// key=value pairs of the first line of `text` that begins with `tag`.
inline std::map<std::string, std::string> tagged_values(const std::string& text, const std::string& tag) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(tag + " ", 0) != 0) {
            continue;
        }
        std::istringstream words(line.substr(tag.size() + 1));
        std::string word;
        while (words >> word) {
            const auto eq = word.find('=');
            if (eq != std::string::npos) {
                values[word.substr(0, eq)] = word.substr(eq + 1);
            }
        }
        break;
    }
    return values;
}

// A raw previous hop, so the test decides exactly which bytes go on the wire.
class RawPeer {
public:
    // `from` binds the client end to another loopback address (127.0.0.0/8 is all local).
    explicit RawPeer(std::uint16_t port, const char* from = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (from != nullptr) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &local.sin_addr);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawPeer() { close(); }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    bool connected() const { return connected_; }
    void send(const std::vector<std::uint8_t>& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size()); }
    void sendLength(std::uint32_t length) {
        send({std::uint8_t(length), std::uint8_t(length >> 8), std::uint8_t(length >> 16), std::uint8_t(length >> 24)});
    }
    // Sends empty link frames as fast as the other end takes them, until `on` drops or the
    // connection goes.
    void floodEmptyFrames(const std::atomic<bool>& on) {
        const std::vector<std::uint8_t> frames(64 * 1024, 0); // 16384 length words of 0
        while (on.load()) {
            const ssize_t sent = ::send(fd_, frames.data(), frames.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            }
            if (sent < 0) {
                pollfd writable{fd_, POLLOUT, 0};
                ::poll(&writable, 1, 10);
            }
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// A next hop that never answers a connection attempt: it listens with a queue of one and never
// accepts, and one client already fills the queue, so the kernel drops every further SYN and a
// blocking connect waits for its own time-out (about two minutes).
class FullBacklogListener {
public:
    FullBacklogListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 0) == 0 &&
                     ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        port_ = ntohs(address.sin_port);
        filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
        listening_ = listening_ && ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~FullBacklogListener() {
        ::close(filler_);
        ::close(fd_);
    }
    bool full() const { return listening_; }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1, filler_ = -1;
    std::uint16_t port_ = 0;
    bool listening_ = false;
};

// Captures SDL's log while alive.
class SDLLogCapture {
public:
    SDLLogCapture() {
        SDL_LogGetOutputFunction(&previous_, &previousData_);
        SDL_LogSetOutputFunction(&SDLLogCapture::output, this);
    }
    ~SDLLogCapture() { SDL_LogSetOutputFunction(previous_, previousData_); }
    bool contains(const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& line : lines_) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::size_t count(const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t n = 0;
        for (const auto& line : lines_) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }

private:
    static void output(void* self, int, SDL_LogPriority, const char* message) {
        auto* capture = static_cast<SDLLogCapture*>(self);
        std::lock_guard<std::mutex> lock(capture->mutex_);
        capture->lines_.emplace_back(message);
    }
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    SDL_LogOutputFunction previous_ = nullptr;
    void* previousData_ = nullptr;
};

} // namespace vestari::testing
