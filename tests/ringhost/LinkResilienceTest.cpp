// How the link behaves when a peer misbehaves: silent, stray, missing or killed. Every
// machine runs in its own process of the stand-in harness over real sockets on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "ringhost/CSimNetBoard.h"
#include "ringhost/NonReadingPeer.h"
#include "ringhost/RinghostTestSupport.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

using Clock = std::chrono::steady_clock;
using Values = std::map<std::string, std::string>;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class LinkResilienceTest : public ::testing::Test {
protected:
    TempDir dir;

    std::unique_ptr<ChildProcess> machine(const std::string& name, std::vector<std::string> arguments) {
        arguments.push_back("--log=" + (dir / (name + ".log")).string());
        return std::make_unique<ChildProcess>(RINGHOST_HARNESS_EXECUTABLE, arguments,
                                              std::map<std::string, std::string>{},
                                              dir / name);
    }
    // Empty until the machine has opened its log.
    std::string log(const std::string& name) {
        const auto path = dir / (name + ".log");
        return std::filesystem::exists(path) ? read_text(path) : std::string();
    }
    static std::string port(std::uint16_t p) { return std::to_string(p); }
    // A previous hop that connects once the machine listens; its hello decides whether it is taken.
    static std::unique_ptr<RawPeer> connect_to(std::uint16_t p, const char* from = nullptr) {
        std::unique_ptr<RawPeer> peer;
        eventually([&] {
            peer = std::make_unique<RawPeer>(p, from);
            return peer->connected();
        });
        return peer;
    }
    static void send_frame(RawPeer& peer, const std::vector<std::uint8_t>& payload) {
        peer.sendLength(static_cast<std::uint32_t>(payload.size()));
        peer.send(payload);
    }
};

TEST_F(LinkResilienceTest, SilentPeerDoesNotHoldTheStopRequest) {
    const auto own = free_tcp_port(), next = free_tcp_port();
    const LoopbackListener nextHop(next); // completes the handshake, never reads or sends
    ASSERT_TRUE(nextHop.listening());
    const auto nvram = dir / "nvram";
    auto cabinet = machine("a", {"--game=scud", "--link-role=1", "--port-in=" + port(own), "--port-out=" + port(next),
                                 "--exchanges=100000", "--max-frames=100000000", "--nvram=" + nvram.string()});
    // The previous hop is taken (the right hello from the right address), then says nothing more.
    auto previous = connect_to(own);
    ASSERT_TRUE(previous->connected());
    send_frame(*previous, netboard_link_hello("", 2));
    ASSERT_TRUE(eventually([&] { return cabinet->out().find("Successfully connected.") != std::string::npos; }))
        << cabinet->err();
    // The master has sent its build check and now waits for it to come back around.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const auto stop = Clock::now();
    ASSERT_TRUE(cabinet->signal(SIGTERM));
    const int status = cabinet->wait(20);
    const double took = seconds_since(stop);
    ASSERT_EQ(status, 0) << "killed by the watchdog: a wait ignored the stop request\n" << cabinet->err();
    EXPECT_LE(took, kLinkWaitMs / 1000.0 + 1.0);
    const Values r = tagged_values(cabinet->out(), "RESULT");
    EXPECT_EQ(r.at("stopped"), "1");
    EXPECT_EQ(r.at("state"), "2") << "still in the handshake";
    EXPECT_NE(read_text(nvram).find("NVRAM frames="), std::string::npos) << "the exit path stores the NVRAM";
}

// A previous hop that is taken and then says nothing must neither hold the machine's frames
// nor be waited for without end: the frames keep their pace and the hop is given up.
TEST_F(LinkResilienceTest, HelloThenSilentPeerIsGivenUpWithoutHoldingTheFrames) {
    const auto own = free_tcp_port(), next = free_tcp_port();
    const LoopbackListener nextHop(next); // completes the handshake, never reads or sends
    ASSERT_TRUE(nextHop.listening());
    // 20 ms a frame: the 360 frames of the start-up hold, then 240 frames (4.8 s) of handshake,
    // longer than the link's bound.
    auto cabinet = machine("a", {"--game=scud", "--link-role=1", "--port-in=" + port(own), "--port-out=" + port(next),
                                 "--exchanges=100000", "--max-frames=600", "--frame-ms=20"});
    auto previous = connect_to(own);
    ASSERT_TRUE(previous->connected());
    send_frame(*previous, netboard_link_hello("", 2));
    ASSERT_EQ(cabinet->wait(20), 0) << "600 frames did not end: the handshake held them\n" << cabinet->err();
    const Values r = tagged_values(cabinet->out(), "RESULT");
    EXPECT_EQ(r.at("frames"), "600");
    EXPECT_EQ(r.at("connected"), "1");
    EXPECT_EQ(r.at("state"), "4") << "the silent hop is given up";
    EXPECT_EQ(r.at("disconnects"), "1");
    EXPECT_EQ(r.at("link_status"), "5");
    EXPECT_NE(cabinet->err().find("VESTARI_MODEL3_NETBOARD_EXCHANGE_ERROR phase=handshake status=-2"),
              std::string::npos)
        << cabinet->err();
    EXPECT_NE(cabinet->out().find("DETAIL NetBoard disconnected after 0 exchanges"), std::string::npos)
        << cabinet->out();
}

