// Several real ringhost processes linked over 127.0.0.1 with the stand-in machine: two
// cabinets, and a ring of master, relay and slave.
#include <fstream>

#include "ringhost/CBlockFile.h"
#include "ringhost/NetBoardTelemetry.h"
#include "ringhost/NonReadingPeer.h"
#include "ringhost/process/ProcessSupport.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// The stand-in machine's segment: tag 0xA0 + role, then its pattern.
std::string pattern_hash(unsigned role) {
    // As long as the segment=32 that the ready line reports; the hash covers the whole segment.
    std::vector<std::uint8_t> bytes(32);
    const auto id = static_cast<std::uint8_t>(0xA0 + role);
    for (std::size_t j = 0; j < bytes.size(); ++j) {
        // Byte 0 is the bare tag and the rest follow from it, so two roles give different hashes.
        // For role 2 the tag is 0xA2 = 162, and byte 1 is (5994 + 11 + 1) & 0xFF = 0x76.
        bytes[j] = j == 0 ? id : static_cast<std::uint8_t>((id * 37u + j * 11u + 1u) & 0xFFu);
    }
    char text[16];
    std::snprintf(text, sizeof text, "%08x", netboard_segment_hash(bytes.data(), bytes.size()));
    return text;
}

// Starts named cabinets in one temporary folder. The name decides where a cabinet's mapping, log
// and user data go, so it must be unique within a test.
class RinghostLinkTest : public ::testing::Test {
protected:
    TempDir dir;

    std::unique_ptr<ChildProcess> cabinet(const std::string& name, const std::string& game, unsigned role,
                                          std::uint16_t in, std::uint16_t out,
                                          std::map<std::string, std::string> extra = {}) {
        auto environment = standin_environment(dir / (name + ".mmap"));
        // Applied after the defaults, so a test can replace one of them as well as add variables
        // of its own.
        for (auto& [k, v] : extra) environment[k] = v;
        const std::vector<std::string> arguments = {kStandInFixtures + "/" + game + ".zip", kStandInFixtures + "/Games.xml",
                                                    (dir / name).string(), std::to_string(role), std::to_string(in),
                                                    std::to_string(out), "127.0.0.1", log_path(name).string()};
        // The list of ringhost variables goes along so that settings of the surrounding shell do
        // not leak into the child.
        return std::make_unique<ChildProcess>(RINGHOST_EXECUTABLE, arguments, environment, dir / name, kRinghostVariables);
    }
    std::filesystem::path log_path(const std::string& name) { return dir / (name + ".log"); }
    std::string log(const std::string& name) {
        // The polls start before the child has opened its log, so a file not there yet reads as
        // empty rather than as an error.
        return std::filesystem::exists(log_path(name)) ? read_text(log_path(name)) : std::string();
    }
    bool logged(const std::string& name, const std::string& text) { return log(name).find(text) != std::string::npos; }
};

