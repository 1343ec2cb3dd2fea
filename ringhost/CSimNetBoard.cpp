/*
 * Simulates the network board that links cabinets, as a state machine that RunFrame advances once
 * a frame: Start, Init, Testing, Ready, and Disconnected when the link is lost. GetGame has to
 * come before Init, which picks the protocol type and opens the sender and receiver; a background
 * thread then connects both directions and raises connected_, which Testing waits for before it
 * shakes hands. The net buffer has two halves, one for the link and one the game sees as comm RAM,
 * and SwapHalves exchanges them. Reset returns to Start and sets a new startup hold. Each running
 * frame past the hold also publishes state and segment samples to the shared telemetry.
 */
#include "ringhost/CSimNetBoard.h"

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "ringhost/LinkLog.h"
#include "ringhost/NetBoardTelemetry.h"
#include "ringhost/RunningFlag.h"
#include "ringhost/TwoMachinePipeline.h"

namespace vestari {

namespace {

// Frames left before the board starts linking, so the game can boot first. One per
// process, as is the board.
std::uint32_t g_startupHold = 0;

bool name_in(const std::string& name, std::initializer_list<const char*> names) {
    for (const char* candidate : names) {
        if (name == candidate) {
            return true;
        }
    }
    return false;
}

} // namespace

// The game's own name is tried first and its parent's only when that gives 0, so a clone of a
// listed game gets the parent's type. A result of 0 means neither is known, and Init then reports
// an error.
std::uint32_t netboard_game_type(const GameRecord& game) {
    auto type_of = [](const std::string& name) -> std::uint32_t {
        if (name_in(name, {"daytona2", "harley", "scud", "srally2", "skichamp", "spikeout", "spikeofe"})) {
            return 1;
        }
        if (name_in(name, {"lemans24", "von2", "dirtdvls"})) {
            return 2;
        }
        return 0;
    };
    std::uint32_t type = type_of(game.name);
    return type != 0 ? type : type_of(game.parent);
}

// A value of 0 in the first key counts as unset and falls through to the second.
std::uint32_t VestariNetNodeRole(const ConfigTree& config) {
    std::uint32_t role = config.u32("VestariNetNodeRole");
    return role != 0 ? role : config.u32("VestariLinkRole");
}

namespace {

// Ring members are numbered by ordinal; the legacy link by cabinet role (the loopback's
// previous hop is itself).
bool ring_numbering(const ConfigTree& config) {
    // A missing total counts as 0, so without ring settings the numbering goes by role.
    return config.optional_u32("VestariRingExpectedTotalMembers").value_or(0) >= 2;
}

std::string ring_room(const ConfigTree& config) {
    return config.has("VestariRingRoomId") ? config.text("VestariRingRoomId") : std::string();
}

} // namespace

// Both ends build the greeting here, so what one machine sends as its own hello is byte for byte
// what the next hop expects from its previous one. Room "A" and member 2 give "VESTARI_LINK_HELLO
// room=A member=2", with no NUL at the end.
std::vector<std::uint8_t> netboard_link_hello(const std::string& room, std::uint32_t member) {
    const std::string text = "VESTARI_LINK_HELLO room=" + room + " member=" + std::to_string(member);
    return {text.begin(), text.end()};
}

std::vector<std::uint8_t> netboard_own_hello(const ConfigTree& config) {
    if (ring_numbering(config)) {
        return netboard_link_hello(ring_room(config), config.optional_u32("VestariRingOrdinal").value_or(0));
    }
    return netboard_link_hello(ring_room(config), VestariNetNodeRole(config));
}

// Gives the hello that the machine before this one sends, so that Init can tell the receiver whom
// to expect. By role, 1 expects 2 and 2 expects 1; another role expects its own number.
std::vector<std::uint8_t> netboard_previous_hop_hello(const ConfigTree& config) {
    if (ring_numbering(config)) {
        const std::uint32_t total = config.u32("VestariRingExpectedTotalMembers");
        const std::uint32_t ordinal = config.optional_u32("VestariRingOrdinal").value_or(0) % total;
        // The total is added before 1 is taken off because the numbers are unsigned: in a ring of
        // 3, ordinal 0 gives (0 + 3 - 1) % 3 = 2, where 0 - 1 would wrap round.
        return netboard_link_hello(ring_room(config), (ordinal + total - 1) % total);
    }
    const std::uint32_t role = VestariNetNodeRole(config);
    return netboard_link_hello(ring_room(config), role == 1 ? 2 : role == 2 ? 1 : role);
}

// The pipeline, hold and telemetry are shared by the process, so a new board clears what an
// earlier one left. The prefetch is stopped first, before the pipeline is replaced.
CSimNetBoard::CSimNetBoard(const ConfigTree& config) : config_(config) {
    auto& t = netboard_telemetry();
    VestariStopTwoMachineReceivePrefetch();
    two_machine_pipeline() = TwoMachinePipeline{};
    g_startupHold = 0;
    t.clear();
}

// The order matters: the connect thread uses sender_ and receiver_, so it is told to quit and
// joined before they are released. A std::thread destroyed while still joinable would end the
// process.
CSimNetBoard::~CSimNetBoard() {
    VestariStopTwoMachineReceivePrefetch();
    quit_.store(true);
    if (connectThread_.joinable()) {
        connectThread_.join();
    }
    game_.reset();
    receiver_.reset();
    sender_.reset();
}

std::uint32_t CSimNetBoard::startupHold() const { return g_startupHold; }

void CSimNetBoard::SaveState(CBlockFile*) {}
void CSimNetBoard::LoadState(CBlockFile*) {}

void CSimNetBoard::GetGame(const GameRecord& game) { game_ = std::make_unique<GameRecord>(game); }

// The static empty string gives the returned reference something lasting to point at before
// GetGame.
const std::string& CSimNetBoard::ShortName() const {
    static const std::string none;
    return game_ ? game_->name : none;
}

// The parent counts too, so a test for "harley" also holds for its clones. False while no game is
// set.
bool CSimNetBoard::NameIs(const char* shortName) const {
    return game_ && (game_->name == shortName || game_->parent == shortName);
}

// Roles 1 to 3 power the board without waiting for the game, except for von2. Init and the power
// register apply the same rule, so the three places have to change together.
bool CSimNetBoard::AutomaticPowerOn() const {
    const std::uint32_t role = VestariNetNodeRole(config_);
    return role >= 1 && role <= 3 && !NameIs("von2");
}

std::optional<std::uint32_t> CSimNetBoard::ExpectedTotalMembers() const {
    return config_.optional_u32("VestariRingExpectedTotalMembers");
}

// True when this machine's next hop is itself.
bool CSimNetBoard::LoopbackLink() const { return portIn_ == portOut_ && addressOut_ == "127.0.0.1"; }

// The offset is in bytes and is not checked against the size of the RAM; only a null pointer is
// handled, reading as 0. The copy keeps host byte order and needs no alignment.
std::uint16_t CSimNetBoard::NetRAM16(std::size_t offset) const {
    std::uint16_t value = 0;
    if (netRAM_ != nullptr) {
        std::memcpy(&value, netRAM_ + offset, sizeof value);
    }
    return value;
}

void CSimNetBoard::SetNetRAM16(std::size_t offset, std::uint16_t value) {
    if (netRAM_ != nullptr) {
        std::memcpy(netRAM_ + offset, &value, sizeof value);
    }
}

// The two configuration words lie at different offsets for the two game types.
std::uint16_t CSimNetBoard::Config0() const { return IsType1() ? NetRAM16(0x402) : NetRAM16(0x204); }
std::uint16_t CSimNetBoard::Config1() const { return IsType1() ? NetRAM16(0x404) : NetRAM16(0x206); }

// Type 1 knows only first (0) and other (1). Type 2 also has a relay: role 1 gives 0, role 2 gives
// 1 and role 3 gives 0x8000. With an unknown game type nothing is written.
void CSimNetBoard::WriteRoleWords(std::uint32_t role) {
    if (gameType_ == 1) {
        SetNetRAM16(0x400, role == 1 ? 0 : 1);
    } else if (gameType_ == 2) {
        SetNetRAM16(0x200, role == 1 ? 0 : role == 2 ? 1 : 0x8000);
    }
}

// Only the pointers move, no data is copied. After Init the link has the first half and the game
// the second; the first swap gives the link the second and the game the first. Pointers got from
// Slot before a swap therefore belong to the other role after it.
void CSimNetBoard::SwapHalves() {
    halfFlag_ = !halfFlag_;
    std::uint8_t* first = netBuffer_;
    std::uint8_t* second = netBuffer_ + kNetBufferHalf;
    sendHalf_ = halfFlag_ ? second : first;
    gameHalf_ = halfFlag_ ? first : second;
}

// Slots lie back to back after the header, so slot 2 with segments of 0x100 bytes starts 0x200
// past it. Callers check that the slot fits.
std::uint8_t* CSimNetBoard::Slot(std::uint8_t* half, std::size_t slot) const {
    return half + kNetHeaderBytes + slot * segmentSize_;
}

// One slot more than there are machines has to fit: 3 machines with segments of 0x100 bytes need
// 0x400. The count is widened first, so the product is not cut to a smaller type.
bool CSimNetBoard::ValidLayout() const {
    return machines_ > 0 && segmentSize_ > 0 &&
           (static_cast<std::size_t>(machines_) + 1) * segmentSize_ <= kNetSlotSpace;
}

bool CSimNetBoard::SendEmptyFrame() { return sender_ != nullptr && sender_->Send(nullptr, 0); }

// RunFrame has no case for this state, so the board stays idle in it until a reset goes back to
// Start.
void CSimNetBoard::MarkDisconnected() {
    state_ = kNetBoardStateDisconnected;
    if (IsType1()) {
        status1_ = 0x40;
    }
}

// Returns true on failure. False covers success, but also a game without a net board and a network
// switched off, which attached_ tells apart.
bool CSimNetBoard::Init(std::uint8_t* netRAM, std::uint8_t* netBuffer) {
    netRAM_ = netRAM;
    netBuffer_ = netBuffer;
    halfFlag_ = false;
    // These two must agree with halfFlag_ being false, or the first SwapHalves would leave both
    // sides on the halves they had.
    sendHalf_ = netBuffer_;
    gameHalf_ = netBuffer_ + kNetBufferHalf;

    if (!game_ || !game_->requiresNetBoard) {
        attached_ = false;
        return false;
    }
    attached_ = config_.boolean("Network");
    if (!attached_) {
        return false;
    }
    gameType_ = netboard_game_type(*game_);
    if (gameType_ == 0) {
        ErrorLog("Game not recognized or supported");
        return true;
    }
    const std::uint32_t role = VestariNetNodeRole(config_);
    // The type 1 role word has no relay value, so role 3 is refused here before any port is
    // opened.
    if (role == 3 && gameType_ == 1) {
        ErrorLog("Relay/satellite role is not valid for a Type-1 NetBoard game");
        return true;
    }
    // The power comes on here, before the game writes to the power register, and the hold keeps
    // the link idle while it boots.
    if (role >= 1 && role <= 3 && !NameIs("von2")) {
        running_ = true;
        g_startupHold = kNetBoardStartupHold;
        InfoLog("VESTARI_MODEL3_NETBOARD_AUTO_POWER role=%u game=%s stable_frames=%u", role, ShortName().c_str(),
                kNetBoardStartupHold);
    }
    state_ = kNetBoardStateStart;
    portIn_ = config_.u16("PortIn");
    portOut_ = config_.u16("PortOut");
    addressOut_ = config_.text("AddressOut");
    sender_ = std::make_unique<TCPSend>(addressOut_, portOut_);
    receiver_ = std::make_unique<TCPReceive>(portIn_);
    if (!receiver_->Listening()) {
        // Another program holds the port: no previous hop could ever reach this machine.
        initError_ = "NetBoard cannot listen on port " + std::to_string(portIn_) + ": " + receiver_->listenError();
        ErrorLog("%s", initError_.c_str());
        // With both ends gone, the Start state finds no sender or receiver and starts no connect
        // thread.
        receiver_.reset();
        sender_.reset();
        return true;
    }
    // Outside a ring of three or more the previous hop is the next hop, so its address is known.
    const bool previousIsNext = config_.optional_u32("VestariRingExpectedTotalMembers").value_or(0) < 3;
    // In a larger ring no address can be given, so the expected hello alone names the previous
    // hop.
    receiver_->ExpectPeer(previousIsNext ? std::optional<std::string>(addressOut_) : std::nullopt,
                          netboard_previous_hop_hello(config_));
    return false;
}

// The comm RAM is the game half of the net buffer; accesses outside it read 0 and write nothing.
std::uint8_t CSimNetBoard::ReadCommRAM8(unsigned offset) {
    if (gameHalf_ == nullptr || offset >= kNetBufferHalf) {
        return 0;
    }
    return gameHalf_[offset];
}

// The whole word has to fit: the last offset that reads data is kNetBufferHalf - 2, and one byte
// further gives 0 rather than half a word.
std::uint16_t CSimNetBoard::ReadCommRAM16(unsigned offset) {
    std::uint16_t value = 0;
    if (gameHalf_ != nullptr && offset + sizeof value <= kNetBufferHalf) {
        std::memcpy(&value, gameHalf_ + offset, sizeof value);
    }
    return value;
}

std::uint32_t CSimNetBoard::ReadCommRAM32(unsigned offset) {
    std::uint32_t value = 0;
    if (gameHalf_ != nullptr && offset + sizeof value <= kNetBufferHalf) {
        std::memcpy(&value, gameHalf_ + offset, sizeof value);
    }
    return value;
}

void CSimNetBoard::WriteCommRAM8(unsigned offset, std::uint8_t value) {
    if (gameHalf_ != nullptr && offset < kNetBufferHalf) {
        gameHalf_[offset] = value;
    }
}

// A word that would cross the end of the half is dropped whole, so no part of it is written.
void CSimNetBoard::WriteCommRAM16(unsigned offset, std::uint16_t value) {
    if (gameHalf_ != nullptr && offset + sizeof value <= kNetBufferHalf) {
        std::memcpy(gameHalf_ + offset, &value, sizeof value);
    }
}

void CSimNetBoard::WriteCommRAM32(unsigned offset, std::uint32_t value) {
    if (gameHalf_ != nullptr && offset + sizeof value <= kNetBufferHalf) {
        std::memcpy(gameHalf_ + offset, &value, sizeof value);
    }
}

// While the board is off every register reads 0. Writes have no such check, since the power
// register has to work when the board is off.
std::uint16_t CSimNetBoard::ReadIORegister(unsigned reg) {
    if (!IsRunning()) {
        return 0;
    }
    switch (reg) {
    case 0x00:
        return ioreg0_;
    case 0x88:
        return status0_;
    case 0x8a:
        return status1_;
    default:
        ErrorLog("read from unknown IO register 0x%02x", reg);
        return 0;
    }
}

void CSimNetBoard::WriteIORegister(unsigned reg, std::uint16_t value) {
    switch (reg) {
    case 0x00:
        ioreg0_ = value;
        break;
    case 0x88:
        status0_ = value;
        break;
    case 0x8a:
        status1_ = value;
        break;
    case 0xC0: {
        const std::uint32_t role = VestariNetNodeRole(config_);
        // With automatic power a write of 0 still resets the board but does not leave it off.
        const bool automatic = role >= 1 && role <= 3 && !NameIs("von2");
        if (value == 0) {
            Reset();
        }
        // Reset sets running_ as well, so this has to come after it to have the last word.
        running_ = value != 0 || automatic;
        InfoLog("VESTARI_MODEL3_NETBOARD_POWER_WRITE data=%u role=%u running=%u stable_frames=%u resets=%u",
                static_cast<unsigned>(value), role, running_ ? 1u : 0u, g_startupHold,
                netboard_telemetry().resetCount.load());
        break;
    }
    default:
        ErrorLog("write to unknown IO register 0x%02x", reg);
        break;
    }
}

// Runs on connectThread_. It first reaches the next hop and then waits for the previous one to
// reach us, and raises connected_ only when both directions stand. If told to stop it returns with
// the flag still false.
void CSimNetBoard::ConnectProcedure() {
    if (connected_.load()) {
        return;
    }
    std::printf("Connecting to %s:%i ..\n", addressOut_.c_str(), static_cast<int>(portOut_));
    std::fflush(stdout);
    const auto hello = netboard_own_hello(config_);
    const auto& running = ringhost_running();
    // Either the destructor, through quit_, or the end of the whole program stops the waiting.
    // Each loop checks this, so that the join in the destructor can finish.
    const auto stopping = [&] { return quit_.load() || !running.load(std::memory_order_acquire); };
    for (;;) {
        connectAttempts_.fetch_add(1);
        // The hello goes first, so the next hop takes this connection as its previous hop.
        if (sender_->Connect(stopping) && sender_->Send(hello.data(), static_cast<int>(hello.size()))) {
            break;
        }
        if (stopping()) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kNetBoardConnectPauseMs));
    }
    // The next hop may be up long before the previous one, so this wait has no time limit of its
    // own.
    while (!receiver_->Connected()) {
        if (stopping()) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("Successfully connected.\n");
    std::fflush(stdout);
    connected_.store(true);
}

