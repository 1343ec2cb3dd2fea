/*
 * Carries messages between two processes over a SOCK_SEQPACKET pair, where the kernel keeps packet
 * borders, so one sendmsg on one side is one recvmsg on the other. launch makes a pair and hands
 * one end to a child process; send packs header, payload and descriptors into one packet, and
 * receive takes it apart and refuses what the rules do not allow. startReading runs receive in a
 * loop on its own thread. send and invalidate share sendMutex_ and the invalidated_ flag; receive
 * reads the flag without the lock.
 */
#include "platform/IpcConnection.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vestari {

namespace {

// Header fields stay in host byte order, as both ends run on the same machine. memcpy also works
// where the address is not aligned for the type.
void putU32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
void putU64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }
std::uint32_t getU32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
std::uint64_t getU64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

[[noreturn]] void fail(const std::string& what, int error) {
    throw IpcError(what + ": " + std::strerror(error ? error : EIO));
}

} // namespace

void IpcDescriptor::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Sets close-on-exec in the same call as the copy, so a program started meanwhile by another
// thread cannot inherit it.
IpcDescriptor IpcDescriptor::duplicate(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) fail("dup", errno);
    return IpcDescriptor(copy);
}

// The first entry with this kind decides: a range of 1 to 2 takes one descriptor and refuses 0 or
// 3. An unlisted kind is refused whatever it carries.
bool IpcRules::accepts(std::uint32_t kind, std::size_t descriptorCount) const {
    for (const Kind& k : kinds)
        if (k.kind == kind) return descriptorCount >= k.minDescriptors && descriptorCount <= k.maxDescriptors;
    return false;
}

IpcConnection::IpcConnection(IpcDescriptor socket) : socket_(std::move(socket)) {}

IpcConnection::~IpcConnection() {
    invalidate();
    if (reader_.joinable()) {
        if (reader_.get_id() == std::this_thread::get_id()) reader_.detach();
        else reader_.join();
    }
}

std::pair<IpcDescriptor, IpcDescriptor> IpcConnection::socketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) fail("socketpair", errno);
    return {IpcDescriptor(fds[0]), IpcDescriptor(fds[1])};
}

IpcConnection::Launched IpcConnection::launch(ProcessOptions options, int childDescriptor) {
    auto [ours, theirs] = socketPair();
    // theirs has to stay open until spawn has run. Should spawn throw, both ends close as they go
    // out of scope.
    options.passDescriptors.emplace_back(theirs.get(), childDescriptor);
    options.arguments.push_back("--connection-descriptor");
    options.arguments.push_back(std::to_string(childDescriptor));
    Launched launched;
    launched.process = ChildProcess::spawn(options);
    theirs.reset(); // only the child holds the other end: its exit breaks the socket
    launched.connection = std::make_unique<IpcConnection>(std::move(ours));
    return launched;
}