TEST_F(RinghostLinkTest, TwoCabinetsReachReadyAndSeeEachOther) {
    const auto a = free_tcp_port(), b = free_tcp_port();
    // The ports are crossed: A listens on a and sends to b, B the other way round, which makes a
    // ring of two.
    auto cabinetA = cabinet("a", "daytona2", 1, a, b);
    auto cabinetB = cabinet("b", "daytona2", 2, b, a);
    ASSERT_TRUE(within_seconds(90, [&] { return logged("a", "state=ready") && logged("b", "state=ready"); }))
        << log("a") << log("b") << cabinetA->err();
    // The two lines differ just in the last digit of status1, which follows the role: 0x2041 for
    // role 1, 0x2042 for role 2.
    EXPECT_TRUE(logged("a", "state=ready native_state=3 connected=1 machines=2 segment=32 status0=0x0000 status1=0x2041"));
    EXPECT_TRUE(logged("b", "state=ready native_state=3 connected=1 machines=2 segment=32 status0=0x0000 status1=0x2042"));

    // The segment sample (taken at exchange 600) holds the other cabinet's pattern.
    ASSERT_TRUE(within_seconds(180, [&] { return logged("a", "NETBOARD_SEGMENTS") && logged("b", "NETBOARD_SEGMENTS"); }))
        << log("a");
    for (const auto& [name, other] : {std::pair<std::string, unsigned>{"a", 2}, {"b", 1}}) {
        // One copy of the log serves both searches, because the cabinets are still running and the
        // file keeps growing.
        const std::string text = log(name);
        const auto line = text.substr(text.rfind("VESTARI_MODEL3_NETBOARD_SEGMENTS"));
        // The search stops at the line's end, so a hash printed further down cannot satisfy it.
        // Cabinet a has to show the pattern of role 2, and b that of role 1.
        EXPECT_NE(line.substr(0, line.find('\n')).find(pattern_hash(other)), std::string::npos) << name << ": " << line;
        const auto metrics = text.rfind("VESTARI_MODEL3_NETBOARD_METRICS exchanges=");
        // 42 is the length of the marker searched for above, so the number starts right there;
        // stoull stops at the first character that is not a digit.
        EXPECT_GE(std::stoull(text.substr(metrics + 42)), 600u);
    }

    // Cabinet A dies without a word: B sees the link go.
    ASSERT_TRUE(cabinetA->signal(SIGKILL));
    cabinetA->wait();
    EXPECT_TRUE(within_seconds(60, [&] { return logged("b", "state=disconnected"); })) << log("b");
    ASSERT_TRUE(cabinetB->signal(SIGTERM));
    EXPECT_EQ(cabinetB->wait(), 0) << cabinetB->err();
    EXPECT_TRUE(logged("b", "[Info] VESTARI_MODEL3_EXACT_HOST_STOP frames="));
    EXPECT_TRUE(std::filesystem::exists(dir / "b" / "NVRAM" / "daytona2.nv"));
}