// One step of the board per frame. Role words and the startup hold come before the state machine,
// and telemetry after it, so a state change is published in the frame that made it.
void CSimNetBoard::RunFrame() {
    if (!IsRunning()) {
        return;
    }
    const std::uint32_t role = VestariNetNodeRole(config_);
    const bool nodeRole = role >= 1 && role <= 3;
    // Written again each frame, also during the hold, so the role is in place even if the game
    // clears or overwrites that RAM while it boots.
    if (nodeRole) {
        WriteRoleWords(role);
    }
    // The frame that brings the count to 0 returns as well, so a hold of N skips N whole frames.
    if (g_startupHold > 0) {
        --g_startupHold;
        if (g_startupHold == 0) {
            InfoLog("VESTARI_MODEL3_NETBOARD_AUTO_STABLE role=%u game=%s resets=%u", role, ShortName().c_str(),
                    netboard_telemetry().resetCount.load());
        }
        return;
    }
    // Supplies a default geometry only when both words are still 0; as soon as one is set, the
    // values in RAM stand.
    if (nodeRole && IsType1() && NameIs("harley") && NetRAM16(0x402) == 0 && NetRAM16(0x404) == 0) {
        SetNetRAM16(0x402, 0x4000);
        SetNetRAM16(0x404, 0x0800);
        InfoLog("VESTARI_MODEL3_NETBOARD_AUTO_GEOMETRY role=%u game=%s config0=0x%04x config1=0x%04x", role,
                ShortName().c_str(), 0x4000u, 0x0800u);
    }

    const auto began = LinkClock::now();
    // Decided before the switch because the exchange can change state_: a link lost in this frame
    // is then still recorded, and counted as a disconnect below.
    const bool recordExchange = state_ == kNetBoardStateReady && ValidLayout() && machines_ != 2;
    ringSendMs_ = 0;
    ringReceiveMs_ = 0;

    switch (state_) {
    case kNetBoardStateStart:
        // Reset comes back to this state, and the flag keeps it from starting a second thread.
        // Assigning to a std::thread that is still joinable would end the process.
        if (!connected_.load() && !connectThreadStarted_ && sender_ && receiver_) {
            connectThreadStarted_ = true;
            connectThread_ = std::thread([this] {
                ConnectProcedure();
                SDL_TLSCleanup(); // SDL keeps per-thread error text that only this frees
            });
        }
        status0_ = 0;
        status1_ = NameIs("dirtdvls") ? 0x4004 : 0xE000;
        state_ = kNetBoardStateInit;
        break;
    case kNetBoardStateInit:
        // Clears both halves on every frame spent in Init, so it has to come before the marker
        // bytes are set below.
        std::memset(netBuffer_, 0, 2 * kNetBufferHalf);
        if (IsType1()) {
            // Roles 1 and 2 put the start value in status0_ themselves, so they leave Init without
            // the game writing it. Without such a role the board waits here for bit 15.
            if ((role == 1 || role == 2) && (status0_ & 0x8000) == 0) {
                status0_ = 0xF000;
                InfoLog("VESTARI_MODEL3_NETBOARD_AUTO_INIT role=%u game=%s", role, ShortName().c_str());
            }
            if ((status0_ & 0x8000) != 0) {
                ioreg0_ |= 1;
                // Only exactly 0xF000 moves on to Testing. Another value with bit 15 set, such as
                // 0x8000, is acknowledged through ioreg0_ and cleared, and the board stays in
                // Init.
                if (status0_ == 0xF000) {
                    status1_ = 0;
                    // The pair reads as the little-endian word 0x0100.
                    sendHalf_[114] = 0x00;
                    sendHalf_[115] = 0x01;
                    state_ = kNetBoardStateTesting;
                    ResetHandshake();
                }
                status0_ = 0;
            }
        } else {
            // Type 2 does not wait for the game and leaves Init in a single frame.
            status1_ = 0;
            frameCounter_ = 0;
            state_ = kNetBoardStateTesting;
            ResetHandshake();
        }
        break;
    case kNetBoardStateTesting:
        // The register goes up each frame even before the link stands, so a game that reads it
        // sees the test advancing.
        if (IsType1()) {
            ++status0_;
        }
        // Polled without blocking, so the game goes on running while the connect thread waits for
        // its peers.
        if (connected_.load()) {
            Handshake();
        }
        break;
    case kNetBoardStateReady:
        // With two machines the exchange is not made from RunFrame; this step serves the other
        // counts.
        if (machines_ != 2) {
            RingExchange();
        }
        break;
    default:
        break;
    }

    auto& t = netboard_telemetry();
    if (recordExchange) {
        t.record_exchange(elapsed_ms(began, LinkClock::now()), ringSendMs_, ringReceiveMs_);
        if (state_ == kNetBoardStateDisconnected) {
            t.disconnectCount.fetch_add(1);
        }
    }
    PublishState();
    SampleRingSegments();
    PublishFields();
}