void IpcConnection::send(std::uint32_t kind, std::uint64_t requestID, const Bytes& payload,
                         std::span<const int> descriptors) {
    if (descriptors.size() > maxDescriptorsPerMessage)
        throw IpcError("An IPC message carries at most 253 descriptors.");
    if (payload.size() > 0xffffffffu) throw IpcError("An IPC message payload is too large.");
    std::uint8_t header[headerBytes] = {};
    putU32(header, kind);
    putU32(header + 4, std::uint32_t(payload.size()));
    putU64(header + 8, requestID);
    putU32(header + 16, std::uint32_t(descriptors.size()));

    iovec parts[2] = {{header, headerBytes}, {const_cast<std::uint8_t*>(payload.data()), payload.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = payload.empty() ? 1 : 2;
    std::vector<std::uint8_t> control;
    if (!descriptors.empty()) {
        // CMSG_SPACE counts the padding after the data, CMSG_LEN does not: on 64-bit Linux three
        // descriptors (12 bytes) give 32 and 28.
        control.assign(CMSG_SPACE(descriptors.size() * sizeof(int)), 0);
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(descriptors.size() * sizeof(int));
        std::memcpy(CMSG_DATA(c), descriptors.data(), descriptors.size() * sizeof(int));
    }
    std::lock_guard lock(sendMutex_);
    // Tested under the lock that invalidate holds while it sets the flag, so no send starts after
    // the shutdown.
    if (invalidated_) throw IpcError("The IPC connection is closed.");
    for (;;) {
        // With MSG_NOSIGNAL a vanished peer gives EPIPE, and so an IpcError, where SIGPIPE would
        // by default end the process.
        const ssize_t sent = ::sendmsg(socket_.get(), &message, MSG_NOSIGNAL);
        if (sent >= 0) {
            if (std::size_t(sent) != headerBytes + payload.size()) throw IpcError("An IPC message was cut short.");
            return;
        }
        if (errno != EINTR) fail("sendmsg", errno);
    }
}

std::optional<IpcMessage> IpcConnection::receive(const IpcRules& rules, IpcEnd* end) {
    auto ended = [&](IpcEnd why) -> std::optional<IpcMessage> {
        // Our own shutdown also makes recvmsg return 0, so the flag is asked first; otherwise it
        // would be reported as peerClosed.
        if (end) *end = invalidated_ ? IpcEnd::invalidated : why;
        return std::nullopt;
    };
    // One byte more than the largest valid packet: a payload one byte over the cap still fits and
    // fails the length test, a longer one sets MSG_TRUNC.
    Bytes buffer(headerBytes + rules.maxPayloadBytes + 1);
    alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(maxDescriptorsPerMessage * sizeof(int))];
    iovec part{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(socket_.get(), &message, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);

    // Whatever arrives is ours to close, also when the message is refused.
    std::vector<IpcDescriptor> received;
    if (n >= 0) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            // cmsg_len includes the control header; without it, 8 bytes are two descriptors.
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                received.emplace_back(fd);
            }
        }
    }
    if (n < 0) return ended(IpcEnd::peerClosed);
    if (n == 0) return ended(IpcEnd::peerClosed);
    if (invalidated_) return ended(IpcEnd::invalidated);
    if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || std::size_t(n) < headerBytes)
        return ended(IpcEnd::invalidMessage);
    IpcMessage out;
    out.kind = getU32(buffer.data());
    const std::uint32_t length = getU32(buffer.data() + 4);
    out.requestID = getU64(buffer.data() + 8);
    const std::uint32_t count = getU32(buffer.data() + 16);
    // The length must account for the whole packet, and the count in the header must match the
    // descriptors that really arrived. The last header word is zero because send clears the header
    // first.
    if (getU32(buffer.data() + 20) != 0 || length > rules.maxPayloadBytes || std::size_t(n) != headerBytes + length ||
        count != received.size() || !rules.accepts(out.kind, count))
        return ended(IpcEnd::invalidMessage);
    out.payload.assign(buffer.begin() + headerBytes, buffer.begin() + n);
    out.descriptors = std::move(received);
    return out;
}

void IpcConnection::startReading(IpcRules rules, std::function<void(IpcMessage)> onMessage,
                                 std::function<void(IpcEnd)> onEnd) {
    if (reader_.joinable()) throw IpcError("The IPC connection is read already.");
    reader_ = std::thread([this, rules = std::move(rules), onMessage = std::move(onMessage),
                           onEnd = std::move(onEnd)] {
        IpcEnd end = IpcEnd::peerClosed;
        while (auto message = receive(rules, &end)) onMessage(std::move(*message));
        // A refused message leaves the stream unusable: nothing after it is read.
        ::shutdown(socket_.get(), SHUT_RDWR);
        onEnd(end);
    });
}

void IpcConnection::invalidate() {
    {
        std::lock_guard lock(sendMutex_);
        // Shutdown wakes a reader blocked in recvmsg but keeps the descriptor number taken, so the
        // reader cannot end up on an unrelated file that reuses it.
        if (!invalidated_.exchange(true)) ::shutdown(socket_.get(), SHUT_RDWR);
    }
    // Joined after the lock is released: a message handler on the reader thread may be waiting for
    // it in send.
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
}

} // namespace vestari