TEST_F(RinghostLinkTest, RingOfMasterRelayAndSlave) {
    const auto m = free_tcp_port(), r = free_tcp_port(), s = free_tcp_port();
    // The role argument of the command line is 0 for the three members; what sets them apart comes
    // from these variables. The ports appear in both places and are given the same values. Two of
    // three members are playable, the relay being the third.
    auto ring = [&](unsigned role, unsigned kind, unsigned ordinal, std::uint16_t in, std::uint16_t out) {
        return std::map<std::string, std::string>{
            {"VESTARI_MODEL3_RING_MODE", "1"},
            {"VESTARI_MODEL3_RING_ROOM_INTERNAL", "1"},
            {"VESTARI_MODEL3_RING_PROTOCOL_VERSION", "1"},
            {"VESTARI_MODEL3_RING_GAME_TYPE", "2"},
            {"VESTARI_MODEL3_RING_NODE_ROLE", std::to_string(role)},
            {"VESTARI_MODEL3_RING_MEMBER_KIND", std::to_string(kind)},
            {"VESTARI_MODEL3_RING_ORDINAL", std::to_string(ordinal)},
            {"VESTARI_MODEL3_RING_TOTAL_MEMBERS", "3"},
            {"VESTARI_MODEL3_RING_PLAYABLE_MEMBERS", "2"},
            {"VESTARI_MODEL3_RING_PORT_IN", std::to_string(in)},
            {"VESTARI_MODEL3_RING_PORT_OUT", std::to_string(out)},
            {"VESTARI_MODEL3_RING_ADDRESS_OUT", "127.0.0.1"},
            {"VESTARI_MODEL3_RING_ROOM_ID", "room-1"},
            {"VESTARI_MODEL3_RING_MEMBER_ID", "member-" + std::to_string(ordinal)},
            {"VESTARI_MODEL3_RING_ROM_SHA256", std::string(64, 'a')},
            {"VESTARI_MODEL3_RING_RUNTIME_GUID", "12345678-9abc-def0-1234-56789abcdef0"}};
    };
    // The ring runs m to r to s and back to m: a member's port out is the next one's port in.
    auto master = cabinet("m", "lemans24", 0, m, r, ring(1, 0, 0, m, r));
    auto relay = cabinet("r", "lemans24", 0, r, s, ring(3, 1, 1, r, s));
    auto slave = cabinet("s", "lemans24", 0, s, m, ring(2, 0, 2, s, m));
    ASSERT_TRUE(within_seconds(120, [&] { return logged("m", "state=ready") && logged("r", "state=ready") && logged("s", "state=ready"); }))
        << log("m") << log("r") << log("s");
    EXPECT_TRUE(logged("r", "[Info] VESTARI_MODEL3_RING_RELAY_HEADLESS local_player_input=disabled"));
    EXPECT_FALSE(logged("m", "RELAY_HEADLESS"));

    // The relay never forwards its mapping's input word.
    MappingView relayView;
    ASSERT_TRUE(relayView.open(dir / "r.mmap"));
    // Sets two input bits. If the relay passed them on, the picture would show 0x3 instead of 0.
    write_input_word(relayView.base(), 0x3);
    const auto before = relayView.frame();
    ASSERT_TRUE(before);
    // Waits for more than 30 further frames, since a frame read at once could have been made
    // before the word was written.
    ASSERT_TRUE(within_seconds(60, [&] { const auto f = relayView.frame(); return f && f->count > before->count + 30; }));
    EXPECT_EQ(shown_inputs(*relayView.frame(), relayView.header()), 0u);

    // Each member's ROM set carries its comm mode (master 0, slave 1, relay 2) in the one patch
    // at crom 0xD8C4C, which replaced the game's own patch there.
    for (const auto& [name, mode] : {std::pair{"m", 0u}, {"r", 2u}, {"s", 1u}}) {
        SCOPED_TRACE(name);
        MappingView view;
        ASSERT_TRUE(view.open(dir / (std::string(name) + ".mmap")));
        const auto f = view.frame();
        ASSERT_TRUE(f);
        EXPECT_EQ(marker_bits(*f, view.header(), 18, 1, 32, 1), mode);
        EXPECT_EQ(marker_bits(*f, view.header(), 20, 1, 8, 1), 1u) << "patches of the ROM set";
    }

    for (const auto& [process, name] : {std::pair{master.get(), "m"}, {relay.get(), "r"}, {slave.get(), "s"}}) {
        ASSERT_TRUE(process->signal(SIGTERM));
        // The members are stopped one after another, so the later ones lose a neighbour first and
        // still have to exit with 0.
        EXPECT_EQ(process->wait(), 0) << name;
    }
    EXPECT_NE(master->err().find("VESTARI_MODEL3_LEMANS_COMM_MODE role=1 mode=0"), std::string::npos);
    EXPECT_NE(relay->err().find("VESTARI_MODEL3_LEMANS_COMM_MODE role=3 mode=2"), std::string::npos);
    EXPECT_NE(slave->err().find("VESTARI_MODEL3_LEMANS_COMM_MODE role=2 mode=1"), std::string::npos);
}