// Ends the current link session but keeps the sockets and the connect thread, so the next Start
// can go straight to a new handshake. What runs on the prefetch and the pipeline is stopped before
// their state is cleared.
void CSimNetBoard::Reset() {
    VestariStopTwoMachineReceivePrefetch();
    auto& t = netboard_telemetry();
    t.resetCount.fetch_add(1);
    t.state.store(kNetBoardStateStart);

    // With no board or no game there is no link to wind down, so it just powers off.
    if (!attached_ || !game_) {
        running_ = false;
        g_startupHold = 0;
        state_ = kNetBoardStateStart;
        return;
    }
    const std::uint32_t expected = ExpectedTotalMembers().value_or(0);
    // True while a ring of more than two knows its machine count but not yet its segment size.
    // With 3 expected, 3 found and segment size 0, no empty frame is sent and none is waited for.
    const bool enumerationWait = machines_ > 0 && segmentSize_ == 0 && expected > 2 && machines_ > 2;
    // The empty frame is sent only from Ready, where the other machines are exchanging and would
    // otherwise wait for data.
    if (state_ == kNetBoardStateReady && !enumerationWait) {
        SendEmptyFrame();
        if (machines_ != 2) {
            // The empty frame goes around the ring and comes back to us.
            ReceiveBounded(frame_);
        }
    }
    if (receiver_) {
        vestari_tcp_receive_reset_frame(receiver_.get());
    }
    two_machine_pipeline().clear_for_reset();
    ResetHandshake();

    if (AutomaticPowerOn()) {
        running_ = true;
        const auto total = ExpectedTotalMembers();
        // A ring with more than two members uses its own hold length after a reset; Init uses the
        // startup hold for all sizes.
        g_startupHold = (total && *total > 2) ? kNetBoardRingResetHold : kNetBoardStartupHold;
    } else {
        running_ = false;
        g_startupHold = 0;
    }
    state_ = kNetBoardStateStart;
}

