#pragma once
#include "cores/LibretroCoreAdapter.h"
#include "cores/NestopiaLibretroCore.h"

namespace vestari {

// NES through the Nestopia bridge. A cartridge with a battery keeps its RAM through the session's battery
// save; shutdown keeps the game in the bridge until the next load replaces it.
class NestopiaNESCore final : public LibretroCoreAdapter {
public:
    explicit NestopiaNESCore(ConsoleKind console = ConsoleKind::nes);
    NestopiaNESCore(ConsoleKind console, NestopiaLibretroCore& backend);

    void load(const Bytes& rom, const std::optional<std::filesystem::path>& url) override;
    Bytes saveRAMData() override { return backend_.copySaveRAMData(); }
    void loadSaveRAMData(const Bytes& data) override { backend_.loadSaveRAMData(data); }

    // The process-wide bridge every NES adapter shares; created on first use, never released.
    static NestopiaLibretroCore& sharedBackend();

private:
    NestopiaLibretroCore& backend_;
};

} // namespace vestari
