#pragma once
#include "cores/BeetlePCFXLibretroCore.h"
#include "cores/RuntimeLibretroCoreAdapter.h"

namespace vestari {

// NEC PC-FX through the BeetlePCFXLibretroCore bridge; the game is loaded from its path.
class BeetlePCFXCore final : public RuntimeLibretroCoreAdapter {
public:
    explicit BeetlePCFXCore(ConsoleKind console = ConsoleKind::pcfx);
    BeetlePCFXCore(ConsoleKind console, BeetlePCFXLibretroCore& backend);

    // Without a URL: NESCoreError::unsupportedFormat("Missing PC-FX disc image path.").
    void load(const Bytes& rom, const std::optional<std::filesystem::path>& url) override;
    Bytes saveRAMData() override { return backend_.copySaveRAMData(); }
    void loadSaveRAMData(const Bytes& data) override { backend_.loadSaveRAMData(data); }

    // The one bridge of the process, made on first use and never released.
    static BeetlePCFXLibretroCore& sharedBackend();

private:
    BeetlePCFXLibretroCore& backend_;
};

} // namespace vestari
