// The period of the pipelined two-machine link (two cabinets, each in its own process,
// exchanging one frame's comm-RAM segment each way per frame) against a bare pipelined
// TCP_NODELAY exchange of the same payload between two processes, in the same run: each end of
// it sends its segment and then takes the other's, back to back, as each cabinet does once a
// frame. Targets: p50 within 1.5x of the bare exchange, p95 within 2x.
//
// The period of a frame is the time from the end of one BeginFrame to the end of the next,
// each returning once the peer's segment of the frame before is in the game's half; of the
// bare exchange, from one segment taken to the next.
//
// Both sides run alike, so the ratio compares the link and not the conditions: the measuring
// end of both is this process on one CPU, the answering end of both (the exchange process and
// the peer cabinet) is one process on another CPU, and both run their frames back to back.
#include <SDL.h>
#include <sched.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ringhost/CSimNetBoard.h"
#include "ringhost/harness/StandInMachine.h"

using namespace vestari;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFrames = 10000;
constexpr int kWarmup = 500;
// The segment the board gives Harley when the game leaves its geometry unset (config1 0x0800).
constexpr std::uint16_t kSegment = 0x0800;

// Pins this process to `cpu` when the machine has it; the run says where it ran.
int pin_to(int cpu) {
    if (cpu >= static_cast<int>(std::thread::hardware_concurrency())) {
        return -1;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return ::sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}
constexpr int kMeasuringCPU = 0, kAnsweringCPU = 1;

double micros(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::micro>(to - from).count();
}

double percentile(std::vector<double> samples, double p) {
    std::sort(samples.begin(), samples.end());
    std::size_t k = static_cast<std::size_t>(p * static_cast<double>(samples.size()) + 0.999999);
    k = std::clamp<std::size_t>(k, 1, samples.size());
    return samples[k - 1];
}

ConfigTree cabinet_config(std::uint32_t role, std::uint16_t portIn, std::uint16_t portOut) {
    ConfigTree config;
    config.set("Network", true);
    config.set("SimulateNet", true);
    config.set("VestariNetNodeRole", 0u);
    config.set("VestariLinkRole", role);
    config.set("PortIn", static_cast<std::uint32_t>(portIn));
    config.set("PortOut", static_cast<std::uint32_t>(portOut));
    config.set("AddressOut", "127.0.0.1");
    return config;
}

// One pipelined frame with the stand-in game's work reduced to writing its segment; returns
// the period since the previous frame's segment was taken (0 before the first exchange).
struct Cabinet {
    ConfigTree config;
    StandInGame game;
    StandInMachine machine;
    Clock::time_point collectedAt{};
    bool collected = false;

    Cabinet(std::uint32_t role, std::uint16_t portIn, std::uint16_t portOut, std::uint8_t id)
        : config(cabinet_config(role, portIn, portOut)), game(make_game(id)),
          machine(config, {"scud", "", true}, game) {}

    static StandInGame make_game(std::uint8_t id) {
        StandInGame g;
        g.id = id;
        g.segmentSize = kSegment;
        return g;
    }

    bool ready() { return machine.board().state() == kNetBoardStateReady; }

    double frame() {
        CSimNetBoard& b = machine.board();
        if (!b.BeginFrame()) {
            machine.runFrame();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            return 0;
        }
        const auto now = Clock::now();
        const double period = collected ? micros(collectedAt, now) : 0;
        collectedAt = now;
        collected = true;
        b.NotifyMainBoardStart();
        b.WriteCommRAM8(static_cast<unsigned>(kNetHeaderBytes), game.id);
        b.NotifyMainBoardFinish();
        b.EndFrame();
        return period;
    }
};

int run_peer(std::uint16_t portIn, std::uint16_t portOut) {
    pin_to(kAnsweringCPU);
    Cabinet cabinet(2, portIn, portOut, 20);
    if (!cabinet.machine.load()) {
        return 65;
    }
    // Serve until cabinet A leaves (its empty frame or closed socket disconnects us).
    for (long frames = 0; frames < 100000000L; ++frames) {
        cabinet.frame();
        if (cabinet.machine.board().state() == kNetBoardStateDisconnected) {
            break;
        }
    }
    return 0;
}

// A socket bound to 127.0.0.1 on a port the kernel picks; `address` gets that port.
int bound_loopback_socket(sockaddr_in& address) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t n = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &n);
    return fd;
}

std::uint16_t free_port() {
    sockaddr_in a{};
    ::close(bound_loopback_socket(a));
    return ntohs(a.sin_port);
}

