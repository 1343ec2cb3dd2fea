/*
 * Plays the game's side of the link so that a board can be exercised without a real machine.
 * load() writes the link settings into net RAM and starts the board; after that each runFrame()
 * checks the segments received and writes this machine's own. The pattern depends only on the tag
 * and the position, so a received segment can be checked from its first byte alone.
 */
#include "ringhost/harness/StandInMachine.h"

#include <cstring>

namespace vestari {

std::uint8_t standin_segment_byte(std::uint8_t id, std::size_t j) {
    if (j == 0) {
        return id;
    }
    // The sum wraps to a byte: tag 10 at position 1 gives 370 + 11 + 1 = 382, stored as 126.
    return static_cast<std::uint8_t>((id * 37u + j * 11u + 1u) & 0xFFu);
}

std::vector<std::uint8_t> standin_segment(std::uint8_t id, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t j = 0; j < size; ++j) {
        bytes[j] = standin_segment_byte(id, j);
    }
    return bytes;
}

StandInMachine::StandInMachine(const ConfigTree& config, GameRecord game, StandInGame behaviour)
    : game_(std::move(game)), behaviour_(behaviour), netRAM_(0x10000, 0), netBuffer_(2 * kNetBufferHalf, 0),
      board_(std::make_unique<CSimNetBoard>(config)) {}

StandInMachine::~StandInMachine() = default;

// The settings go in before Init, at offsets that depend on the game type. Init returns true on
// failure, hence the negation.
bool StandInMachine::load() {
    const std::uint32_t type = netboard_game_type(game_);
    auto put = [this](std::size_t offset, std::uint16_t value) { std::memcpy(&netRAM_[offset], &value, 2); };
    if (type == 1) {
        put(0x402, behaviour_.config0);
        put(0x404, behaviour_.segmentSize);
    } else {
        put(0x204, behaviour_.segmentSize);
        put(0x206, behaviour_.config1);
    }
    board_->GetGame(game_);
    return !board_->Init(netRAM_.data(), netBuffer_.data());
}

void StandInMachine::mainBoard() {
    CSimNetBoard& b = *board_;
    // frames_ rises at the end of runFrame, so this write happens once, on the first frame.
    if (behaviour_.powerOn && frames_ == 0) {
        b.WriteIORegister(0xC0, 1);
    }
    if (behaviour_.requestTest && b.ReadIORegister(0x8a) == 0xE000) {
        b.WriteIORegister(0x88, 0xF000);
    }
    const std::size_t segment = b.segmentSize();
    if (b.state() == kNetBoardStateReady && segment > 0 && b.machines() > 0 &&
        (static_cast<std::size_t>(b.machines()) + 1) * segment <= kNetSlotSpace) {
        // slot k holds the segment of the machine k hops back; slot N our own, back around
        const std::size_t slots = b.machines() == 2 ? 2 : b.machines();
        slotIds_.assign(slots, 0);
        for (std::size_t k = 1; k <= slots; ++k) {
            // Slot 0 is this machine's own outgoing segment, so reading starts one segment past
            // the header.
            const unsigned base = static_cast<unsigned>(kNetHeaderBytes + k * segment);
            const std::uint8_t id = b.ReadCommRAM8(base);
            slotIds_[k - 1] = id;
            bool allZero = true;
            bool matches = true;
            for (std::size_t j = 0; j < segment; ++j) {
                const std::uint8_t value = b.ReadCommRAM8(static_cast<unsigned>(base + j));
                allZero = allZero && value == 0;
                matches = matches && value == standin_segment_byte(id, j);
            }
            // An all-zero slot is taken as not filled yet and is not counted as an error.
            if (!allZero && !matches) {
                ++patternErrors_;
            }
        }
    }
    if (!behaviour_.silent && segment > 0 && kNetHeaderBytes + segment <= kNetBufferHalf) {
        for (std::size_t j = 0; j < segment; ++j) {
            b.WriteCommRAM8(static_cast<unsigned>(kNetHeaderBytes + j), standin_segment_byte(behaviour_.id, j));
        }
    }
}

void StandInMachine::runFrame() {
    CSimNetBoard& b = *board_;
    // BeginFrame is asked only while the board runs. If it declines, the game's work comes first
    // and the whole exchange follows in RunFrame.
    const bool pipelined = b.IsRunning() && b.BeginFrame();
    if (pipelined) {
        b.NotifyMainBoardStart();
        mainBoard();
        b.NotifyMainBoardFinish();
        b.EndFrame();
    } else {
        mainBoard();
        // Asked again because mainBoard may have written board registers since the first test.
        if (b.IsRunning()) {
            b.RunFrame();
        }
    }
    ++frames_;
}

} // namespace vestari
