#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ringhost/ConfigTree.h"
#include "ringhost/GameRecord.h"
#include "ringhost/INetBoard.h"
#include "ringhost/TCPReceive.h"
#include "ringhost/TCPSend.h"

namespace vestari {

// Board states.
enum : int {
    kNetBoardStateNone = -1,
    kNetBoardStateStart = 0,
    kNetBoardStateInit = 1,
    kNetBoardStateTesting = 2,
    kNetBoardStateReady = 3,
    kNetBoardStateDisconnected = 4,
};

inline constexpr std::size_t kNetBufferHalf = 0x10000;
inline constexpr std::size_t kNetHeaderBytes = 256;
inline constexpr std::size_t kNetSlotSpace = kNetBufferHalf - kNetHeaderBytes; // 65280
inline constexpr std::uint32_t kNetBoardStartupHold = 360;
inline constexpr std::uint32_t kNetBoardRingResetHold = 8;

// The 8 bytes every build allowed to link with this one sends to prove it.
// Builds that open their link with the hello carry 0x02.
inline constexpr std::uint8_t kNetBoardBuildCheck[8] = {'V', 'S', 'T', 'R', 'L', 'N', 'K', 0x02};

// Pause between connect attempts after the first, so a missing next hop is not flooded.
inline constexpr int kNetBoardConnectPauseMs = 20;
// Frames a master drops per frame before its build check: a previous hop that keeps sending
// must not hold the frame.
inline constexpr int kHandshakeDrainPerFrame = 64;

// Game type from the short name or the parent's: 1 Type 1, 2 Type 2, 0 unknown.
std::uint32_t netboard_game_type(const GameRecord& game);
// "VestariNetNodeRole", or "VestariLinkRole" when that is 0.
std::uint32_t VestariNetNodeRole(const ConfigTree& config);

// The first link frame a machine sends its next hop once connected: the ring's room and the
// sender's place in it. The receiver takes a peer only after this frame matched.
std::vector<std::uint8_t> netboard_link_hello(const std::string& room, std::uint32_t member);
// This machine's hello, and the hello its previous hop sends.
std::vector<std::uint8_t> netboard_own_hello(const ConfigTree& config);
std::vector<std::uint8_t> netboard_previous_hop_hello(const ConfigTree& config);

// The network board that links Model 3 machines over TCP: every frame each machine's
// comm-RAM segment goes once around the ring (or, with two machines, on a pipelined path
// that hides the wait behind the rest of the frame).
class CSimNetBoard final : public INetBoard {
public:
    explicit CSimNetBoard(const ConfigTree& config);
    ~CSimNetBoard();
    CSimNetBoard(const CSimNetBoard&) = delete;
    CSimNetBoard& operator=(const CSimNetBoard&) = delete;

    void SaveState(CBlockFile* file) override;
    void LoadState(CBlockFile* file) override;
    void RunFrame() override;
    bool BeginFrame() override;
    void NotifyMainBoardStart() override;
    void NotifyMainBoardFinish() override;
    void EndFrame() override;
    void Reset() override;
    bool IsAttached() override { return attached_; }
    bool IsRunning() override { return attached_ && running_; }
    bool Init(std::uint8_t* netRAM, std::uint8_t* netBuffer) override;
    void GetGame(const GameRecord& game) override;
    std::uint8_t ReadCommRAM8(unsigned offset) override;
    std::uint16_t ReadCommRAM16(unsigned offset) override;
    std::uint32_t ReadCommRAM32(unsigned offset) override;
    void WriteCommRAM8(unsigned offset, std::uint8_t value) override;
    void WriteCommRAM16(unsigned offset, std::uint16_t value) override;
    void WriteCommRAM32(unsigned offset, std::uint32_t value) override;
    std::uint16_t ReadIORegister(unsigned reg) override;
    void WriteIORegister(unsigned reg, std::uint16_t value) override;

