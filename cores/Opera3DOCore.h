#pragma once
#include "cores/Opera3DOLibretroCore.h"
#include "cores/RuntimeLibretroCoreAdapter.h"

namespace vestari {

// 3DO through the Opera3DOLibretroCore bridge; the game is loaded from its path.
class Opera3DOCore final : public RuntimeLibretroCoreAdapter {
public:
    explicit Opera3DOCore(ConsoleKind console = ConsoleKind::threeDO);
    Opera3DOCore(ConsoleKind console, Opera3DOLibretroCore& backend);

    // Without a URL: NESCoreError::unsupportedFormat("Missing 3DO disc image path.").
    void load(const Bytes& rom, const std::optional<std::filesystem::path>& url) override;
    Bytes saveRAMData() override { return backend_.copySaveRAMData(); }
    void loadSaveRAMData(const Bytes& data) override { backend_.loadSaveRAMData(data); }

    // The one bridge of the process, made on first use and never released.
    static Opera3DOLibretroCore& sharedBackend();

private:
    Opera3DOLibretroCore& backend_;
};

} // namespace vestari
