#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cores/LibretroBridge.h"

namespace vestari {

// Bridge of the NP2kai core (NEC PC-98), opened at run time from "np2kai_libretro.so". It checks
// the firmware and game fonts before each load, drives the core's floppy disk list through its
// disk-control interface, and hands the core a keyboard and a mouse. Every game starts in a
// freshly opened runtime: a replaced or unloaded game closes and reopens the core file.
// Errors: domain "Vestari.NP2kai".
class NP2kaiLibretroCore final : public LibretroBridge {
public:
    NP2kaiLibretroCore();
    explicit NP2kaiLibretroCore(const std::filesystem::path& library);
    ~NP2kaiLibretroCore() override;

    bool openRuntime();
    void closeRuntime();

    // Throws DomainError 1 unavailable / not restarted, 2 no disk image, 3 firmware, 9 game font,
    // 4 refused; copies of the fonts throw the file system's error.
    void loadROMAtURL(const std::optional<std::filesystem::path>& url);
    // 1 to 50 images become the core's images 0, 1, … Throws 6, 7, 2 or 8.
    void registerDiskImages(const std::vector<std::filesystem::path>& urls);
    // Inserts image `index` into drive 0 (FDD1) or 1 (FDD2). Throws 6 or 7.
    void selectDiskImage(std::int64_t index, std::int64_t drive);
    void unloadROM();

    void setPressedKeyCodes(const std::set<unsigned>& codes);
    void setInputMask(std::uint16_t mask, std::int16_t analogX, std::int16_t analogY, std::int16_t rightAnalogX,
                      std::int16_t rightAnalogY);
    void setMouseDelta(std::int64_t deltaX, std::int64_t deltaY, bool leftPressed, bool rightPressed);
    std::int16_t inputValueForDevice(unsigned device, unsigned index, unsigned identifier);
    std::int16_t inputValue(unsigned port, unsigned device, unsigned index, unsigned id) override;

    // root / "NP2kai" / "System" / "np2kai"
    static std::filesystem::path firmwareDirectory();
    // A Windows bitmap of 2048 x 2048 at 1 bit per pixel, as the core's font.
    static bool isValidGameFont(const Bytes& data);
    // The process-wide records.
    static int targetDrive();
    static int pixelFormat();
    static bool hasDiskControl();

    static constexpr std::size_t kMaximumDiskImages = 50;
    static const LibretroBridgeTraits& traits();

protected:
    void resetExtraInput() override;
    void convertRow(const std::uint8_t* source, std::uint8_t* rgba, std::size_t width) const override;
    // Its RGB565 rounding is its own: only XRGB8888 is kept as it is.
    int keptPixelFormat() const override { return pixelFormat() == kLibretroPixelXRGB8888 ? kLibretroPixelXRGB8888 : -1; }

private:
    void prepareFonts(const std::filesystem::path& diskImage);
    void replaceFont(const std::filesystem::path& source, const Bytes* data);

    std::filesystem::path library_;
    std::set<unsigned> pressedKeyCodes_;
    std::uint16_t inputMask_ = 0;
    std::int16_t analogX_ = 0, analogY_ = 0, rightAnalogX_ = 0, rightAnalogY_ = 0;
    std::int32_t mouseDeltaX_ = 0, mouseDeltaY_ = 0;
    bool mouseLeftPressed_ = false, mouseRightPressed_ = false;
};

const char* NP2kaiVariableValue(const char* key);
// The fixed entries of that lookup, in search order.
const LibretroOptionTable& NP2kaiOptionTable();
std::filesystem::path NP2kaiSupportDirectory(const std::string& name);

} // namespace vestari