// A previous hop that is taken and then sends nothing but empty link frames: what the master
// drops before its build check must not hold its frames for as long as the hop sends, and a
// hop that only floods is given up like a silent one.
TEST_F(LinkResilienceTest, FloodingPeerIsGivenUpWithoutHoldingTheFrames) {
    const auto own = free_tcp_port(), next = free_tcp_port();
    const LoopbackListener nextHop(next); // completes the handshake, never reads or sends
    ASSERT_TRUE(nextHop.listening());
    // The start-up hold, the frames up to the handshake's start, then 300 frames of it.
    const int handshakeFrames = 300, framesBefore = kNetBoardStartupHold + 3;
    auto cabinet = machine("a", {"--game=scud", "--link-role=1", "--port-in=" + port(own), "--port-out=" + port(next),
                                 "--exchanges=100000", "--frame-ms=16",
                                 "--max-frames=" + std::to_string(framesBefore + handshakeFrames)});
    auto previous = connect_to(own);
    ASSERT_TRUE(previous->connected());
    send_frame(*previous, netboard_link_hello("", 2));
    std::atomic<bool> flooding{true};
    std::thread flood([&] { previous->floodEmptyFrames(flooding); });
    struct StopFlood {
        std::atomic<bool>& on;
        std::thread& thread;
        ~StopFlood() {
            on = false;
            thread.join();
        }
    } stopFlood{flooding, flood};

    ASSERT_TRUE(eventually([&] { return cabinet->err().find("VESTARI_MODEL3_NETBOARD_AUTO_STABLE") != std::string::npos; },
                           15000))
        << cabinet->err();
    const auto handshake = Clock::now();
    double gaveUp = -1;
    ASSERT_TRUE(eventually([&] {
        if (gaveUp < 0 && log("a").find("state=disconnected") != std::string::npos) gaveUp = seconds_since(handshake);
        return !cabinet->running();
    }, 5000)) << "the handshake held the frames for more than 10 s\n" << log("a");
    const double took = seconds_since(handshake);
    ASSERT_EQ(cabinet->wait(1), 0) << cabinet->err();
    EXPECT_LE(took, 10.0);
    EXPECT_GE(gaveUp, 0) << "the flooding hop was never given up";
    EXPECT_LE(gaveUp, kLinkWaitMs / 1000.0 + 1.0);
    const Values r = tagged_values(cabinet->out(), "RESULT");
    EXPECT_EQ(r.at("frames"), std::to_string(framesBefore + handshakeFrames));
    EXPECT_EQ(r.at("state"), "4");
    EXPECT_EQ(r.at("disconnects"), "1");
    EXPECT_NE(cabinet->err().find("VESTARI_MODEL3_NETBOARD_EXCHANGE_ERROR phase=handshake status=-2"),
              std::string::npos)
        << cabinet->err();
}

// The next hop never answers the connection attempt (its listen queue is full): a stop request
// ends the cabinet at once, through its exit path, not when the kernel gives the attempt up.
TEST_F(LinkResilienceTest, StopWhileTheNextHopNeverAnswersTheConnection) {
    FullBacklogListener nextHop;
    ASSERT_TRUE(nextHop.full());
    const auto own = free_tcp_port();
    const auto nvram = dir / "nvram";
    auto cabinet = machine("a", {"--game=scud", "--link-role=1", "--port-in=" + port(own),
                                 "--port-out=" + port(nextHop.port()), "--max-frames=100000000",
                                 "--nvram=" + nvram.string()});
    ASSERT_TRUE(eventually([&] { return cabinet->out().find("Connecting to 127.0.0.1:" + port(nextHop.port())) !=
                                        std::string::npos; }))
        << cabinet->err();
    ASSERT_TRUE(cabinet->signal(SIGTERM));
    ASSERT_EQ(cabinet->wait(3), 0) << "not ended within 3 s of the stop request\n" << cabinet->err();
    const Values r = tagged_values(cabinet->out(), "RESULT");
    EXPECT_EQ(r.at("stopped"), "1");
    EXPECT_EQ(r.at("connected"), "0");
    EXPECT_EQ(read_text(nvram), "NVRAM frames=" + r.at("frames") + "\n") << "the exit path stores the NVRAM whole";
}

