#pragma once
#include "cores/GenesisPlusGXLibretroCore.h"
#include "cores/LibretroCoreAdapter.h"

namespace vestari {

// Mega Drive, Master System, Game Gear and SG-1000 through the Genesis Plus GX bridge; audio is
// resampled to the session's rate with the output count rounded.
class GenesisPlusGXCore final : public ResamplingLibretroCoreAdapter {
public:
    explicit GenesisPlusGXCore(ConsoleKind console);
    GenesisPlusGXCore(ConsoleKind console, GenesisPlusGXLibretroCore& backend);

    double nominalFrameRate() const override { return backend_.frameRate(); }
    void load(const Bytes& rom, const std::optional<std::filesystem::path>& url) override;
    Bytes saveRAMData() override { return backend_.copySaveRAMData(); }
    void loadSaveRAMData(const Bytes& data) override { backend_.loadSaveRAMData(data); }

    // "sms", "gg", "sg", else "md".
    static const char* fileExtension(ConsoleKind console);
    static GenesisPlusGXLibretroCore& sharedBackend();

private:
    GenesisPlusGXLibretroCore& backend_;
};

} // namespace vestari
