#pragma once
// Cabinet B of a two-cabinet link, played by the test over raw sockets: it completes the
// handshake with cabinet A, then sends its segment as fast as A takes them and never reads what
// A sends, so A's send queue fills. It also watches that queue through /proc/net/tcp.
#include <sys/ioctl.h>

#include <fstream>
#include <sstream>

#include "ringhost/CSimNetBoard.h"
#include "ringhost/RinghostTestSupport.h"

namespace vestari::testing {

class NonReadingPeer {
public:
    // `listenPort` is A's port-out, `cabinetPort` A's port-in.
    NonReadingPeer(std::uint16_t listenPort, std::uint16_t cabinetPort, std::size_t segment)
        : listenPort_(listenPort), cabinetPort_(cabinetPort), segment_(segment), listener_(listenPort) {
        thread_ = std::thread([this] { run(); });
    }
    ~NonReadingPeer() {
        stop_ = true;
        thread_.join();
        for (int fd : {fromA_, toA_}) {
            if (fd >= 0) ::close(fd);
        }
    }
    bool listening() const { return listener_.listening(); }
    // True once the handshake is done and the segments flow.
    bool flooding() const { return flooding_.load(); }
    std::string failure() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return failure_;
    }
    // Bytes A has queued for us and we have not taken (its tx_queue), or -1 before A connected.
    long long queued() const {
        const std::uint16_t port = aPort_.load();
        if (port == 0) return -1;
        std::ifstream tcp("/proc/net/tcp");
        std::string line;
        std::getline(tcp, line);
        while (std::getline(tcp, line)) {
            std::istringstream words(line);
            std::string slot, local, remote, state, queues;
            words >> slot >> local >> remote >> state >> queues;
            auto port_of = [](const std::string& a) { return std::stoul(a.substr(a.find(':') + 1), nullptr, 16); };
            if (local.empty() || remote.empty() || port_of(local) != port || port_of(remote) != listenPort_) continue;
            return std::stoll(queues.substr(0, queues.find(':')), nullptr, 16);
        }
        return -1;
    }

private:
    void fail(const std::string& why) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failure_.empty()) failure_ = why;
    }
    // Waits up to a minute for `fd` to be ready for `events`; false on stop or time-out.
    bool wait(int fd, short events) {
        for (int i = 0; i < 6000 && !stop_; ++i) {
            pollfd p{fd, events, 0};
            if (::poll(&p, 1, 10) > 0) return true;
        }
        return false;
    }
    bool readAll(void* data, std::size_t n) {
        auto* at = static_cast<std::uint8_t*>(data);
        while (n > 0) {
            if (!wait(fromA_, POLLIN)) return false;
            const ssize_t got = ::recv(fromA_, at, n, 0);
            if (got <= 0) return false;
            at += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
    bool readFrame(std::vector<std::uint8_t>& frame) {
        std::uint8_t header[4];
        if (!readAll(header, 4)) return false;
        frame.resize(header[0] | header[1] << 8 | header[2] << 16 | std::uint32_t(header[3]) << 24);
        return frame.empty() || readAll(frame.data(), frame.size());
    }
    bool sendAll(const std::uint8_t* data, std::size_t n) {
        while (n > 0) {
            const ssize_t sent = ::send(toA_, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (!wait(toA_, POLLOUT)) return false;
                continue;
            }
            if (sent <= 0) return false;
            data += sent;
            n -= static_cast<std::size_t>(sent);
        }
        return true;
    }
    bool sendFrame(const std::vector<std::uint8_t>& payload) {
        std::vector<std::uint8_t> frame = {std::uint8_t(payload.size()), std::uint8_t(payload.size() >> 8),
                                           std::uint8_t(payload.size() >> 16), std::uint8_t(payload.size() >> 24)};
        frame.insert(frame.end(), payload.begin(), payload.end());
        return sendAll(frame.data(), frame.size());
    }

    void run() {
        if (!listener_.listening() || !wait(listener_.fd(), POLLIN))
            return fail("cabinet A never connected to its next hop");
        fromA_ = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        ::getpeername(fromA_, reinterpret_cast<sockaddr*>(&peer), &length);
        aPort_ = ntohs(peer.sin_port);
        // A listens once its game is loaded, which may come after it connected.
        for (int i = 0; i < 6000 && !stop_ && toA_ < 0; ++i) {
            toA_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(cabinetPort_);
            if (::connect(toA_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(toA_);
                toA_ = -1;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (toA_ < 0 || !sendFrame(netboard_link_hello("", 2))) return fail("could not reach cabinet A");
        // A's hello, then the Type-1 handshake as the slave: both passes of the build check, the
        // index and the count, each answered.
        const std::vector<std::uint8_t> check(kNetBoardBuildCheck, kNetBoardBuildCheck + 8);
        const std::vector<std::vector<std::uint8_t>> answers = {check, check, {1}, {1}};
        std::vector<std::uint8_t> frame;
        if (!readFrame(frame)) return fail("no hello from cabinet A");
        for (const auto& answer : answers) {
            if (!readFrame(frame) || !sendFrame(answer)) return fail("the handshake broke off");
        }
        flooding_ = true;
        const std::vector<std::uint8_t> segment(segment_, 0xB2);
        while (!stop_ && sendFrame(segment)) {
        }
    }

    std::uint16_t listenPort_, cabinetPort_;
    std::size_t segment_;
    LoopbackListener listener_;
    int fromA_ = -1, toA_ = -1;
    std::atomic<std::uint16_t> aPort_{0};
    std::atomic<bool> stop_{false}, flooding_{false};
    mutable std::mutex mutex_;
    std::string failure_;
    std::thread thread_;
};

// Watches A's queue towards the peer: when it last grew (the queue filling), until `done` holds.
class QueueWatch {
public:
    explicit QueueWatch(const NonReadingPeer& peer) : peer_(peer) {}
    // Polls until `done` or `seconds` pass; true when `done` held.
    template <typename Done>
    bool until(Done done, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            look();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        look();
        return done();
    }
    // Seconds since the queue last grew.
    double sinceGrowth() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - lastGrowth_).count();
    }
    long long largest() const { return largest_; }

private:
    void look() {
        const long long q = peer_.queued();
        if (q > largest_) {
            largest_ = q;
            lastGrowth_ = std::chrono::steady_clock::now();
        }
    }
    const NonReadingPeer& peer_;
    long long largest_ = -1;
    std::chrono::steady_clock::time_point lastGrowth_ = std::chrono::steady_clock::now();
};

} // namespace vestari::testing
