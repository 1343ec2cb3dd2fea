#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "ringhost/CSimNetBoard.h"
#include "ringhost/NetBoardTelemetry.h"
#include "ringhost/RinghostTestSupport.h"
#include "ringhost/harness/StandInMachine.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// Builds the settings of one ring member. The role argument sets VestariNetNodeRole;
// VestariLinkRole is a separate setting that stays 0 here and is raised by the test that needs
// automatic power.
ConfigTree link_config(std::uint32_t role, std::uint16_t portIn, std::uint16_t portOut,
                       std::optional<std::uint32_t> expectedTotal = std::nullopt) {
    ConfigTree config;
    config.set("Network", true);
    config.set("SimulateNet", true);
    config.set("VestariNetNodeRole", role);
    config.set("VestariLinkRole", 0u);
    config.set("PortIn", static_cast<std::uint32_t>(portIn));
    config.set("PortOut", static_cast<std::uint32_t>(portOut));
    config.set("AddressOut", "127.0.0.1");
    // Without a value the key is left out, not stored as zero, so the board can tell an unknown
    // ring size from a known one.
    if (expectedTotal) {
        config.set("VestariRingExpectedTotalMembers", *expectedTotal);
    }
    return config;
}

// Runs frames until the condition holds or the limit is reached. The condition is tested before
// each frame, so one that already holds costs no frame, and once more after the last.
template <typename Done>
bool run_until(StandInMachine& machine, Done done, int maxFrames = 5000) {
    for (int i = 0; i < maxFrames; ++i) {
        if (done()) {
            return true;
        }
        machine.runFrame();
        // Until the board is ready it waits for socket traffic, and frames without a pause could
        // use up the limit first. With 200 microseconds each, 5000 frames last at least a second.
        if (machine.board().state() != kNetBoardStateReady) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    return done();
}

// The board's header mixes both byte orders, so each word is read with the matching helper. The
// bytes 01 02 are 0x0201 for le_word and 0x0102 for be_word.
std::uint16_t le_word(const std::uint8_t* half, int word) { return half[2 * word] | (half[2 * word + 1] << 8); }
std::uint16_t be_word(const std::uint8_t* half, int word) { return (half[2 * word] << 8) | half[2 * word + 1]; }

// A game that powers its board through the register and then makes the test request. A type-one
// game that leaves the request out never gets past init, as a later test shows.
StandInGame loopback_game(std::uint16_t segment) {
    StandInGame game;
    game.id = 0x42;
    game.segmentSize = segment;
    game.powerOn = true;
    game.requestTest = true;
    return game;
}

TEST(CSimNetBoardTest, LoopbackExchangesItsOwnSegmentAndRelinksAfterReset) {
    // The same port serves for input and output, so the board connects to itself.
    const auto port = free_tcp_port();
    ConfigTree config = link_config(0, port, port);
    SDLLogCapture log;
    StandInMachine machine(config, {"scud", "", true}, loopback_game(24));
    ASSERT_TRUE(machine.load());
    CSimNetBoard& board = machine.board();
    EXPECT_FALSE(board.IsRunning()) << "a game-controlled board waits for the power register";

    // More than one exchange is needed, since what the game writes during one exchange goes out in
    // the next.
    ASSERT_TRUE(run_until(machine, [&] { return vestari_sim_netboard_exchange_count() >= 5; }));
    EXPECT_EQ(board.machines(), 1);
    EXPECT_EQ(board.segmentSize(), 24);
    // Index 0 in a ring of one adds nothing to the base value 0x2021. The slave test below shows
    // the value with both parts filled in.
    EXPECT_EQ(board.status1(), 0x2021);
    EXPECT_EQ(vestari_sim_netboard_state(), kNetBoardStateReady);
    EXPECT_EQ(vestari_sim_netboard_ready_transitions(), 1u);
    EXPECT_TRUE(log.contains("VESTARI_MODEL3_NETBOARD_STATE state=ready machines=1 segment=24 status0=0x0000 "
                             "status1=0x2021 resets=0 config0=0x4000 config1=0x0018"));
    // Segments begin 256 bytes into the half, one slot after the other: with 24 bytes each, slot 0
    // is at 256 and slot 1 at 280.
    const auto own = standin_segment(0x42, 24);
    EXPECT_EQ(std::memcmp(board.gameHalf() + 256 + 24, own.data(), 24), 0) << "slot 1 is our segment, back";
    EXPECT_EQ(machine.patternErrors(), 0u);

    // The header (with word 57 of the test request) lives only in the half that was sent from
    // when the handshake completed.
    const std::uint8_t* halves[2] = {board.sendHalf(), board.gameHalf()};
    // Which half holds the header depends on the number of swaps so far, so both are searched and
    // exactly one has to match.
    int withHeader = 0;
    for (const auto* half : halves) {
        // The segment size plus 0x100 marks the header: 24 + 256 = 0x0118. By the same arithmetic
        // word 5 is 0x3FE7 and word 7 is 0x41E8.
        if (be_word(half, 4) == 24 + 0x100) {
            ++withHeader;
            EXPECT_EQ(le_word(half, 6), 1);
            EXPECT_EQ(be_word(half, 5), static_cast<std::uint16_t>(0x4000 - 24 - 1));
            EXPECT_EQ(be_word(half, 7), static_cast<std::uint16_t>(0x4000 - 24 + 0x200));
            EXPECT_EQ(le_word(half, 57), 0x0100);
        }
    }
    EXPECT_EQ(withHeader, 1);

    board.Reset();
    EXPECT_EQ(vestari_sim_netboard_state(), kNetBoardStateStart);
    EXPECT_EQ(vestari_sim_netboard_reset_count(), 1u);
    EXPECT_FALSE(board.IsRunning()) << "the game powers its board on again";
    board.WriteIORegister(0xC0, 1);
    EXPECT_TRUE(log.contains("VESTARI_MODEL3_NETBOARD_POWER_WRITE data=1 role=0 running=1 stable_frames=0 resets=1"));
    // The transition counter goes on across a reset, so the second link-up brings it to 2.
    ASSERT_TRUE(run_until(machine, [&] { return vestari_sim_netboard_ready_transitions() == 2; }));
    // The count is taken after the new link is up, so only exchanges over that link can satisfy
    // the wait.
    const auto before = vestari_sim_netboard_exchange_count();
    ASSERT_TRUE(run_until(machine, [&] { return vestari_sim_netboard_exchange_count() >= before + 3; }));
    // A reset by the game is not counted as a lost link.
    EXPECT_EQ(vestari_sim_netboard_disconnect_count(), 0u);
}

// A half holds 65536 bytes: the 256-byte header and one slot more than there are machines. For one
// machine, 256 + 2 x 32640 is exactly 65536 and is accepted, while 256 + 2 x 32641 = 65538 is
// refused.
TEST(CSimNetBoardTest, LayoutMustFitTheHalf) {
    for (const std::uint16_t segment : {std::uint16_t(32640), std::uint16_t(32641)}) {
        SCOPED_TRACE(segment);
        const auto port = free_tcp_port();
        ConfigTree config = link_config(0, port, port);
        SDLLogCapture log;
        StandInMachine machine(config, {"scud", "", true}, loopback_game(segment));
        ASSERT_TRUE(machine.load());
        // Either result ends the wait, so the refused size does not run through the full frame
        // limit.
        ASSERT_TRUE(run_until(machine, [&] {
            return vestari_sim_netboard_exchange_count() >= 2 ||
                   machine.board().state() == kNetBoardStateDisconnected;
        }));
        if (segment == 32640) {
            EXPECT_EQ(machine.board().state(), kNetBoardStateReady);
        } else {
            EXPECT_EQ(machine.board().state(), kNetBoardStateDisconnected);
            EXPECT_EQ(machine.board().status1(), 0x40);
            EXPECT_TRUE(log.contains("NetBoard rejected unsafe layout: machines=1 segment=32641 bytes=65538"));
            EXPECT_EQ(vestari_sim_netboard_exchange_count(), 0u);
        }
    }
}

// Three outcomes are kept apart: the load fails, the load succeeds without a board, or the load
// succeeds with a board attached. A failed load still leaves the board attached.
TEST(CSimNetBoardTest, InitDecidesWhetherTheGameLoads) {
    SDLLogCapture log;
    struct Case {
        GameRecord game;
        std::uint32_t role;
        bool network;
        bool fails;
        bool attached;
        bool running;
        const char* words;
    };
    // Role 3 is refused for scud but valid for lemans24, so the rule depends on the kind of game.
    // A board that is not wanted, by the game's record or by the Network setting, is no error.
    const Case cases[] = {
        {{"daytona", "", true}, 1, true, true, true, false, "Game not recognized or supported"},
        {{"scud", "", true}, 3, true, true, true, false,
         "Relay/satellite role is not valid for a Type-1 NetBoard game"},
        {{"scud", "", false}, 1, true, false, false, false, nullptr},
        {{"scud", "", true}, 1, false, false, false, false, nullptr},
        {{"scudau", "scud", true}, 1, true, false, true, true,
         "VESTARI_MODEL3_NETBOARD_AUTO_POWER role=1 game=scudau stable_frames=360"},
        {{"von2", "", true}, 1, true, false, true, false, nullptr},
        {{"lemans24", "", true}, 3, true, false, true, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.game.name + " role " + std::to_string(c.role));
        ConfigTree config = link_config(c.role, free_tcp_port(), free_tcp_port());
        config.set("Network", c.network);
        StandInMachine machine(config, c.game, StandInGame{});
        EXPECT_EQ(!machine.load(), c.fails);
        EXPECT_EQ(machine.board().IsAttached(), c.attached);
        // No frame has run yet, so a running board was powered during the load and not by the
        // game.
        EXPECT_EQ(machine.board().IsRunning(), c.running);
        if (c.words != nullptr) {
            EXPECT_TRUE(log.contains(c.words));
        }
    }
    // The key is removed, not set to false: a missing setting is an error and is not read as
    // "network off".
    ConfigTree missing = link_config(1, 1, 2);
    missing.remove("Network");
    StandInMachine machine(missing, {"scud", "", true}, StandInGame{});
    EXPECT_THROW(machine.load(), ConfigKeyMissingError);
}

TEST(CSimNetBoardTest, RegistersAndPower) {
    SDLLogCapture log;
    {
        ConfigTree config = link_config(0, free_tcp_port(), free_tcp_port());
        StandInMachine machine(config, {"scud", "", true}, StandInGame{});
        ASSERT_TRUE(machine.load());
        CSimNetBoard& board = machine.board();
        // The write is made while the board is off. It has to be kept, because the value is read
        // back after power-on.
        board.WriteIORegister(0x88, 0x1234);
        EXPECT_EQ(board.ReadIORegister(0x88), 0) << "reads give 0 while not running";
        board.WriteIORegister(0xC0, 1);
        EXPECT_EQ(board.ReadIORegister(0x88), 0x1234);
        EXPECT_EQ(board.ReadIORegister(0x42), 0);
        EXPECT_TRUE(log.contains("read from unknown IO register 0x42"));
        board.WriteIORegister(0x44, 1);
        EXPECT_TRUE(log.contains("write to unknown IO register 0x44"));
        board.WriteIORegister(0xC0, 0);
        EXPECT_FALSE(board.IsRunning()) << "a game-controlled board is switched off";
        EXPECT_EQ(vestari_sim_netboard_reset_count(), 1u);
    }
    {
        ConfigTree config = link_config(0, free_tcp_port(), free_tcp_port());
        config.set("VestariLinkRole", 1u); // cabinet A
        StandInMachine machine(config, {"scud", "", true}, StandInGame{});
        ASSERT_TRUE(machine.load());
        CSimNetBoard& board = machine.board();
        // The hold has to run out first; otherwise the check that it starts again at its full
        // value would prove nothing. The limit of 400 frames leaves room above the 360 stable
        // frames in the log line below.
        ASSERT_TRUE(run_until(machine, [&] { return board.startupHold() == 0; }, 400));
        board.WriteIORegister(0xC0, 0);
        EXPECT_TRUE(board.IsRunning()) << "automatic power-on keeps the board running";
        EXPECT_EQ(board.startupHold(), kNetBoardStartupHold);
        // It is 1 again and not 2, because the count starts afresh with the second machine.
        EXPECT_EQ(vestari_sim_netboard_reset_count(), 1u);
        EXPECT_TRUE(log.contains("VESTARI_MODEL3_NETBOARD_POWER_WRITE data=0 role=1 running=1 stable_frames=360 resets=1"));
    }
}

// The game powers its board but does not make the test request, so the board has to wait in init
// however many frames pass.
TEST(CSimNetBoardTest, TypeOneGameWithoutTestRequestStaysInInit) {
    ConfigTree config = link_config(0, free_tcp_port(), free_tcp_port());
    StandInGame game;
    game.powerOn = true;
    StandInMachine machine(config, {"srally2", "", true}, game);
    ASSERT_TRUE(machine.load());
    for (int i = 0; i < 20; ++i) {
        machine.runFrame();
        machine.board().WriteCommRAM8(300, 0x77);
    }
    // The loop ends with a write, so one more frame is needed to clear it.
    machine.runFrame();
    EXPECT_EQ(machine.board().state(), kNetBoardStateInit);
    EXPECT_EQ(machine.board().ReadCommRAM8(300), 0) << "the net buffer is cleared every frame";
}

TEST(CSimNetBoardTest, HarleyGetsItsGeometryOnceTheHoldIsOver) {
    SDLLogCapture log;
    ConfigTree config = link_config(1, free_tcp_port(), free_tcp_port());
    StandInMachine machine(config, {"harley", "", true}, StandInGame{});
    ASSERT_TRUE(machine.load());
    // These four bytes cover the words at 0x402 and 0x404, so the value read back at the end must
    // have been put there by the board.
    std::memset(machine.netRAM() + 0x402, 0, 4);
    // The bound is inclusive, which gives one frame more than the hold, and so a frame in which
    // the hold is already over.
    for (std::uint32_t i = 0; i <= kNetBoardStartupHold; ++i) {
        machine.runFrame();
    }
    EXPECT_TRUE(log.contains("VESTARI_MODEL3_NETBOARD_AUTO_STABLE role=1 game=harley resets=0"));
    EXPECT_TRUE(log.contains("VESTARI_MODEL3_NETBOARD_AUTO_GEOMETRY role=1 game=harley config0=0x4000 config1=0x0800"));
    std::uint16_t config1 = 0;
    std::memcpy(&config1, machine.netRAM() + 0x404, 2);
    EXPECT_EQ(config1, 0x0800);
}

// A board whose neighbours are the test: it sends what the previous hop would and reads
// what the board passes on.
class FakeNeighboursTest : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, so both ports have to stay above the
    // sockets that use them.
    std::uint16_t boardPort = free_tcp_port();
    std::uint16_t nextPort = free_tcp_port();
    TCPReceive next{nextPort};
    TCPSend previous{"127.0.0.1", boardPort};
    std::vector<std::uint8_t> frame;

    // Loads the board and then joins it as the previous hop. The hello has to be the first thing
    // sent, before any ring message. A failed ASSERT leaves only this helper, and the calling test
    // goes on.
    void start(StandInMachine& machine, const ConfigTree& config) {
        next.ExpectPeer(std::nullopt, netboard_own_hello(config));
        ASSERT_TRUE(machine.load());
        ASSERT_TRUE(previous.Connect());
        const auto hello = netboard_previous_hop_hello(config);
        ASSERT_TRUE(previous.Send(hello.data(), static_cast<int>(hello.size())));
    }
    void sendFrame(const std::vector<std::uint8_t>& bytes) { ASSERT_TRUE(previous.Send(bytes.data(), (int)bytes.size())); }
    std::vector<std::uint8_t> buildCheck() { return {std::begin(kNetBoardBuildCheck), std::end(kNetBoardBuildCheck)}; }
    // Returns the next frame the board sent on, in the order sent; an empty vector is an empty
    // link frame. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    std::vector<std::uint8_t> passedOn() {
        EXPECT_TRUE(eventually([&] { return next.Connected(); }));
        EXPECT_EQ(vestari_tcp_receive_frame_with_timeout(&next, &frame, 5000), kReceiveFrame);
        return frame;
    }
};