    // Read-only views for the host's diagnostics and tests.
    int state() const { return state_; }
    std::uint32_t gameType() const { return gameType_; }
    std::uint8_t machines() const { return machines_; }
    std::uint16_t segmentSize() const { return segmentSize_; }
    std::uint16_t status0() const { return status0_; }
    std::uint16_t status1() const { return status1_; }
    std::uint16_t frameCounter() const { return frameCounter_; }
    bool connected() const { return connected_.load(); }
    const std::uint8_t* sendHalf() const { return sendHalf_; }
    const std::uint8_t* gameHalf() const { return gameHalf_; }
    std::uint32_t startupHold() const;
    // Why Init failed, for the runtime's start error; empty when it did not.
    const std::string& initError() const { return initError_; }
    // Connect attempts made by the connect procedure so far.
    std::uint64_t connectAttempts() const { return connectAttempts_.load(); }

private:
    bool LoopbackLink() const;
    bool IsType1() const { return gameType_ == 1; }
    bool NameIs(const char* shortName) const;
    bool AutomaticPowerOn() const;
    const std::string& ShortName() const;
    std::optional<std::uint32_t> ExpectedTotalMembers() const;

    std::uint16_t NetRAM16(std::size_t offset) const;
    void SetNetRAM16(std::size_t offset, std::uint16_t value);
    std::uint16_t Config0() const;
    std::uint16_t Config1() const;
    void WriteRoleWords(std::uint32_t role);
    void SwapHalves();
    std::uint8_t* Slot(std::uint8_t* half, std::size_t slot) const;
    bool ValidLayout() const;
    bool SendEmptyFrame();

    // Handshake and ring exchange.
    // Where the handshake stands between frames: it resumes at its step, and gives the
    // previous hop up after the link's bound of silence.
    struct HandshakeProgress {
        int step = 0;
        bool type1 = false, master = false, relay = false, matched = false;
        std::uint8_t others = 0, ownIndex = 0, ownFlag = 0, receivedHigh = 0;
        std::uint8_t finalWord[2] = {0, 0};
        bool waiting = false;
        std::chrono::steady_clock::time_point waitingSince{};
        bool buildCheckSent = false; // the master's, and to which connection of the previous hop
        std::uint64_t buildCheckPeer = 0;
    };
    enum class HandshakeStep { Received, Later, Failed };
    void Handshake();
    void ResetHandshake();
    int ReceiveBounded(std::vector<std::uint8_t>& frame);
    HandshakeStep HandshakePoll(std::vector<std::uint8_t>& frame, std::size_t expectedSize);
    bool HandshakeDrain();
    bool HandshakeGivesUp(std::size_t expectedSize);
    bool HandshakeSend(const void* data, int length);
    void CompleteHandshake(std::uint32_t others, std::uint8_t ownIndex, std::uint8_t ownFlag, std::uint16_t finalWord);
    void RingExchange();
    void MarkDisconnected();

    // Telemetry.
    void PublishState();
    void PublishFields();
    void SampleRingSegments();
    void PublishTwoMachineSegments();
    void ExchangeError(const char* phase, int status, std::size_t actual);

    void ConnectProcedure();

    const ConfigTree& config_;
    std::uint8_t* netRAM_ = nullptr;
    std::uint8_t* netBuffer_ = nullptr;
    std::uint8_t* sendHalf_ = nullptr;
    std::uint8_t* gameHalf_ = nullptr;
    std::uint16_t portIn_ = 0;
    std::uint16_t portOut_ = 0;
    std::string addressOut_;
    std::string initError_;
    std::thread connectThread_;
    bool connectThreadStarted_ = false;
    std::atomic<bool> quit_{false};
    std::atomic<bool> connected_{false};
    std::atomic<std::uint64_t> connectAttempts_{0};
    std::unique_ptr<TCPSend> sender_;
    std::unique_ptr<TCPReceive> receiver_;
    std::unique_ptr<GameRecord> game_;
    std::uint32_t gameType_ = 0;
    int state_ = kNetBoardStateStart;
    std::uint8_t machines_ = 0;
    std::uint16_t frameCounter_ = 0;
    std::uint16_t segmentSize_ = 0;
    bool attached_ = false;
    bool running_ = false;
    std::uint16_t ioreg0_ = 0;
    std::uint16_t status0_ = 0;
    std::uint16_t status1_ = 0;
    bool halfFlag_ = false;

    // Durations of the sends and receives of the current ring exchange (ms).
    double ringSendMs_ = 0;
    double ringReceiveMs_ = 0;
    std::vector<std::uint8_t> frame_;
    HandshakeProgress handshake_;
};

// Stops the two-machine receive prefetch worker and clears its record.
void VestariStopTwoMachineReceivePrefetch();

} // namespace vestari
