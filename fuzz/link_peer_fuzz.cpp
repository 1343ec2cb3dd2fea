// ringhost's link as any client may speak to it: raw bytes over TCP into real TCPReceive listeners, length
// words and all. The first byte says where the rest goes:
// - below 32: a new connection's whole stream, then the end of it. Only the exact hello as its first link
//   frame admits it, and the rest is read as link frames; anything else is refused.
// - otherwise: the stream of a previous hop already admitted.
// Frames announcing at most 65536 bytes come out whole and exact; a longer announcement drops the peer; a
// frame cut short is never handed out. A new connection costs the listener's poll interval, so admitted hops
// wait in a pool and those a stream dropped connect again in the background.
#include <SDL.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "ringhost/CSimNetBoard.h"
#include "ringhost/TCPReceive.h"

using namespace vestari;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

const std::atomic<bool> kRunning{true};
constexpr int kWaitMs = 5000;

const Bytes& hello_frame() {
    static const Bytes bytes = [] {
        const Bytes hello = netboard_link_hello("fuzz-room", 1);
        Bytes out(4 + hello.size());
        for (int i = 0; i < 4; ++i) out[std::size_t(i)] = std::uint8_t((hello.size() >> (8 * i)) & 0xFF);
        std::copy(hello.begin(), hello.end(), out.begin() + 4);
        return out;
    }();
    return bytes;
}

// What a receiver must make of a stream, worked out on its own: the whole frames, then how the stream ends.
enum class Ending { clean, cut, refused };
struct Reading {
    std::vector<Bytes> frames;
    Ending ending = Ending::clean;
};

Reading read_as_frames(const std::uint8_t* at, std::size_t size) {
    Reading r;
    while (size > 0) {
        if (size < 4) {
            r.ending = Ending::cut;
            return r;
        }
        const std::uint32_t length = std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 |
                                     std::uint32_t(at[3]) << 24;
        if (length > kLinkFrameMaxPayload) {
            r.ending = Ending::refused;
            return r;
        }
        if (size - 4 < length) {
            r.ending = Ending::cut;
            return r;
        }
        r.frames.emplace_back(at + 4, at + 4 + length);
        at += 4 + length;
        size -= 4 + length;
    }
    return r;
}

std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        __builtin_trap();
    ::close(fd);
    return ntohs(a.sin_port);
}

int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) __builtin_trap();
    return fd;
}

void send_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) __builtin_trap();
        data += n;
        size -= std::size_t(n);
    }
}

template <class Condition>
void wait_for(Condition condition) {
    const auto end = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!condition()) {
        if (Clock::now() > end) __builtin_trap();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// One listening receiver and our end of a connection to it.
struct Hop {
    std::unique_ptr<TCPReceive> receiver;
    int fd = -1;

    Hop() : receiver(std::make_unique<TCPReceive>(free_port())) {
        if (!receiver->Listening()) __builtin_trap();
        receiver->ExpectPeer(std::string("127.0.0.1"), netboard_link_hello("fuzz-room", 1));
    }
    void hangUp() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // Connects with the hello; the listening thread admits it meanwhile.
    void reconnect() {
        hangUp();
        fd = connect_to(receiver->port());
        send_all(fd, hello_frame().data(), hello_frame().size());
    }
};

// Takes what `expected` says the receiver hands out, then checks how the stream ends: a stream that was
// cut or refused, or whose sender has finished, ends with the peer dropped.
void check_reading(Hop& hop, const Reading& expected, bool finished) {
    Bytes frame;
    for (const Bytes& want : expected.frames) {
        if (vestari_tcp_receive_frame_within(hop.receiver.get(), &frame, kWaitMs, kRunning) != kReceiveFrame) __builtin_trap();
        if (frame != want) __builtin_trap();
    }
    if (expected.ending == Ending::clean && !finished) {
        if (vestari_tcp_receive_try_frame(hop.receiver.get(), &frame) != kReceiveNothingYet) __builtin_trap();
        return;
    }
    if (expected.ending == Ending::cut &&
        vestari_tcp_receive_try_frame(hop.receiver.get(), &frame) == kReceiveFrame)
        __builtin_trap();
    hop.hangUp();
    if (vestari_tcp_receive_frame_within(hop.receiver.get(), &frame, kWaitMs, kRunning) != kReceiveGone) __builtin_trap();
    if (hop.receiver->Connected() || !frame.empty()) __builtin_trap();
}

constexpr std::size_t kPool = 8;

struct Link {
    std::array<Hop, kPool> pool;
    std::size_t next = 0;
    Hop greeter; // hears the new connections; none stays on it

    Link() {
        for (auto& hop : pool) hop.reconnect();
    }
};

Link& link() {
    static Link* made = [] {
        SDL_LogSetOutputFunction([](void*, int, SDL_LogPriority, const char*) {}, nullptr);
        return new Link;
    }();
    return *made;
}

void admitted_stream(const std::uint8_t* data, std::size_t size) {
    Link& l = link();
    Hop& hop = l.pool[l.next];
    l.next = (l.next + 1) % kPool;
    wait_for([&] { return hop.receiver->Connected(); });
    send_all(hop.fd, data, size);
    check_reading(hop, read_as_frames(data, size), false);
    if (hop.fd < 0) hop.reconnect();
}

void new_connection(const std::uint8_t* data, std::size_t size) {
    Hop& hop = link().greeter;
    hop.fd = connect_to(hop.receiver->port());
    send_all(hop.fd, data, size);
    ::shutdown(hop.fd, SHUT_WR);
    const Bytes& hello = hello_frame();
    if (size >= hello.size() && std::equal(hello.begin(), hello.end(), data)) {
        wait_for([&] { return hop.receiver->Connected(); });
        check_reading(hop, read_as_frames(data + hello.size(), size - hello.size()), true);
        return;
    }
    // Refused: the listener closes the connection and never takes it as the peer.
    wait_for([&] {
        pollfd p{hop.fd, POLLIN, 0};
        std::uint8_t byte;
        return ::poll(&p, 1, 10) > 0 && ::recv(hop.fd, &byte, 1, 0) <= 0;
    });
    if (hop.receiver->Connected()) __builtin_trap();
    hop.hangUp();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] < 32) {
        new_connection(data + 1, size - 1);
    } else {
        admitted_stream(data + 1, size - 1);
    }
    return 0;
}