TEST_F(FakeNeighboursTest, MessageOfTheWrongSizeEndsTheLink) {
    ConfigTree config = link_config(2, boardPort, nextPort);
    StandInMachine machine(config, {"scud", "", true}, StandInGame{});
    start(machine, config);
    // Five bytes arrive where the eight-byte build check is due.
    sendFrame({1, 2, 3, 4, 5});
    ASSERT_TRUE(run_until(machine, [&] { return machine.board().state() == kNetBoardStateDisconnected; }));
    EXPECT_TRUE(passedOn().empty()) << "an empty link frame tells the next hop";
}

TEST_F(FakeNeighboursTest, BuildMismatchIsRefused) {
    SDLLogCapture log;
    ConfigTree config = link_config(2, boardPort, nextPort);
    StandInMachine machine(config, {"scud", "", true}, StandInGame{});
    start(machine, config);
    // Eight bytes, the length of the real check, so only the content can be the reason for the
    // refusal.
    const std::vector<std::uint8_t> other = {'O', 'T', 'H', 'E', 'R', 'B', 'L', 'D'};
    sendFrame(other);
    sendFrame(other);
    ASSERT_TRUE(run_until(machine, [&] { return machine.board().state() == kNetBoardStateDisconnected; }));
    // The board passes on zeros, neither its own build text nor the one it received, so the next
    // hop finds no matching build either.
    EXPECT_EQ(passedOn(), std::vector<std::uint8_t>(8, 0));
    EXPECT_EQ(passedOn(), std::vector<std::uint8_t>(8, 0));
    EXPECT_TRUE(log.contains("unable to verify connection. Make sure all machines are using same build!"));
}

