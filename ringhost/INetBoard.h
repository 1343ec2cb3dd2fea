#pragma once
#include <cstdint>

#include "ringhost/GameRecord.h"

namespace vestari {

class CBlockFile; // the core's save-state block file; the link board stores nothing in it

// The network board as the Model 3 machine sees it. The machine destroys the board as
// its concrete type, so the interface has no virtual destructor.
class INetBoard {
public:
    virtual void SaveState(CBlockFile* file) = 0;
    virtual void LoadState(CBlockFile* file) = 0;
    virtual void RunFrame() = 0;
    virtual bool BeginFrame() = 0;
    virtual void NotifyMainBoardStart() = 0;
    virtual void NotifyMainBoardFinish() = 0;
    virtual void EndFrame() = 0;
    virtual void Reset() = 0;
    virtual bool IsAttached() = 0;
    virtual bool IsRunning() = 0;
    // True means failure, as the core's Init functions report it.
    virtual bool Init(std::uint8_t* netRAM, std::uint8_t* netBuffer) = 0;
    virtual void GetGame(const GameRecord& game) = 0;
    virtual std::uint8_t ReadCommRAM8(unsigned offset) = 0;
    virtual std::uint16_t ReadCommRAM16(unsigned offset) = 0;
    virtual std::uint32_t ReadCommRAM32(unsigned offset) = 0;
    virtual void WriteCommRAM8(unsigned offset, std::uint8_t value) = 0;
    virtual void WriteCommRAM16(unsigned offset, std::uint16_t value) = 0;
    virtual void WriteCommRAM32(unsigned offset, std::uint32_t value) = 0;
    virtual std::uint16_t ReadIORegister(unsigned reg) = 0;
    virtual void WriteIORegister(unsigned reg, std::uint16_t value) = 0;

protected:
    ~INetBoard() = default;
};

} // namespace vestari
