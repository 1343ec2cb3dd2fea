#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "cores/NP2kaiLibretroCore.h"
#include "cores/PC98DiskImages.h"
#include "session/EmulatorCore.h"

namespace vestari {

// NEC PC-98 through the NP2kai bridge: floppy sets in two drives, the emulated keyboard and mouse,
// and hard-disk images checked (and given a generated boot floppy) before they reach the core.
class PC98Core final : public EmulatorCore {
public:
    PC98Core();
    explicit PC98Core(NP2kaiLibretroCore& backend);

    ConsoleKind console() const override { return ConsoleKind::pc98; }
    double audioSampleRate() const override { return backend_.sampleRate(); }
    double nominalFrameRate() const override { return backend_.frameRate(); }
    // Ignores the bytes; without a URL: NESCoreError::unsupportedFormat("Missing PC-98 disk image path.").
    void load(const Bytes& rom, const std::optional<std::filesystem::path>& url) override;
    void reset() override { backend_.reset(); }
    void setControllerState(const ControllerState& state, std::int64_t player) override;
    void setPressedKeyboardKeys(const std::set<KeyboardKey>& keys) override;
    void setPC98DOSLaunchProfile(const std::optional<PC98DOSLaunchProfile>& profile) override { dosLaunchProfile_ = profile; }
    void setMouseInput(std::int64_t deltaX, std::int64_t deltaY, bool leftPressed, bool rightPressed) override {
        backend_.setMouseDelta(deltaX, deltaY, leftPressed, rightPressed);
    }
    void configureRemovableMedia(const std::vector<std::filesystem::path>& urls) override { backend_.registerDiskImages(urls); }
    void selectRemovableMedia(std::int64_t index, RemovableMediaDrive drive) override;
    EmulatorFrame stepFrame() override;
    Bytes serializeState() override;
    void restoreState(const Bytes& data) override { backend_.restoreState(data); }
    void shutdown() override { backend_.unloadROM(); }

    static NP2kaiLibretroCore& sharedBackend();

    // The libretro key code of an emulated key.
    static unsigned keyCode(KeyboardKey key);
    // The RetroPad mask of the PC-98 pad.
    static std::uint16_t buttonMask(const ControllerState& state);
    // A stick axis: 0 within ±0.01, else the value (at most 1, at least -1) × 32767 truncated.
    static std::int16_t stickValue(std::optional<float> value);

    static bool isBootableDOSSystemDisk(const Bytes& data) { return PC98DiskImages::isBootableDOSSystemDisk(data); }
    static std::filesystem::path validateBootableHDI(const std::filesystem::path& url,
                                                     const std::optional<PC98DOSLaunchProfile>& profile) {
        return PC98DiskImages::validateBootableHDI(url, profile);
    }

    const std::optional<PC98DOSLaunchProfile>& dosLaunchProfile() const { return dosLaunchProfile_; }

private:
    NP2kaiLibretroCore& backend_;
    std::optional<PC98DOSLaunchProfile> dosLaunchProfile_;
};

} // namespace vestari