TEST_F(FakeNeighboursTest, TypeOneSlaveNumbersItselfAndExchanges) {
    ConfigTree config = link_config(2, boardPort, nextPort);
    StandInGame game;
    game.id = 0x33;
    game.segmentSize = 16;
    StandInMachine machine(config, {"spikeout", "", true}, game);
    start(machine, config);
    // Master of a three-machine ring; this board is the first slave after it.
    sendFrame(buildCheck());
    sendFrame(buildCheck());
    // The master's index is 0, so the board takes the next one and sends 1.
    sendFrame({0});
    // The second round carries the highest index. It is passed on unchanged, and 2 means three
    // machines.
    sendFrame({2});
    ASSERT_TRUE(run_until(machine, [&] { return machine.board().state() == kNetBoardStateReady; }));
    // The frames wait in the socket, so they can be read after the board has become ready.
    EXPECT_EQ(passedOn(), buildCheck());
    EXPECT_EQ(passedOn(), buildCheck());
    EXPECT_EQ(passedOn(), std::vector<std::uint8_t>{1}) << "own index";
    EXPECT_EQ(passedOn(), std::vector<std::uint8_t>{2}) << "count passed on";
    CSimNetBoard& board = machine.board();
    EXPECT_EQ(board.machines(), 3);
    // Own index 1, plus 32 for each of the 2 other machines, plus the base value: 0x2062.
    EXPECT_EQ(board.status1(), static_cast<std::uint16_t>(1 + 32 * 2 + 0x2021));
    EXPECT_EQ(le_word(board.sendHalf(), 0), 1) << "role word of a peer";
    EXPECT_EQ(le_word(board.sendHalf(), 1), 2);
    EXPECT_EQ(le_word(board.sendHalf(), 2), 1);

    // First exchange: the send half was cleared in init, so zeros go out; then each
    // segment that comes in is passed on.
    const auto fromMaster = standin_segment(0x11, 16);
    // In a ring of three each exchange brings three segments: first the one from the hop before,
    // then the one from the hop before that, and last the board's own after a full round.
    const auto fromLast = standin_segment(0x22, 16);
    const auto own = standin_segment(0x33, 16);
    sendFrame(fromMaster);
    sendFrame(fromLast);
    // The board's own segment coming back, which is still zeros in the first exchange. All three
    // are queued before the frame runs, so that the exchange finds them waiting.
    sendFrame(std::vector<std::uint8_t>(16, 0));
    machine.runFrame();
    EXPECT_EQ(passedOn(), std::vector<std::uint8_t>(16, 0));
    EXPECT_EQ(passedOn(), fromMaster);
    EXPECT_EQ(passedOn(), fromLast);
    // Second exchange: what the game wrote during the first goes out.
    sendFrame(fromMaster);
    sendFrame(fromLast);
    sendFrame(own);
    machine.runFrame();
    // Three frames leave per exchange: the board's own and the two from the others. Its own is not
    // sent on again when it returns.
    EXPECT_EQ(passedOn(), own);
    EXPECT_EQ(passedOn(), fromMaster);
    EXPECT_EQ(passedOn(), fromLast);
    // Slots are filled in the order of arrival: with 16 bytes each, slots 1, 2 and 3 start at 272,
    // 288 and 304.
    EXPECT_EQ(std::memcmp(board.gameHalf() + 256 + 16, fromMaster.data(), 16), 0);
    EXPECT_EQ(std::memcmp(board.gameHalf() + 256 + 32, fromLast.data(), 16), 0);
    EXPECT_EQ(std::memcmp(board.gameHalf() + 256 + 48, own.data(), 16), 0);
    EXPECT_EQ(vestari_sim_netboard_exchange_count(), 2u);

    // The previous hop leaves: the next receive fails and the board gives up the link.
    SDLLogCapture log;
    sendFrame({});
    machine.runFrame();
    EXPECT_EQ(board.state(), kNetBoardStateDisconnected);
    EXPECT_EQ(board.status1(), 0x40);
    EXPECT_EQ(vestari_sim_netboard_disconnect_count(), 1u);
    EXPECT_TRUE(log.contains("VESTARI_MODEL3_NETBOARD_EXCHANGE_ERROR phase=receive-multi status=1 actual=0 expected=16"));
    // The log says 3 although only two exchanges were completed, because the broken one is
    // included.
    EXPECT_TRUE(log.contains("VESTARI_MODEL3_NETBOARD_STATE state=disconnected exchanges=3 disconnect=1"));
}