// Takes an index in words, not bytes: word 1 is bytes 2 and 3. Built from bytes, the result does
// not depend on host order.
static std::uint16_t le_word(const std::uint8_t* half, std::size_t word) {
    return static_cast<std::uint16_t>(half[2 * word] | (half[2 * word + 1] << 8));
}

void CSimNetBoard::PublishState() {
    auto& t = netboard_telemetry();
    // The exchange hands back the last published state, so each change is logged once and not on
    // every frame. Reset stores Start there, which lets the next Ready count as a new transition.
    const int previous = t.state.exchange(state_);
    if (state_ == kNetBoardStateReady && previous != kNetBoardStateReady) {
        t.readyTransitions.fetch_add(1);
        InfoLog("VESTARI_MODEL3_NETBOARD_STATE state=ready machines=%u segment=%u status0=0x%04x status1=0x%04x "
                "resets=%u config0=0x%04x config1=0x%04x comm_machines=0x%04x comm_index=0x%04x",
                static_cast<unsigned>(machines_), static_cast<unsigned>(segmentSize_),
                static_cast<unsigned>(status0_), static_cast<unsigned>(status1_), t.resetCount.load(),
                static_cast<unsigned>(Config0()), static_cast<unsigned>(Config1()),
                static_cast<unsigned>(le_word(sendHalf_, 1)), static_cast<unsigned>(le_word(sendHalf_, 2)));
    } else if (state_ == kNetBoardStateDisconnected && previous != kNetBoardStateDisconnected) {
        InfoLog("VESTARI_MODEL3_NETBOARD_STATE state=disconnected exchanges=%llu disconnect=%u deferred=%llu "
                "max_extra=%u status0=0x%04x status1=0x%04x resets=%u",
                static_cast<unsigned long long>(t.exchangeCount), t.disconnectCount.load(),
                static_cast<unsigned long long>(t.deferredFrames), t.maxConsecutiveDeferred,
                static_cast<unsigned>(status0_), static_cast<unsigned>(status1_), t.resetCount.load());
    }
}