// A next hop that completes the handshake and then never reads: once the send queue towards it is
// full, the cabinet's send waits at most the link's bound before the hop is reported lost, and a
// stop request still ends the cabinet plainly.
TEST_F(LinkResilienceTest, NextHopThatNeverReadsIsGivenUp) {
    const auto own = free_tcp_port(), next = free_tcp_port();
    // Large segments fill the queue in a few hundred frames.
    NonReadingPeer peer(next, own, 16384);
    ASSERT_TRUE(peer.listening());
    auto cabinet = machine("a", {"--game=scud", "--link-role=1", "--port-in=" + port(own), "--port-out=" + port(next),
                                 "--segment=16384", "--exchanges=2000000000", "--max-frames=2000000000"});
    QueueWatch queue(peer);
    ASSERT_TRUE(queue.until([&] { return peer.flooding() || !peer.failure().empty(); }, 60)) << log("a") << cabinet->err();
    ASSERT_EQ(peer.failure(), "") << cabinet->err();
    ASSERT_TRUE(queue.until([&] { return log("a").find("state=disconnected") != std::string::npos; }, 30))
        << "the cabinet still waits on its send\n" << log("a");
    EXPECT_LE(queue.sinceGrowth(), 3.5) << "queue of " << queue.largest() << " bytes";
    EXPECT_NE(cabinet->err().find("VESTARI_MODEL3_NETBOARD_EXCHANGE_ERROR phase=send-end status=-1"),
              std::string::npos)
        << cabinet->err();
    const auto stop = Clock::now();
    ASSERT_TRUE(cabinet->signal(SIGTERM));
    ASSERT_EQ(cabinet->wait(3), 0) << cabinet->err();
    EXPECT_LE(seconds_since(stop), 3.0);
    const Values r = tagged_values(cabinet->out(), "RESULT");
    EXPECT_EQ(r.at("state"), "4");
    EXPECT_EQ(r.at("disconnects"), "1");
    EXPECT_EQ(r.at("stopped"), "1");
}

// A next hop that reads every link frame and counts the build checks among them.
class CountingListener {
public:
    explicit CountingListener(std::uint16_t port) : listener_(port) {
        thread_ = std::thread([this] { run(); });
    }
    ~CountingListener() {
        stop_ = true;
        thread_.join();
    }
    bool listening() const { return listener_.listening(); }
    int buildChecks() const { return buildChecks_.load(); }
    int frames() const { return frames_.load(); }

private:
    void run() {
        int peer = -1;
        std::vector<std::uint8_t> bytes;
        std::uint8_t buffer[4096];
        while (!stop_) {
            pollfd p{peer >= 0 ? peer : listener_.fd(), POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            if (peer < 0) {
                peer = ::accept(listener_.fd(), nullptr, nullptr);
                continue;
            }
            const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            bytes.insert(bytes.end(), buffer, buffer + got);
            while (bytes.size() >= 4) {
                const std::size_t length = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::size_t(bytes[3]) << 24;
                if (bytes.size() < 4 + length) break;
                ++frames_;
                if (length == 8 && std::equal(bytes.begin() + 4, bytes.begin() + 12, kNetBoardBuildCheck)) ++buildChecks_;
                bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(4 + length));
            }
        }
        if (peer >= 0) ::close(peer);
    }
    LoopbackListener listener_;
    std::atomic<bool> stop_{false};
    std::atomic<int> buildChecks_{0}, frames_{0};
    std::thread thread_;
};

// The previous hop goes away during the handshake: the master waits for the build check it sent
// to come around instead of sending another every frame, which the next hop would take for the
// handshake's later steps.
TEST_F(LinkResilienceTest, BuildCheckGoesOncePerConnectionWhileThePreviousHopIsGone) {
    const auto own = free_tcp_port(), next = free_tcp_port();
    CountingListener nextHop(next);
    ASSERT_TRUE(nextHop.listening());
    auto cabinet = machine("a", {"--game=scud", "--link-role=1", "--port-in=" + port(own), "--port-out=" + port(next),
                                 "--exchanges=100000", "--max-frames=100000000", "--frame-ms=16"});
    auto previous = connect_to(own);
    ASSERT_TRUE(previous->connected());
    send_frame(*previous, netboard_link_hello("", 2));
    ASSERT_TRUE(eventually([&] { return cabinet->out().find("Successfully connected.") != std::string::npos; }))
        << cabinet->err();
    previous->close();
    // The handshake runs until the silence bound gives the previous hop up.
    ASSERT_TRUE(eventually([&] { return log("a").find("state=disconnected") != std::string::npos; }))
        << log("a") << cabinet->err();
    ASSERT_TRUE(cabinet->signal(SIGTERM));
    ASSERT_EQ(cabinet->wait(20), 0) << cabinet->err();
    EXPECT_EQ(nextHop.buildChecks(), 1) << nextHop.frames() << " frames, the hello among them";
}