// With a segment size of 0 there is nothing to exchange yet. A board that knows how many members
// to expect stays ready and waits, while one that does not know gives up the link.
TEST_F(FakeNeighboursTest, RingWithoutSegmentSizeWaitsForEnumeration) {
    for (const bool expectedKnown : {true, false}) {
        SCOPED_TRACE(expectedKnown);
        SDLLogCapture log;
        // Each pass uses new ports and its own sockets, since the fixture's sockets were made for
        // the first pair of ports.
        boardPort = free_tcp_port();
        TCPSend previousHop("127.0.0.1", boardPort);
        const std::uint16_t nextHopPort = free_tcp_port();
        TCPReceive nextHop(nextHopPort);
        auto forwarded = [&] {
            EXPECT_TRUE(eventually([&] { return nextHop.Connected(); }));
            EXPECT_EQ(vestari_tcp_receive_frame_with_timeout(&nextHop, &frame, 5000), kReceiveFrame);
            return frame;
        };
        ConfigTree config = link_config(2, boardPort, nextHopPort,
                                        expectedKnown ? std::optional<std::uint32_t>(3) : std::nullopt);
        StandInGame game;
        game.segmentSize = 0;
        StandInMachine machine(config, {"lemans24", "", true}, game);
        ASSERT_TRUE(machine.load());
        nextHop.ExpectPeer(std::nullopt, netboard_own_hello(config));
        ASSERT_TRUE(previousHop.Connect());
        const auto hello = netboard_previous_hop_hello(config);
        ASSERT_TRUE(previousHop.Send(hello.data(), static_cast<int>(hello.size())));
        auto send = [&](std::vector<std::uint8_t> bytes) { ASSERT_TRUE(previousHop.Send(bytes.data(), (int)bytes.size())); };
        send(buildCheck());
        send(buildCheck());
        // Here a message has two bytes, index and flag. The relay has index 1 and flag 0, so this
        // board becomes index 2.
        send({1, 0});    // from the relay after the master
        send({2, 1});    // the final word from the master
        ASSERT_TRUE(run_until(machine, [&] { return machine.board().state() == kNetBoardStateReady; }, 3000));
        EXPECT_EQ(forwarded(), buildCheck());
        EXPECT_EQ(forwarded(), buildCheck());
        // This frame and the next hold the same bytes but are different messages, so both have to
        // be read.
        EXPECT_EQ(forwarded(), (std::vector<std::uint8_t>{2, 1})) << "own index, own flag";
        EXPECT_EQ(forwarded(), (std::vector<std::uint8_t>{2, 1})) << "final word passed on";
        CSimNetBoard& board = machine.board();
        EXPECT_EQ(board.machines(), 3);
        EXPECT_EQ(board.status1(), 0x0101) << "own flag 1 + 256 x playable 1";
        EXPECT_EQ(le_word(board.sendHalf(), 2), 0x0102) << "flag 1, index 2";
        EXPECT_EQ(le_word(board.gameHalf(), 1), 0x0102) << "header copied into the game half";
        // Several frames, so that a wait message written in every frame would show up in the count
        // below.
        for (int i = 0; i < 5; ++i) {
            machine.runFrame();
        }
        if (expectedKnown) {
            EXPECT_EQ(board.state(), kNetBoardStateReady);
            EXPECT_EQ(log.count("VESTARI_MODEL3_NETBOARD_ENUMERATION_WAIT machines=3 expected=3"), 1u);
        } else {
            EXPECT_EQ(board.state(), kNetBoardStateDisconnected);
            // No slot takes any room, so the size is just the 256-byte header. It would fit, which
            // leaves the empty segment as the reason for the refusal.
            EXPECT_TRUE(log.contains("NetBoard rejected unsafe layout: machines=3 segment=0 bytes=256"));
            EXPECT_TRUE(forwarded().empty());
        }
        EXPECT_EQ(vestari_sim_netboard_exchange_count(), 0u);
        // Giving up over the layout does not count as a disconnect, even in the pass that ends in
        // the disconnected state.
        EXPECT_EQ(vestari_sim_netboard_disconnect_count(), 0u);
    }
}

} // namespace