// Runs every frame past the hold, also when nothing changed, so readers see current values without
// touching the board's own fields.
void CSimNetBoard::PublishFields() {
    auto& t = netboard_telemetry();
    t.connected.store(connected_.load() ? 1 : 0);
    t.machines.store(machines_);
    t.status0.store(status0_);
    t.status1.store(status1_);
    t.segmentSize.store(segmentSize_);
}

namespace {

// The defaults stand for a slot that was not examined, and appear in the log as zeros and an empty
// preview.
struct SlotSample {
    bool examined = false;
    std::uint32_t hash = 0;
    std::uint32_t nonzero = 0;
    std::string preview;
};

} // namespace

// Now and then checks what the machines put in the game half, and publishes it only when the slots
// look as a working link should. The candidate line is logged in either case, so a sample that was
// turned down can still be traced.
void CSimNetBoard::SampleRingSegments() {
    auto& t = netboard_telemetry();
    const std::uint64_t count = t.exchangeCount;
    if (count < 600 || machines_ < 2 || segmentSize_ == 0 || gameHalf_ == nullptr) {
        return;
    }
    const bool two = machines_ == 2;
    // Two machines are sampled at 600, 1200 and so on; larger rings at two counts running, 600 and
    // 601, then 1200 and 1201.
    if (two ? (count % 600) != 0 : (count % 600) >= 2) {
        return;
    }
    const std::size_t examine = two ? 2 : 4;
    SlotSample slots[4];
    for (std::size_t k = 0; k < examine; ++k) {
        if (kNetHeaderBytes + (k + 1) * segmentSize_ > kNetBufferHalf) {
            break; // never read past the half, whatever the segment size became
        }
        // The game half holds what the game itself reads, so the sample shows received data as the
        // game sees it.
        const std::uint8_t* data = Slot(gameHalf_, k);
        slots[k].examined = true;
        slots[k].hash = netboard_segment_hash(data, segmentSize_);
        slots[k].nonzero = netboard_segment_nonzero(data, segmentSize_);
        slots[k].preview = VestariNetBoardSegmentNonZeroPreview(data, segmentSize_);
    }
    const unsigned commMachines = le_word(gameHalf_, 1);
    const unsigned commIndex = le_word(gameHalf_, 2);
    InfoLog("VESTARI_MODEL3_NETBOARD_SEGMENT_CANDIDATE exchanges=%llu machines=%u comm_machines=0x%04x "
            "comm_index=0x%04x nonzero=%u/%u/%u/%u",
            static_cast<unsigned long long>(count), static_cast<unsigned>(machines_), commMachines, commIndex,
            slots[0].nonzero, slots[1].nonzero, slots[2].nonzero, slots[3].nonzero);

    bool publish = false;
    if (two) {
        // With two machines both slots need data; one silent side holds the sample back.
        publish = slots[0].nonzero > 0 && slots[1].nonzero > 0;
    } else {
        const std::uint32_t playable = config_.optional_u32("VestariRingExpectedPlayableMembers").value_or(0);
        // With three machines slot 3 is left out of the count, because below it has to be a repeat
        // of slot 0 and would count one machine twice.
        const std::size_t counted = machines_ == 3 ? 3 : 4;
        std::uint32_t withData = 0;
        for (std::size_t k = 0; k < counted; ++k) {
            withData += slots[k].nonzero > 0 ? 1u : 0u;
        }
        // The slots with data have to match the configured playable count exactly: in a ring of 3
        // with 2 playable and a relay, 2 filled slots pass and 3 do not. A missing setting counts
        // as 0 and publishes nothing.
        publish = playable >= 1 && playable <= machines_ && withData == playable;
        if (machines_ == 3) {
            // For example, nonzero counts 5/9/7/5 pass with 3 playable members if slots 0 and 3
            // also have the same hash.
            publish = publish && slots[3].nonzero == slots[0].nonzero && slots[3].hash == slots[0].hash;
        }
    }
    // A sample turned down leaves the last good one in the telemetry.
    if (!publish) {
        return;
    }
    for (std::size_t k = 0; k < 4; ++k) {
        t.segmentHash[k].store(slots[k].hash);
        t.segmentNonZero[k].store(slots[k].nonzero);
    }
    // A segment shorter than 64 bytes fills only part of the prefix, so both are zeroed first to
    // leave nothing of an earlier sample behind them.
    const std::size_t prefix = segmentSize_ < 64 ? segmentSize_ : 64;
    t.prefix0.fill(0);
    t.prefix1.fill(0);
    std::memcpy(t.prefix0.data(), Slot(gameHalf_, 0), prefix);
    std::memcpy(t.prefix1.data(), Slot(gameHalf_, 1), prefix);
    t.sampleExchange = count;
    t.sampleCommMachines = commMachines;
    t.sampleCommIndex = commIndex;
    InfoLog("VESTARI_MODEL3_NETBOARD_SEGMENTS exchanges=%llu machines=%u comm_machines=0x%04x comm_index=0x%04x "
            "hash=%08x/%08x/%08x/%08x nonzero=%u/%u/%u/%u",
            static_cast<unsigned long long>(count), static_cast<unsigned>(machines_), commMachines, commIndex,
            slots[0].hash, slots[1].hash, slots[2].hash, slots[3].hash, slots[0].nonzero, slots[1].nonzero,
            slots[2].nonzero, slots[3].nonzero);
    InfoLog("VESTARI_MODEL3_NETBOARD_SEGMENT_NZ exchanges=%llu s0=%s s1=%s s2=%s s3=%s",
            static_cast<unsigned long long>(count), slots[0].preview.c_str(), slots[1].preview.c_str(),
            slots[2].preview.c_str(), slots[3].preview.c_str());
}

