#pragma once
// The Model 3 machine behind its interface: the machine, its game loader and its inputs come
// from a library named by VESTARI_MODEL3_MACHINE_LIBRARY; this build carries none of its own.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ringhost/GameRecord.h"

namespace vestari {

class ConfigTree;
class INetBoard;

inline constexpr std::uint32_t kModel3MachineABI = 3;

// The game record the loader fills.
struct Model3Game {
    GameRecord record;         // short name, parent, "hardware/netboard"
    std::uint32_t inputs = 0;  // input flags
    int audioType = 1;
};

// What the core's inputs read this frame (after the host applied keys, racing and guns).
struct Model3FrameInputs {
    std::uint32_t playerWord[2] = {0, 0};
    std::uint32_t steering = 128, accelerator = 0, brake = 0;
    std::uint32_t gear = 0; // the 4-speed shifter: 0 neutral, 1..4
    // Per player: light gun X, Y, trigger and its off-screen value; analog gun X, Y and its triggers.
    std::uint32_t gunX[2] = {0, 0}, gunY[2] = {0, 0}, gunTrigger[2] = {0, 0}, gunOffscreen[2] = {0, 0};
    std::uint32_t analogGunX[2] = {0, 0}, analogGunY[2] = {0, 0}, analogLeft[2] = {0, 0}, analogRight[2] = {0, 0};
};

// Named blocks of a save file as the machine writes and reads them.
struct Model3Blocks {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> blocks;
    const std::vector<std::uint8_t>* find(const std::string& name) const {
        for (const auto& [n, data] : blocks) {
            if (n == name) return &data;
        }
        return nullptr;
    }
};

// The tile generator's memory the 2D renderer reads.
struct Model3TileMemory {
    const std::uint8_t* vram = nullptr; // 1 MiB
    const std::uint32_t* registers = nullptr;
    const std::uint32_t* palettes[2] = {nullptr, nullptr};
};

// Where the machine's sound board hands each frame's samples: 44.1 kHz, 16-bit, four channels.
class IModel3AudioSink {
public:
    virtual bool OutputAudio(unsigned count, const std::int16_t* leftFront, const std::int16_t* rightFront,
                             const std::int16_t* leftRear, const std::int16_t* rightRear) = 0;

protected:
    ~IModel3AudioSink() = default;
};

// Only virtual calls cross into the machine library and back, so it needs no symbol of ours.
class IModel3Machine {
public:
    virtual ~IModel3Machine() = default;
    virtual const char* Name() const = 0;
    // GameLoader: the record and ROM set of `gameName` (empty: the archive's only game).
    virtual bool LoadGame(const std::string& zipPath, const std::string& gamesXmlPath, const std::string& gameName,
                          Model3Game& game, std::string& error) = 0;
    virtual Model3TileMemory TileMemory() = 0;
    // The link board the host made for a linked game, before the first frame; the machine
    // owns its net RAM and buffer and calls the board's Init.
    virtual bool AttachNetBoard(INetBoard* board) = 0;
    virtual void Reset() = 0;
    // One frame: the machine's video memory is written, the link board driven, sound produced.
    virtual void RunFrame(const Model3FrameInputs& inputs) = 0;
    // NVRAM: "93C46" (166 bytes) and "Backup RAM" (131072 bytes).
    virtual Model3Blocks SaveNVRAM() = 0;
    virtual void LoadNVRAM(const Model3Blocks& file) = 0;
    virtual Model3Blocks SaveState() = 0;
    virtual bool LoadState(const Model3Blocks& file) = 0;
    // The host's audio output, before the first frame; the sound of every frame goes there.
    virtual void AttachAudio(IModel3AudioSink* sink) = 0;
    // A patch of the loaded game's ROM set: `bits` (8, 16 or 32) wide at `offset` of `region`
    // (as "crom"). A patch of the same region, offset and width is updated, never added twice.
    // False when the region or the offset is not the game's.
    virtual bool PatchROM(const std::string& region, std::uint32_t offset, unsigned bits, std::uint64_t value) = 0;
};

// The one symbol a machine library exports.
extern "C" {
using Model3MachineFactory = IModel3Machine* (*)(std::uint32_t abi, const ConfigTree* config);
}
inline constexpr const char* kModel3MachineFactorySymbol = "vestari_model3_machine_create";

} // namespace vestari
