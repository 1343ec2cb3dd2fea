#include "ringhost/TCPSend.h"

#include <SDL_net.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "ringhost/LinkLog.h"
#include "ringhost/RunningFlag.h"
#include "ringhost/SocketDiagnostics.h"
#include "ringhost/TCPReceive.h"

namespace vestari {

namespace {

thread_local std::vector<std::uint8_t> t_sendBuffer;
thread_local const TCPSend* t_lastConnecting = nullptr;
thread_local unsigned long long t_attempts = 0;

// How often a connection attempt that has no answer yet, or a send the next hop does not
// take, looks at its stop request.
constexpr int kConnectPollMs = 10;
constexpr int kSendPollMs = 10;

// A blocking connect waits for the kernel's own time-out (about two minutes for a next hop
// whose listen queue is full), and a stop would wait with it: the socket connects without
// blocking and the wait for the answer is polled together with the stop request. Returns the
// connected socket (blocking again, as sends expect), or -1 with errno set; errno 0 when the
// attempt was stopped.
int connect_until_stopped(const IPaddress& ip, const std::function<bool()>& stop) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip.host; // both in network byte order
    to.sin_port = ip.port;
    int error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        error = errno;
        while (error == EINPROGRESS || error == EINTR) {
            if (stop && stop()) {
                ::close(fd);
                errno = 0;
                return -1;
            }
            pollfd waiting{fd, POLLOUT, 0};
            if (::poll(&waiting, 1, kConnectPollMs) > 0) {
                socklen_t length = sizeof error;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                    error = errno;
                }
            }
        }
    }
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // As SDL_net sets it on every socket it opens: a frame's segment must not wait for more.
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    return fd;
}

} // namespace

TCPSend::TCPSend(std::string address, std::uint16_t port) : address_(std::move(address)), port_(port) {
    SDLNet_Init(); // resolving goes through SDL_net
}

TCPSend::~TCPSend() {
    static const bool diagnostics = socket_diagnostics_requested();
    const int fd = socket_.exchange(-1);
    if (diagnostics) {
        InfoLog("VESTARI_MODEL3_NETBOARD_SOCKET phase=send-close reason=destructor connected=%d", fd >= 0 ? 1 : 0);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    if (t_lastConnecting == this) {
        t_lastConnecting = nullptr;
    }
    SDLNet_Quit();
}

bool TCPSend::Connect(const std::function<bool()>& stop) {
    static const bool diagnostics = socket_diagnostics_requested();
    if (t_lastConnecting != this) {
        t_lastConnecting = this;
        t_attempts = 0;
    }
    ++t_attempts;
    const bool first = t_attempts == 1;

    IPaddress ip{};
    int resolved = SDLNet_ResolveHost(&ip, address_.c_str(), port_);
    if (diagnostics && first) {
        if (resolved == 0) {
            InfoLog("VESTARI_MODEL3_NETBOARD_SOCKET phase=send-resolve address=%s port=%d attempt=%llu result=%d "
                    "errno=%d error=%s",
                    address_.c_str(), port_, 1ULL, 0, 0, "");
        } else {
            InfoLog("VESTARI_MODEL3_NETBOARD_SOCKET phase=send-resolve address=%s port=%d attempt=%llu result=%d "
                    "errno=%d error=%s",
                    address_.c_str(), port_, 1ULL, resolved, errno, SDLNet_GetError());
        }
    }
    if (resolved == 0 && !Connected()) {
        const int fd = connect_until_stopped(ip, stop);
        if (fd >= 0) {
            socket_.store(fd, std::memory_order_release);
            if (diagnostics) {
                InfoLog("VESTARI_MODEL3_NETBOARD_SOCKET phase=send-connect address=%s port=%d attempt=%llu result=1 "
                        "errno=0 error=",
                        address_.c_str(), port_, t_attempts);
            }
        } else if (diagnostics && first) {
            ErrorLog("VESTARI_MODEL3_NETBOARD_SOCKET phase=send-connect address=%s port=%d attempt=%llu result=0 "
                     "errno=%d error=%s",
                     address_.c_str(), port_, 1ULL, errno, "Couldn't connect to remote host");
        }
    }
    return Connected();
}

bool TCPSend::Send(const void* data, int length) {
    const int fd = socket_.load(std::memory_order_acquire);
    if (fd < 0) {
        return false;
    }
    if (data == nullptr && length > 0) {
        // Announcing bytes that never follow would put the peer's stream out of step.
        return false;
    }
    // A negative length announces its bit pattern (the receiver refuses it) and carries no payload.
    const std::uint32_t word = static_cast<std::uint32_t>(length);
    t_sendBuffer.resize(4);
    t_sendBuffer[0] = static_cast<std::uint8_t>(word & 0xFF);
    t_sendBuffer[1] = static_cast<std::uint8_t>((word >> 8) & 0xFF);
    t_sendBuffer[2] = static_cast<std::uint8_t>((word >> 16) & 0xFF);
    t_sendBuffer[3] = static_cast<std::uint8_t>((word >> 24) & 0xFF);
    if (data != nullptr && length >= 1) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        t_sendBuffer.insert(t_sendBuffer.end(), bytes, bytes + length);
    }
    // The whole frame goes, or the send fails: a next hop that went away fails it instead of
    // raising SIGPIPE, and one that stopped reading (its queue and ours full) is given up after
    // the link's bound, or sooner on a stop request, as a silent previous hop is.
    const std::uint8_t* at = t_sendBuffer.data();
    std::size_t left = t_sendBuffer.size();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLinkWaitMs);
    const auto& running = ringhost_running();
    auto fail = [&] {
        int expected = fd;
        if (socket_.compare_exchange_strong(expected, -1)) {
            ::close(fd);
        }
        return false;
    };
    while (left > 0) {
        const ssize_t sent = ::send(fd, at, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            at += sent;
            left -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            return fail();
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || !running.load(std::memory_order_acquire)) {
            return fail();
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        pollfd writable{fd, POLLOUT, 0};
        ::poll(&writable, 1, static_cast<int>(wait < kSendPollMs ? wait : kSendPollMs));
    }
    return true;
}

} // namespace vestari