// The next hop completes the handshake and then never reads: once the send queue towards it has
// filled, the cabinet reports the link lost within the link's bound instead of freezing in its
// send, and goes on publishing frames; SIGTERM ends it within 3 s, also while the send waits.
TEST_F(RinghostLinkTest, NextHopThatNeverReadsIsReportedDisconnected) {
    // The first pass waits until the cabinet gives the link up; the second stops it while it is
    // still stuck in the send.
    for (const bool stopWhileStuck : {false, true}) {
        const std::string name = stopWhileStuck ? "stopped" : "given-up";
        SCOPED_TRACE(name);
        const auto a = free_tcp_port(), b = free_tcp_port();
        NonReadingPeer peer(b, a, 16384);
        ASSERT_TRUE(peer.listening());
        auto cabinetA = cabinet(name, "scud", 1, a, b, {{"VESTARI_STANDIN_SEGMENT_SIZE", "16384"}});
        QueueWatch queue(peer);
        // A failed handshake ends the wait too, so it is reported by the next check with its own
        // message instead of after 120 s.
        ASSERT_TRUE(queue.until([&] { return peer.flooding() || !peer.failure().empty(); }, 120))
            << log(name) << cabinetA->err();
        ASSERT_EQ(peer.failure(), "") << cabinetA->err();
        MappingView view;
        ASSERT_TRUE(view.open(dir / (name + ".mmap")));
        if (stopWhileStuck) {
            // No frame for half a second, the queue full: the frame loop waits in its send.
            auto last = view.frame();
            auto lastChange = std::chrono::steady_clock::now();
            ASSERT_TRUE(queue.until([&] {
                const auto f = view.frame();
                // A new count restarts the half second. A read that yields no frame counts as no
                // change.
                if (f && (!last || f->count != last->count)) {
                    last = f;
                    lastChange = std::chrono::steady_clock::now();
                }
                return std::chrono::steady_clock::now() - lastChange > std::chrono::milliseconds(500);
            }, 60));
            // The stop has to arrive before the cabinet gives up by itself, or this pass would
            // repeat the other one.
            ASSERT_FALSE(logged(name, "state=disconnected"));
        } else {
            ASSERT_TRUE(queue.until([&] { return logged(name, "state=disconnected"); }, 60))
                << "the cabinet still waits on its send\n" << log(name);
            // Measured from the last growth of the queue, not from the start of the flood, because
            // while the queue still grows the send is making progress.
            EXPECT_LE(queue.sinceGrowth(), 3.5) << "queue of " << queue.largest() << " bytes";
            EXPECT_NE(cabinetA->err().find("VESTARI_MODEL3_NETBOARD_EXCHANGE_ERROR phase=send-end status=-1"),
                      std::string::npos);
            const auto before = view.frame();
            ASSERT_TRUE(before);
            EXPECT_TRUE(within_seconds(60, [&] {
                const auto f = view.frame();
                // More than 30 new frames show that the loop keeps running, which a single frame
                // already under way would not.
                return f && f->count > before->count + 30;
            })) << "no frame published after the loss";
        }
        const auto stop = std::chrono::steady_clock::now();
        ASSERT_TRUE(cabinetA->signal(SIGTERM));
        ASSERT_TRUE(within_seconds(3, [&] { return !cabinetA->running(); })) << "still running 3 s after SIGTERM";
        // The poll above tests once more after its deadline, so the time is also measured here to
        // hold the limit of 3 s.
        EXPECT_LE(std::chrono::duration<double>(std::chrono::steady_clock::now() - stop).count(), 3.0);
        EXPECT_EQ(cabinetA->wait(), 0);
        EXPECT_TRUE(logged(name, "[Info] VESTARI_MODEL3_EXACT_HOST_STOP frames="));
    }
}

// The next hop never answers the connection attempt (its listen queue is full): SIGTERM ends
// the cabinet within 3 s, not when the kernel gives the attempt up, and the NVRAM it stores
// first is whole.
TEST_F(RinghostLinkTest, StopWhileTheNextHopNeverAnswersTheConnection) {
    FullBacklogListener nextHop;
    // If the queue still had room, the kernel would accept the connection and the test would not
    // exercise a pending attempt.
    ASSERT_TRUE(nextHop.full());
    auto a = cabinet("a", "scud", 1, free_tcp_port(), nextHop.port());
    const std::string connecting = "Connecting to 127.0.0.1:" + std::to_string(nextHop.port());
    // The signal is sent after this line has appeared; earlier it would stop the cabinet before it
    // had tried to connect.
    ASSERT_TRUE(within_seconds(90, [&] { return a->out().find(connecting) != std::string::npos; })) << a->err();
    ASSERT_TRUE(a->signal(SIGTERM));
    ASSERT_EQ(a->wait(3), 0) << "not ended within 3 s of SIGTERM\n" << a->err();
    const auto nvram = dir / "a" / "NVRAM" / "scud.nv";
    EXPECT_NE(a->err().find("Saved NVRAM: " + nvram.string()), std::string::npos) << a->err();
    CBlockFile file;
    // Starts at -1 so that 0 can come only from the file. The calls below are chained because a
    // read makes sense only after the file is loaded and the block found.
    std::int32_t version = -1;
    EXPECT_TRUE(file.Load(nvram.string()) && file.FindBlock("Supermodel NVRAM State") &&
                file.Read(&version, sizeof version) && version == 0);
}

} // namespace
