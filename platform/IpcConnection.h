#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Error.h"
#include "platform/Process.h"

namespace vestari {

class IpcError : public Error {
public:
    using Error::Error;
};

// One owned descriptor: closed when released.
class IpcDescriptor {
public:
    IpcDescriptor() = default;
    explicit IpcDescriptor(int fd) : fd_(fd) {}
    ~IpcDescriptor() { reset(); }
    IpcDescriptor(IpcDescriptor&& other) noexcept : fd_(other.release()) {}
    IpcDescriptor& operator=(IpcDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    IpcDescriptor(const IpcDescriptor&) = delete;
    IpcDescriptor& operator=(const IpcDescriptor&) = delete;

    // A close-on-exec duplicate; throws IpcError.
    static IpcDescriptor duplicate(int fd);
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();

private:
    int fd_ = -1;
};

struct IpcMessage {
    std::uint32_t kind = 0;
    std::uint64_t requestID = 0;
    Bytes payload;
    std::vector<IpcDescriptor> descriptors;
};

// What a side accepts: a payload cap and, per kind, how many descriptors a message may carry. A message
// outside these rules ends the connection; its descriptors are closed.
struct IpcRules {
    std::size_t maxPayloadBytes = 64 * 1024;
    // Accepted kinds and their descriptor counts (inclusive range).
    struct Kind {
        std::uint32_t kind;
        std::size_t minDescriptors;
        std::size_t maxDescriptors;
    };
    std::vector<Kind> kinds;

    bool accepts(std::uint32_t kind, std::size_t descriptorCount) const;
};

// How a connection's reading ended.
enum class IpcEnd {
    peerClosed,     // the other side went away (or its socket broke)
    invalidMessage, // the other side sent something outside the rules
    invalidated,    // we closed it
};

// A connection over one end of a Unix-domain socket pair: one message per packet (a 24-byte header of
// kind, payload length, request id and descriptor count, then the payload) with its descriptors passed as
// SCM_RIGHTS. No name in the file system: only the process given the other end can speak on it.
class IpcConnection {
public:
    static constexpr std::size_t headerBytes = 24;
    static constexpr std::size_t maxDescriptorsPerMessage = 253; // the kernel's SCM_MAX_FD

    // Takes over a connected socket.
    explicit IpcConnection(IpcDescriptor socket);
    ~IpcConnection(); // invalidates and joins the reader
    IpcConnection(const IpcConnection&) = delete;
    IpcConnection& operator=(const IpcConnection&) = delete;

    // A connected pair (SOCK_SEQPACKET, close-on-exec).
    static std::pair<IpcDescriptor, IpcDescriptor> socketPair();

    struct Launched {
        std::unique_ptr<IpcConnection> connection;
        std::unique_ptr<ChildProcess> process;
    };
    // Starts a program with the other end of a new pair as descriptor `childDescriptor`, named to it by
    // "--connection-descriptor N" after the given arguments. Throws ProcessError or IpcError.
    static Launched launch(ProcessOptions options, int childDescriptor = 3);

    // Sends one message; safe from any thread. Throws IpcError when the socket is closed or broken, the
    // payload exceeds the peer's cap or there are more than 253 descriptors.
    void send(std::uint32_t kind, std::uint64_t requestID, const Bytes& payload, std::span<const int> descriptors = {});
    // Blocking read of one message, checked against the rules; none when the connection ended (the reason in
    // *end).
    std::optional<IpcMessage> receive(const IpcRules& rules, IpcEnd* end = nullptr);

    // A reader thread delivers each message, then the end exactly once.
    void startReading(IpcRules rules, std::function<void(IpcMessage)> onMessage, std::function<void(IpcEnd)> onEnd);
    // Closes the socket and joins the reader (unless called from it). Safe to call twice.
    void invalidate();
    bool isOpen() const { return !invalidated_.load(); }

private:
    IpcDescriptor socket_;
    std::mutex sendMutex_;
    std::atomic<bool> invalidated_{false};
    std::thread reader_;
};

} // namespace vestari