// Candidates for the previous hop are heard side by side: strays that connect first and never
// speak cost the real hop nothing.
TEST_F(LinkResilienceTest, SilentStraysQueuedFirstDoNotDelayTheRing) {
    const auto a = free_tcp_port(), b = free_tcp_port();
    const std::vector<std::string> common = {"--game=scud", "--exchanges=300", "--max-frames=12000"};
    auto cabinetA = machine("a", {"--link-role=1", "--port-in=" + port(a), "--port-out=" + port(b), common[0],
                                  common[1], common[2]});
    std::vector<std::unique_ptr<RawPeer>> strays;
    for (int i = 0; i < 5; ++i) {
        strays.push_back(connect_to(a));
        ASSERT_TRUE(strays.back()->connected());
    }
    const auto started = Clock::now();
    auto cabinetB = machine("b", {"--link-role=2", "--port-in=" + port(b), "--port-out=" + port(a), common[0],
                                  common[1], common[2]});
    // One by one, each stray would hold the slot for the link's whole bound (15 s for five).
    const bool ready = eventually(
        [&] { return log("a").find("state=ready") != std::string::npos && log("b").find("state=ready") != std::string::npos; },
        2500);
    EXPECT_TRUE(ready) << "not ready after " << seconds_since(started) << " s\n" << cabinetA->err();
    ASSERT_EQ(cabinetA->wait(30), 0) << cabinetA->err();
    ASSERT_EQ(cabinetB->wait(30), 0) << cabinetB->err();
    EXPECT_EQ(tagged_values(cabinetA->out(), "RESULT").at("state"), "3");
    EXPECT_EQ(tagged_values(cabinetA->out(), "RESULT").at("exchanges"), "300");
    const std::string refused = "phase=receive-refuse port=" + port(a) + " reason=hello";
    const std::string err = cabinetA->err();
    std::size_t refusals = 0;
    for (auto at = err.find(refused); at != std::string::npos; at = err.find(refused, at + 1)) ++refusals;
    EXPECT_EQ(refusals, 5u) << err;
}

TEST_F(LinkResilienceTest, StrayClientDoesNotTakeThePeerSlot) {
    struct Stray {
        const char* from;
        std::vector<std::uint8_t> first; // empty: never sends
    };
    const std::string wrong = "VESTARI_LINK_HELLO room=other member=2";
    for (const auto& stray : {Stray{"127.0.0.2", netboard_link_hello("", 2)}, Stray{"127.0.0.1", {}},
                              Stray{"127.0.0.1", {wrong.begin(), wrong.end()}}}) {
        SCOPED_TRACE(std::string(stray.from) + " sends " + std::to_string(stray.first.size()) + " bytes");
        const auto a = free_tcp_port(), b = free_tcp_port();
        const std::vector<std::string> common = {"--game=scud", "--exchanges=300", "--max-frames=12000"};
        auto args = [&](std::vector<std::string> own) {
            own.insert(own.end(), common.begin(), common.end());
            return own;
        };
        auto cabinetA = machine("a", args({"--link-role=1", "--port-in=" + port(a), "--port-out=" + port(b)}));
        // The stray reaches cabinet A before cabinet B exists, so it is first in line.
        auto strayPeer = connect_to(a, stray.from);
        ASSERT_TRUE(strayPeer->connected());
        if (!stray.first.empty()) {
            send_frame(*strayPeer, stray.first);
        }
        auto cabinetB = machine("b", args({"--link-role=2", "--port-in=" + port(b), "--port-out=" + port(a)}));
        ASSERT_EQ(cabinetA->wait(30), 0) << cabinetA->err();
        ASSERT_EQ(cabinetB->wait(30), 0) << cabinetB->err();
        const Values ra = tagged_values(cabinetA->out(), "RESULT");
        const Values rb = tagged_values(cabinetB->out(), "RESULT");
        EXPECT_EQ(ra.at("state"), "3") << cabinetA->err();
        EXPECT_EQ(rb.at("state"), "3") << cabinetB->err();
        EXPECT_EQ(ra.at("exchanges"), "300");
        EXPECT_EQ(ra.at("status1"), "0x2041");
        EXPECT_EQ(rb.at("status1"), "0x2042");
        EXPECT_EQ(ra.at("pattern_errors"), "0");
        EXPECT_NE(cabinetA->err().find("VESTARI_MODEL3_NETBOARD_SOCKET phase=receive-refuse port=" + port(a) +
                                       " reason=" + (std::string(stray.from) == "127.0.0.2" ? "address" : "hello")),
                  std::string::npos);
    }
}