// The counterpart of SampleRingSegments for a link of two. It logs the timing percentiles first,
// whether or not segments can be read, then publishes the slots without the data checks that the
// ring sampling makes.
void CSimNetBoard::PublishTwoMachineSegments() {
    auto& t = netboard_telemetry();
    const std::uint64_t count = t.exchangeCount;
    InfoLog("VESTARI_MODEL3_NETBOARD_PHASES exchanges=%llu samples=%zu post_send_to_begin_p50=%.3f "
            "post_send_to_begin_p95=%.3f post_send_to_begin_max=%.3f ppc_start_to_finish_p50=%.3f "
            "ppc_start_to_finish_p95=%.3f ppc_start_to_finish_max=%.3f receive_prefetch_wait_p50=%.3f "
            "receive_prefetch_wait_p95=%.3f receive_prefetch_wait_max=%.3f peer_commit_to_ppc_p50=%.3f "
            "peer_commit_to_ppc_p95=%.3f peer_commit_to_ppc_max=%.3f ppc_finish_to_send_p50=%.3f "
            "ppc_finish_to_send_p95=%.3f ppc_finish_to_send_max=%.3f",
            static_cast<unsigned long long>(count), t.phaseCount,
            VestariTwoMachinePhasePercentile(t.postSendToBegin, t.phaseCount, 0.5),
            VestariTwoMachinePhasePercentile(t.postSendToBegin, t.phaseCount, 0.95),
            VestariTwoMachinePhasePercentile(t.postSendToBegin, t.phaseCount, 1.0),
            VestariTwoMachinePhasePercentile(t.startToFinish, t.phaseCount, 0.5),
            VestariTwoMachinePhasePercentile(t.startToFinish, t.phaseCount, 0.95),
            VestariTwoMachinePhasePercentile(t.startToFinish, t.phaseCount, 1.0),
            VestariNetBoardPercentile(t.prefetchWait, t.prefetchCount, 0.5),
            VestariNetBoardPercentile(t.prefetchWait, t.prefetchCount, 0.95), t.prefetchWaitMax,
            VestariTwoMachinePhasePercentile(t.peerCommitToMainBoard, t.phaseCount, 0.5),
            VestariTwoMachinePhasePercentile(t.peerCommitToMainBoard, t.phaseCount, 0.95),
            t.peerCommitToMainBoardMax, VestariTwoMachinePhasePercentile(t.finishToSend, t.phaseCount, 0.5),
            VestariTwoMachinePhasePercentile(t.finishToSend, t.phaseCount, 0.95), t.finishToSendMax);

    // Three slots have to fit, the most the loop below reads. The unsigned factor and the test for
    // 0 also cover a link whose size is not yet known.
    if (segmentSize_ == 0 || 3u * segmentSize_ > kNetSlotSpace) {
        return;
    }
    const std::size_t examine = machines_ < 4 ? machines_ : 4;
    std::string previews[4];
    // Two machines fill slots 0 and 1 only; the previews of the rest stay empty in the log.
    for (std::size_t k = 0; k < examine && k < 3; ++k) {
        const std::uint8_t* data = Slot(gameHalf_, k);
        t.segmentHash[k].store(netboard_segment_hash(data, segmentSize_));
        t.segmentNonZero[k].store(netboard_segment_nonzero(data, segmentSize_));
        previews[k] = VestariNetBoardSegmentNonZeroPreview(data, segmentSize_);
    }
    const std::size_t prefix = segmentSize_ < 64 ? segmentSize_ : 64;
    t.prefix0.fill(0);
    t.prefix1.fill(0);
    // Both prefixes are copied whatever the machine count; the check above that three slots fit
    // covers slot 1.
    std::memcpy(t.prefix0.data(), Slot(gameHalf_, 0), prefix);
    std::memcpy(t.prefix1.data(), Slot(gameHalf_, 1), prefix);
    t.sampleExchange = count;
    t.sampleCommMachines = le_word(gameHalf_, 1);
    t.sampleCommIndex = le_word(gameHalf_, 2);
    // Logs the values back from the telemetry, so the line shows what a reader of it gets,
    // including slots this call did not store.
    InfoLog("VESTARI_MODEL3_NETBOARD_SEGMENTS exchanges=%llu machines=%u comm_machines=0x%04x comm_index=0x%04x "
            "hash=%08x/%08x/%08x/%08x nonzero=%u/%u/%u/%u",
            static_cast<unsigned long long>(count), static_cast<unsigned>(machines_), t.sampleCommMachines,
            t.sampleCommIndex, t.segmentHash[0].load(), t.segmentHash[1].load(), t.segmentHash[2].load(),
            t.segmentHash[3].load(), t.segmentNonZero[0].load(), t.segmentNonZero[1].load(),
            t.segmentNonZero[2].load(), t.segmentNonZero[3].load());
    InfoLog("VESTARI_MODEL3_NETBOARD_SEGMENT_NZ exchanges=%llu s0=%s s1=%s s2=%s s3=%s",
            static_cast<unsigned long long>(count), previews[0].c_str(), previews[1].c_str(), previews[2].c_str(),
            previews[3].c_str());
}

} // namespace vestari
