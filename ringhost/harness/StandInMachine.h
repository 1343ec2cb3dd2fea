#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "ringhost/CSimNetBoard.h"
#include "ringhost/ConfigTree.h"
#include "ringhost/GameRecord.h"

namespace vestari {

// What the stand-in game does with its link.
struct StandInGame {
    std::uint8_t id = 1;            // tag in the first byte of this machine's segment
    std::uint16_t segmentSize = 32; // written into the game's link configuration words
    std::uint16_t config0 = 0x4000; // Type-1 config0 (Type 2 uses config1 below)
    std::uint16_t config1 = 0x0010; // Type-2 config1
    bool silent = false;            // writes nothing into its segment (a relay)
    bool powerOn = false;           // writes the power register on its first frame
    bool requestTest = false;       // asks for the Type-1 link test while the board waits for it
};

// Byte j of the segment of the machine tagged `id`.
std::uint8_t standin_segment_byte(std::uint8_t id, std::size_t j);
std::vector<std::uint8_t> standin_segment(std::uint8_t id, std::size_t size);

// Stands where the Model 3 machine would: owns the net RAM and net buffer, loads the game
// into the link board and drives it each frame in the order the machine keeps.
class StandInMachine {
public:
    StandInMachine(const ConfigTree& config, GameRecord game, StandInGame behaviour);
    ~StandInMachine();

    // GetGame then Init; false when Init reported failure.
    bool load();
    void runFrame();
    void reset() { board_->Reset(); }

    CSimNetBoard& board() { return *board_; }
    std::uint8_t* netRAM() { return netRAM_.data(); }
    std::uint64_t frames() const { return frames_; }
    // Segments read back that did not hold a whole machine's pattern.
    std::uint64_t patternErrors() const { return patternErrors_; }
    // Tags last seen in slots 1..N of the game's half.
    const std::vector<std::uint8_t>& slotIds() const { return slotIds_; }

private:
    void mainBoard();

    GameRecord game_;
    StandInGame behaviour_;
    std::vector<std::uint8_t> netRAM_;
    std::vector<std::uint8_t> netBuffer_;
    std::unique_ptr<CSimNetBoard> board_;
    std::uint64_t frames_ = 0;
    std::uint64_t patternErrors_ = 0;
    std::vector<std::uint8_t> slotIds_;
};

} // namespace vestari
