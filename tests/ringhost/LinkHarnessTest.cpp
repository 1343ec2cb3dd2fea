// Machines in their own processes (one link board per process, as in ringhost), driven by
// the stand-in machine harness over real sockets on 127.0.0.1.
#include <gtest/gtest.h>

#include <memory>

#include "ringhost/NetBoardTelemetry.h"
#include "ringhost/RinghostTestSupport.h"
#include "ringhost/harness/StandInMachine.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

using Values = std::map<std::string, std::string>;

// Eight lowercase digits with leading zeros, the form in which the harness prints its hashes: 255
// becomes 000000ff.
std::string hex8(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

std::string segment_hash(std::uint8_t id, std::size_t size) {
    const auto bytes = standin_segment(id, size);
    return hex8(netboard_segment_hash(bytes.data(), bytes.size()));
}

// Starts harness processes and reads what they leave behind: RESULT values on stdout, diagnostics
// on stderr and the application's lines in a log. Tests wait for a process before they read its
// output, since the RESULT values describe the finished run.
class LinkHarnessTest : public ::testing::Test {
protected:
    TempDir dir;

    // The name picks both the log file and the child's own path under the test's directory, so
    // machines of one test need different names. The caller owns the process.
    std::unique_ptr<ChildProcess> machine(const std::string& name, std::vector<std::string> arguments,
                                          std::map<std::string, std::string> environment = {}) {
        arguments.push_back("--log=" + (dir / (name + ".log")).string());
        return std::make_unique<ChildProcess>(RINGHOST_HARNESS_EXECUTABLE, arguments, environment, dir / name);
    }
    std::string log(const std::string& name) { return read_text(dir / (name + ".log")); }
    static std::string port(std::uint16_t p) { return std::to_string(p); }
};

// Each cabinet sends to the port the other listens on, which closes a ring of two. Both stop by
// themselves after the same number of exchanges.
TEST_F(LinkHarnessTest, TwoCabinetsExchangeOnThePipelinedPath) {
    const auto a = free_tcp_port(), b = free_tcp_port();
    // 1250 exchanges pass two full windows of 600, so the last sample stands at 1200 while the log
    // still holds the one taken at 600.
    const std::vector<std::string> common = {"--game=scud", "--segment=32", "--exchanges=1250"};
    auto args = [&](std::vector<std::string> own) {
        own.insert(own.end(), common.begin(), common.end());
        return own;
    };
    auto cabinetA = machine("a", args({"--link-role=1", "--port-in=" + port(a), "--port-out=" + port(b), "--id=10"}));
    auto cabinetB = machine("b", args({"--link-role=2", "--port-in=" + port(b), "--port-out=" + port(a), "--id=20"}));
    ASSERT_EQ(cabinetA->wait(), 0) << cabinetA->err();
    ASSERT_EQ(cabinetB->wait(), 0) << cabinetB->err();

    const Values ra = tagged_values(cabinetA->out(), "RESULT");
    const Values rb = tagged_values(cabinetB->out(), "RESULT");
    // at() throws on a key that is absent, so a RESULT line lacking a value fails the test instead
    // of comparing an empty string.
    for (const auto* r : {&ra, &rb}) {
        EXPECT_EQ(r->at("state"), "3");
        EXPECT_EQ(r->at("machines"), "2");
        EXPECT_EQ(r->at("segment"), "32");
        EXPECT_EQ(r->at("exchanges"), "1250");
        EXPECT_EQ(r->at("window"), "600");
        EXPECT_EQ(r->at("disconnects"), "0");
        EXPECT_EQ(r->at("pattern_errors"), "0");
        EXPECT_EQ(r->at("sample"), "1200");
        EXPECT_EQ(r->at("link_status"), "3");
    }
    EXPECT_EQ(ra.at("status1"), "0x2041");
    EXPECT_EQ(rb.at("status1"), "0x2042");
    EXPECT_EQ(ra.at("slot_ids"), "20,10") << "the peer's segment, then our own copy";
    EXPECT_EQ(rb.at("slot_ids"), "10,20");
    // Hashes count from 0 and slot ids from 1: hash0 is the machine's own outgoing segment, hash1
    // is slot 1, the peer's. For cabinet A that makes 10, then 20, although its slot ids read
    // 20,10.
    EXPECT_EQ(ra.at("hash0"), segment_hash(10, 32));
    EXPECT_EQ(ra.at("hash1"), segment_hash(20, 32));
    EXPECT_EQ(rb.at("hash1"), segment_hash(10, 32));
    EXPECT_NE(cabinetA->out().find("Successfully connected."), std::string::npos);

    const std::string lines = log("a");
    EXPECT_NE(lines.find("[Info] VESTARI_MODEL3_NETBOARD_STATE state=ready native_state=3 connected=1 machines=2 "
                         "segment=32 status0=0x0000 status1=0x2041 resets=0\n"),
              std::string::npos);
    // The METRICS line: exchanges, then times with three decimals.
    const auto metrics = lines.rfind("[Info] VESTARI_MODEL3_NETBOARD_METRICS exchanges=");
    // The line can appear more than once in a run; the last one is taken, cut at its newline so
    // that the scans below cannot run into the next line.
    ASSERT_NE(metrics, std::string::npos);
    const std::string line = lines.substr(metrics, lines.find('\n', metrics) - metrics);
    unsigned long long exchanges = 0, deferred = 0;
    double p50 = -1, p95 = -1, max = -1;
    unsigned disconnect = 9, extra = 0;
    char p50Text[32] = {};
    // The first scan takes p50 as text because a parsed double no longer tells how many decimals
    // were printed. The limit of 31 characters leaves room for the terminator.
    ASSERT_EQ(std::sscanf(line.c_str(),
                          "[Info] VESTARI_MODEL3_NETBOARD_METRICS exchanges=%llu p50=%31s",
                          &exchanges, p50Text), 2);
    // Point and decimals together make four characters: "0.125" has size 5 and its point at 1.
    EXPECT_EQ(std::string(p50Text).size() - std::string(p50Text).find('.'), 4u) << line;
    // Seven conversions mean that every field was present, in this order and under these names.
    ASSERT_EQ(std::sscanf(line.c_str(),
                          "[Info] VESTARI_MODEL3_NETBOARD_METRICS exchanges=%llu p50=%lf p95=%lf max=%lf disconnect=%u "
                          "deferred=%llu max_extra=%u",
                          &exchanges, &p50, &p95, &max, &disconnect, &deferred, &extra), 7) << line;
    EXPECT_GT(exchanges, 0u);
    EXPECT_LE(p50, p95);
    EXPECT_LE(p95, max);
    EXPECT_EQ(disconnect, 0u);
    EXPECT_NE(lines.find("[Info] VESTARI_MODEL3_NETBOARD_SEGMENTS exchanges="), std::string::npos);
    // The sample of the first window: own hash, then the peer's, with all 32 bytes of both
    // segments nonzero.
    EXPECT_NE(lines.find("sample=600 hash=" + segment_hash(10, 32) + "/" + segment_hash(20, 32) + " nonzero=32/32"),
              std::string::npos);
    EXPECT_NE(cabinetA->err().find("VESTARI_MODEL3_NETBOARD_PHASES exchanges=600 samples=600 "), std::string::npos);
}

// Data runs from master to relay to slave and back to the master. Every member must see the other
// two and its own segment come around, with the silent relay showing as an empty one. Three
// members are expected but only two are playable, as the relay does not play.
TEST_F(LinkHarnessTest, RingOfMasterRelayAndSlave) {
    const auto m = free_tcp_port(), r = free_tcp_port(), s = free_tcp_port();
    // 620 exchanges go just past one window of 600, enough for a single sample.
    const std::vector<std::string> common = {"--game=lemans24", "--ring", "--game-type=2", "--total=3",
                                             "--playable=2", "--segment=48", "--exchanges=620"};
    auto args = [&](std::vector<std::string> own) {
        own.insert(own.end(), common.begin(), common.end());
        return own;
    };
    auto master = machine("m", args({"--node-role=1", "--kind=0", "--ordinal=0", "--port-in=" + port(m),
                                     "--port-out=" + port(r), "--id=1"}));
    auto relay = machine("r", args({"--node-role=3", "--kind=1", "--ordinal=1", "--port-in=" + port(r),
                                    "--port-out=" + port(s), "--id=2", "--silent"}));
    auto slave = machine("s", args({"--node-role=2", "--kind=0", "--ordinal=2", "--port-in=" + port(s),
                                    "--port-out=" + port(m), "--id=3"}));
    ASSERT_EQ(master->wait(), 0) << master->err();
    ASSERT_EQ(relay->wait(), 0) << relay->err();
    ASSERT_EQ(slave->wait(), 0) << slave->err();

    struct Expect {
        // Borrowed from the unique_ptrs above, which outlive the loop.
        const ChildProcess* process;
        const char* status1;
        const char* header2;
        const char* slots; // slot 1 = previous hop, slot 3 = own, back around
    };
    // Slots run backwards along the ring. For the master, slot 1 is the slave's 3, slot 2 the
    // relay's empty segment, read as 0, and slot 3 its own 1. The relay sees 1 from the master, 3
    // from the slave, then its own 0.
    for (const auto& e : {Expect{master.get(), "0x0100", "0x0000", "3,0,1"},
                          Expect{relay.get(), "0x0180", "0x8001", "1,3,0"},
                          Expect{slave.get(), "0x0101", "0x0102", "0,1,3"}}) {
        const Values v = tagged_values(e.process->out(), "RESULT");
        SCOPED_TRACE(e.process->out());
        EXPECT_EQ(v.at("state"), "3");
        EXPECT_EQ(v.at("machines"), "3");
        EXPECT_EQ(v.at("status0"), "0x0005");
        EXPECT_EQ(v.at("status1"), e.status1);
        EXPECT_EQ(v.at("header1"), "0x0102");
        EXPECT_EQ(v.at("header2"), e.header2);
        EXPECT_EQ(v.at("slot_ids"), e.slots);
        EXPECT_EQ(v.at("pattern_errors"), "0");
        EXPECT_EQ(v.at("exchanges"), "620");
        EXPECT_TRUE(v.at("sample") == "600" || v.at("sample") == "601");
    }
    const Values mv = tagged_values(master->out(), "RESULT");
    // Slots 0 and 3 must hash alike: the segment as sent, and the same one after its way through
    // both other members.
    EXPECT_EQ(mv.at("hash0"), segment_hash(1, 48));
    EXPECT_EQ(mv.at("hash1"), segment_hash(3, 48));
    EXPECT_EQ(mv.at("hash3"), segment_hash(1, 48));
    EXPECT_EQ(mv.at("nz2"), "0") << "the relay sends an empty segment";
    // The nonzero counts stand for slots 0 to 3: own 48, the slave's 48, none from the relay, and
    // own 48 again.
    EXPECT_NE(master->err().find("VESTARI_MODEL3_NETBOARD_SEGMENT_CANDIDATE exchanges=600 machines=3 "
                                 "comm_machines=0x0102 comm_index=0x0000 nonzero=48/48/0/48"),
              std::string::npos);
    EXPECT_NE(master->err().find("VESTARI_MODEL3_RING_PROFILE room=room-1 member=member-0 ordinal=0 kind=0 "
                                 "expected=3/2 protocol=1 game_type=2 next=127.0.0.1:" + port(r)),
              std::string::npos);
}

// Cabinet B quits in mid-game with status 3. Cabinet A must notice, report the loss once, and
// after its delay reset the board into a handshake that nobody answers.
TEST_F(LinkHarnessTest, CabinetWhosePeerDiesDisconnectsAndResets) {
    const auto a = free_tcp_port(), b = free_tcp_port();
    // The frame limit ends cabinet A even if it never notices the loss, so a failure shows in the
    // values below and not as a hang.
    auto cabinetA = machine("a", {"--game=scud", "--link-role=1", "--port-in=" + port(a), "--port-out=" + port(b),
                                  "--reset-after-disconnect=400", "--max-frames=30000"});
    auto cabinetB = machine("b", {"--game=scud", "--link-role=2", "--port-in=" + port(b), "--port-out=" + port(a),
                                  "--exit-after=200"});
    EXPECT_EQ(cabinetB->wait(), 3) << cabinetB->err();
    ASSERT_EQ(cabinetA->wait(), 0) << cabinetA->err();
    const Values v = tagged_values(cabinetA->out(), "RESULT");
    EXPECT_EQ(v.at("disconnects"), "1");
    EXPECT_EQ(v.at("resets"), "1");
    // Still 1 after the reset: the link became ready once, before the loss, and not again without
    // its peer.
    EXPECT_EQ(v.at("ready_transitions"), "1");
    EXPECT_EQ(v.at("state"), "2") << "back to the handshake, which cannot complete without the peer";
    EXPECT_EQ(v.at("status1"), "0x0000");
    EXPECT_NE(cabinetA->err().find("VESTARI_MODEL3_NETBOARD_EXCHANGE_ERROR phase="), std::string::npos);
    // The pipelined path publishes the state itself, without the board's transition line; the
    // frame loop's line still tells the application.
    EXPECT_NE(log("a").find("state=disconnected native_state=4"), std::string::npos);
}

// One dead member breaks the ring for both others, though they stand on different sides of it: the
// master receives from the third member, the second sends to it.
TEST_F(LinkHarnessTest, RingMemberWhoseNeighbourDiesDisconnects) {
    const auto m = free_tcp_port(), n = free_tcp_port(), s = free_tcp_port();
    const std::vector<std::string> common = {"--game=lemans24", "--ring", "--game-type=2", "--total=3",
                                             "--playable=3", "--segment=8", "--max-frames=30000"};
    auto args = [&](std::vector<std::string> own) {
        own.insert(own.end(), common.begin(), common.end());
        return own;
    };
    auto master = machine("m", args({"--node-role=1", "--ordinal=0", "--port-in=" + port(m), "--port-out=" + port(n),
                                     "--reset-after-disconnect=5"}));
    auto second = machine("n", args({"--node-role=2", "--ordinal=1", "--port-in=" + port(n), "--port-out=" + port(s),
                                     "--reset-after-disconnect=5"}));
    auto third = machine("s", args({"--node-role=2", "--ordinal=2", "--port-in=" + port(s), "--port-out=" + port(m),
                                    "--exit-after=100"}));
    // Status 3 shows that the third member left through its planned exit, so what the others
    // report follows from that loss.
    EXPECT_EQ(third->wait(), 3);
    for (auto* p : {master.get(), second.get()}) {
        ASSERT_EQ(p->wait(), 0) << p->err();
        const Values v = tagged_values(p->out(), "RESULT");
        EXPECT_EQ(v.at("disconnects"), "1");
        EXPECT_EQ(v.at("resets"), "1");
        // The phase is left open here, since the two stand on different sides of the gap. Only the
        // master's is pinned down below.
        EXPECT_NE(p->err().find("VESTARI_MODEL3_NETBOARD_EXCHANGE_ERROR phase="), std::string::npos);
    }
    // The master's previous hop is the one that died.
    EXPECT_NE(master->err().find("VESTARI_MODEL3_NETBOARD_EXCHANGE_ERROR phase=receive-multi status=-1 actual=0"),
              std::string::npos);
}

// The cabinets disagree on the segment size, 16 against 24 bytes. Cabinet A must refuse the frame
// on its announced length and drop the link, not take a part of it as a segment.
TEST_F(LinkHarnessTest, PeerFrameOfAnotherSizeIsRefused) {
    const auto a = free_tcp_port(), b = free_tcp_port();
    auto cabinetA = machine("a", {"--game=scud", "--link-role=1", "--port-in=" + port(a), "--port-out=" + port(b),
                                  "--segment=16", "--reset-after-disconnect=1", "--max-frames=30000"});
    auto cabinetB = machine("b", {"--game=scud", "--link-role=2", "--port-in=" + port(b), "--port-out=" + port(a),
                                  "--segment=24", "--reset-after-disconnect=1", "--max-frames=30000"});
    ASSERT_EQ(cabinetA->wait(), 0) << cabinetA->err();
    ASSERT_EQ(cabinetB->wait(), 0) << cabinetB->err();
    // Status 1 with the sizes 24 and 16 tells a length that was read but does not fit from a
    // failed read, which the ring test above sees as status -1 with actual 0.
    EXPECT_NE(cabinetA->err().find("VESTARI_MODEL3_NETBOARD_EXCHANGE_ERROR phase=receive-size-begin status=1 "
                                   "actual=24 expected=16"),
              std::string::npos);
    EXPECT_EQ(tagged_values(cabinetA->out(), "RESULT").at("disconnects"), "1");
}

// The switch works only for the exact text "1"; a trailing space or "true" leaves the diagnostics
// off.
TEST_F(LinkHarnessTest, SocketDiagnosticsOnlyForExactlyOne) {
    for (const std::string value : {"1", "1 ", "true"}) {
        SCOPED_TRACE("[" + value + "]");
        const auto p = free_tcp_port();
        // Both ports are the same, so the machine is its own next and previous hop. One process
        // then goes through listening, connecting, accepting and closing.
        auto loopback = machine("l", {"--game=scud", "--link-role=0", "--port-in=" + port(p), "--port-out=" + port(p),
                                      "--power-on", "--request-test", "--exchanges=3"},
                                {{"VESTARI_MODEL3_SOCKET_DIAGNOSTICS", value}});
        ASSERT_EQ(loopback->wait(), 0) << loopback->err();
        const std::string err = loopback->err();
        const bool on = value == "1";
        // Comparing the search result with the flag checks both directions at once: the line must
        // be there when the switch is on and absent when it is off.
        EXPECT_EQ(err.find("VESTARI_MODEL3_NETBOARD_SOCKET phase=receive-listen port=" + port(p) +
                           " result=1 errno=0 error=") != std::string::npos,
                  on);
        EXPECT_EQ(err.find("phase=send-connect address=127.0.0.1 port=" + port(p)) != std::string::npos, on);
        EXPECT_EQ(err.find("phase=receive-accept result=1") != std::string::npos, on);
        // Written when the receiving socket is destroyed, so it can be expected only because the
        // process has already ended.
        EXPECT_EQ(err.find("phase=receive-close reason=destructor listen_open=1 peer_open=1") != std::string::npos, on);
        // The link works for all three values, so absent lines mean silent diagnostics and not a
        // machine that never connected.
        EXPECT_EQ(tagged_values(loopback->out(), "RESULT").at("machines"), "1");
    }
}

} // namespace
