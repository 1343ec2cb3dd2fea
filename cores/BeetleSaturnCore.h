#pragma once
#include "cores/BeetleSaturnLibretroCore.h"
#include "cores/RuntimeLibretroCoreAdapter.h"

namespace vestari {

// Sega Saturn through the BeetleSaturnLibretroCore bridge; the game is loaded from its path.
class BeetleSaturnCore final : public RuntimeLibretroCoreAdapter {
public:
    explicit BeetleSaturnCore(ConsoleKind console = ConsoleKind::saturn);
    BeetleSaturnCore(ConsoleKind console, BeetleSaturnLibretroCore& backend);

    // Without a URL: NESCoreError::unsupportedFormat("Missing Saturn disc image path.").
    void load(const Bytes& rom, const std::optional<std::filesystem::path>& url) override;
    Bytes saveRAMData() override { return backend_.copySaveRAMData(); }
    void loadSaveRAMData(const Bytes& data) override { backend_.loadSaveRAMData(data); }

    // The one bridge of the process, made on first use and never released.
    static BeetleSaturnLibretroCore& sharedBackend();

private:
    BeetleSaturnLibretroCore& backend_;
};

} // namespace vestari
