#pragma once
#include "cores/Mupen64PlusNextLibretroCore.h"
#include "cores/RuntimeLibretroCoreAdapter.h"

namespace vestari {

// Nintendo 64 through the Mupen64PlusNextLibretroCore bridge; the game is loaded from its path.
class N64Core final : public RuntimeLibretroCoreAdapter {
public:
    explicit N64Core(ConsoleKind console = ConsoleKind::n64);
    N64Core(ConsoleKind console, Mupen64PlusNextLibretroCore& backend);

    // Without a URL: NESCoreError::unsupportedFormat("Missing Nintendo 64 ROM path.").
    void load(const Bytes& rom, const std::optional<std::filesystem::path>& url) override;
    Bytes saveRAMData() override { return backend_.copySaveRAMData(); }
    void loadSaveRAMData(const Bytes& data) override { backend_.loadSaveRAMData(data); }
    // Both sticks with the d-pad and face buttons standing in for an absent stick.
    void setControllerState(const ControllerState& state, std::int64_t player) override;

    // A stick axis as the core reads it: the value (beyond a dead zone of 0.01) scaled to
    // ±32767, else -32767 / +32767 / 0 from the two buttons.
    static std::int16_t analogValue(std::optional<float> value, bool negative, bool positive);

    // The one bridge of the process, made on first use and never released.
    static Mupen64PlusNextLibretroCore& sharedBackend();

private:
    Mupen64PlusNextLibretroCore& backend_;
};

} // namespace vestari