TEST_F(LinkResilienceTest, ConnectAttemptsArePaced) {
    const auto own = free_tcp_port(), nobody = free_tcp_port();
    auto cabinet = machine("a", {"--game=scud", "--link-role=1", "--port-in=" + port(own), "--port-out=" + port(nobody),
                                 "--max-frames=100000000"});
    const std::string connecting = "Connecting to 127.0.0.1:" + port(nobody);
    ASSERT_TRUE(eventually([&] { return cabinet->out().find(connecting) != std::string::npos; }))
        << cabinet->err();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(cabinet->signal(SIGTERM));
    ASSERT_EQ(cabinet->wait(20), 0) << cabinet->err();
    const double took = seconds_since(start);
    const Values r = tagged_values(cabinet->out(), "RESULT");
    const double attempts = std::stod(r.at("connect_attempts"));
    EXPECT_GE(attempts, 5) << "it keeps trying";
    EXPECT_LE(attempts / took, 100.0) << attempts << " attempts in " << took << " s";
    EXPECT_EQ(r.at("connected"), "0");
}

// One member of a link goes away: killed (its sockets close at once) or frozen (they stay
// open and only a bounded wait notices). Every other member must reach disconnected in time:
// on the ring through its synchronous exchange, on the two-cabinet link through the wait for
// the prefetched segment.
TEST_F(LinkResilienceTest, MemberLossDisconnectsTheOthersInTime) {
    struct Row {
        const char* name;
        int members;
        int how;
    };
    for (const auto& row : {Row{"ring-killed", 3, SIGKILL}, Row{"ring-frozen", 3, SIGSTOP},
                            Row{"cabinets-frozen", 2, SIGSTOP}}) {
        SCOPED_TRACE(row.name);
        std::vector<std::uint16_t> ports;
        for (int i = 0; i < row.members; ++i) {
            ports.push_back(free_tcp_port());
        }
        const std::vector<std::string> run = {"--exchanges=2000000000", "--max-frames=2000000000",
                                              "--exit-on-disconnect"};
        std::vector<std::string> names;
        std::vector<std::unique_ptr<ChildProcess>> members;
        for (int i = 0; i < row.members; ++i) {
            std::vector<std::string> args = run;
            const auto in = ports[static_cast<std::size_t>(i)];
            const auto out = ports[static_cast<std::size_t>((i + 1) % row.members)];
            args.push_back("--port-in=" + port(in));
            args.push_back("--port-out=" + port(out));
            if (row.members == 2) {
                args.insert(args.end(), {"--game=scud", "--link-role=" + std::to_string(i + 1)});
            } else {
                args.insert(args.end(), {"--game=lemans24", "--ring", "--game-type=2", "--total=3", "--playable=3",
                                         "--segment=8", "--node-role=" + std::string(i == 0 ? "1" : "2"),
                                         "--ordinal=" + std::to_string(i)});
            }
            names.push_back(std::string(row.name) + "-" + std::to_string(i));
            members.push_back(machine(names.back(), args));
        }
        for (const auto& name : names) {
            ASSERT_TRUE(eventually([&] { return log(name).find("state=ready") != std::string::npos; }, 15000))
                << name << "\n" << log(name);
        }
        ASSERT_TRUE(members[1]->signal(row.how));
        const auto lost = Clock::now();
        std::vector<double> seen(names.size(), -1);
        seen[1] = 0;
        auto all_seen = [&] { return std::all_of(seen.begin(), seen.end(), [](double t) { return t >= 0; }); };
        while (seconds_since(lost) < 10 && !all_seen()) {
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (seen[i] < 0 && log(names[i]).find("state=disconnected") != std::string::npos) {
                    seen[i] = seconds_since(lost);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i == 1) {
                continue;
            }
            EXPECT_GE(seen[i], 0) << names[i] << " never disconnected";
            EXPECT_LE(seen[i], 3.5) << names[i];
            ASSERT_EQ(members[i]->wait(20), 0) << members[i]->err();
            EXPECT_EQ(tagged_values(members[i]->out(), "RESULT").at("disconnects"), "1");
        }
    }
}

} // namespace