bool read_all(int fd, std::uint8_t* data, std::size_t size) {
    std::size_t have = 0;
    while (have < size) {
        const ssize_t n = ::recv(fd, data + have, size - have, 0);
        if (n <= 0) {
            return false;
        }
        have += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    return ::send(fd, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

// The bare reference: a blocking TCP_NODELAY exchange between two processes, pipelined as the
// link is: each end sends its segment, then takes the other's.
class BareExchange {
public:
    BareExchange() {
        sockaddr_in a{};
        int listener = bound_loopback_socket(a);
        ::listen(listener, 1);
        const int one = 1;
        peer_ = ::fork();
        if (peer_ == 0) {
            pin_to(kAnsweringCPU);
            int peer = ::accept(listener, nullptr, nullptr);
            ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::vector<std::uint8_t> own(kSegment, 0xA5), other(kSegment);
            while (write_all(peer, own.data(), own.size()) && read_all(peer, other.data(), other.size())) {
            }
            ::_exit(0);
        }
        ::close(listener);
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~BareExchange() {
        ::close(fd_);
        ::waitpid(peer_, nullptr, 0);
    }
    // The first exchange takes the segment that waited out the link's round and is not counted.
    bool round(int count, std::vector<double>* samples) {
        Clock::time_point last{};
        for (int i = 0; i <= count; ++i) {
            if (!write_all(fd_, out_.data(), out_.size()) || !read_all(fd_, in_.data(), in_.size())) {
                return false;
            }
            const auto now = Clock::now();
            if (i > 0 && samples != nullptr) {
                samples->push_back(micros(last, now));
            }
            last = now;
        }
        return true;
    }

private:
    int fd_ = -1;
    pid_t peer_ = -1;
    std::vector<std::uint8_t> out_ = std::vector<std::uint8_t>(kSegment, 0x5A);
    std::vector<std::uint8_t> in_ = std::vector<std::uint8_t>(kSegment);
};

// Rounds of the two alternate, so both see the same load on a shared machine.
constexpr int kRounds = 20;

bool measure(const char* self, std::vector<double>& bare, std::vector<double>& link) {
    const std::uint16_t a = free_port(), b = free_port();
    const std::string in = std::to_string(b), out = std::to_string(a);
    const pid_t peer = ::fork();
    if (peer == 0) {
        ::execl(self, self, "--peer", in.c_str(), out.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool complete = false;
    {
        BareExchange bareExchange;
        Cabinet cabinet(1, a, b, 10);
        if (cabinet.machine.load()) {
            const auto deadline = Clock::now() + std::chrono::seconds(30);
            while (Clock::now() < deadline && !(cabinet.ready() && cabinet.collected)) {
                cabinet.frame();
            }
            auto linkRound = [&](int count, std::vector<double>* samples) {
                cabinet.frame(); // collects the segment that waited out the bare round
                for (int i = 0; i < count && cabinet.ready(); ++i) {
                        const double period = cabinet.frame();
                    if (samples != nullptr) {
                        samples->push_back(period);
                    }
                }
                return cabinet.ready();
            };
            complete = bareExchange.round(kWarmup, nullptr) && linkRound(kWarmup, nullptr);
            for (int r = 0; r < kRounds && complete; ++r) {
                complete = bareExchange.round(kFrames / kRounds, &bare) && linkRound(kFrames / kRounds, &link);
            }
        }
    } // the board goes: the peer sees its socket close and ends
    ::waitpid(peer, nullptr, 0);
    return complete;
}

} // namespace

int main(int argc, char** argv) {
    SDL_LogSetOutputFunction([](void*, int, SDL_LogPriority, const char*) {}, nullptr);
    if (argc == 4 && std::strcmp(argv[1], "--peer") == 0) {
        return run_peer(static_cast<std::uint16_t>(std::atoi(argv[2])), static_cast<std::uint16_t>(std::atoi(argv[3])));
    }
    ::signal(SIGPIPE, SIG_IGN);
    const int measuringCPU = pin_to(kMeasuringCPU);
    std::vector<double> bare, link;
    if (!measure("/proc/self/exe", bare, link) || bare.size() != kFrames || link.size() != kFrames) {
        std::printf("ringhost_link_bench: incomplete run (bare %zu, link %zu of %d frames)\n", bare.size(), link.size(),
                    kFrames);
        return 1;
    }
    const double bare50 = percentile(bare, 0.5), bare95 = percentile(bare, 0.95);
    const double link50 = percentile(link, 0.5), link95 = percentile(link, 0.95);
    std::printf("segment %u bytes, %d frames after %d of warm-up, frames back to back on both sides\n",
                static_cast<unsigned>(kSegment), kFrames, kWarmup);
    if (measuringCPU >= 0) {
        std::printf("measuring ends on CPU %d, answering ends on CPU %d\n", kMeasuringCPU, kAnsweringCPU);
    } else {
        std::printf("one CPU: both ends share it\n");
    }
    std::printf("p50 link %.1f us, bare %.1f us: %.2fx of bare (target <= 1.50x) %s\n", link50, bare50,
                link50 / bare50, link50 <= 1.5 * bare50 ? "met" : "NOT met");
    std::printf("p95 link %.1f us, bare %.1f us: %.2fx of bare (target <= 2.00x) %s\n", link95, bare95,
                link95 / bare95, link95 <= 2.0 * bare95 ? "met" : "NOT met");
    return 0;
}
