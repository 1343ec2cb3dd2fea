#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

#include "cores/LibretroBridge.h"

namespace vestari {

// Bridge of the Mupen64Plus-Next core (Nintendo 64), opened at run time from
// "mupen64plus_next_libretro.so". The ROM's bytes go to the core in memory; a game is replaced by
// restarting the core's runtime. Errors: domain "Vestari.Mupen64PlusNext".
class Mupen64PlusNextLibretroCore final : public LibretroBridge {
public:
    Mupen64PlusNextLibretroCore();
    explicit Mupen64PlusNextLibretroCore(const std::filesystem::path& library);

    using LibretroBridge::copySaveRAMData;
    using LibretroBridge::loadSaveRAMData;

    // "retro_deinit" then "retro_init" and the joypad again; drops the loaded game.
    void restartRuntime() { LibretroBridge::restartRuntime(); }

    // Throws DomainError 1 unavailable, 2 missing or empty ROM, 3 byte order, 4 refused; a failed
    // read throws the file system's error.
    void loadROMAtURL(const std::optional<std::filesystem::path>& url);

    void setInputMask(std::uint16_t mask, std::int16_t analogX, std::int16_t analogY, std::int16_t rightAnalogX,
                      std::int16_t rightAnalogY);
    std::int16_t inputValueForDevice(unsigned device, unsigned index, unsigned identifier) const;
    std::int16_t inputValue(unsigned port, unsigned device, unsigned index, unsigned id) override;

    // The first word of a dump, read big-endian: .z64, .v64 or .n64 order.
    static bool isAcceptedByteOrder(std::uint32_t firstWord);
    static const LibretroBridgeTraits& traits();

protected:
    void resetExtraInput() override;

private:
    std::uint16_t inputMask_ = 0;
    std::int16_t analogX_ = 0, analogY_ = 0, rightAnalogX_ = 0, rightAnalogY_ = 0;
};

const char* Mupen64PlusNextVariableValue(const char* key);
// The fixed entries of that lookup, in search order.
const LibretroOptionTable& Mupen64PlusNextOptionTable();
std::filesystem::path Mupen64PlusNextSupportDirectory(const std::string& name);

} // namespace vestari
