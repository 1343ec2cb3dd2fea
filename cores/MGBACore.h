#pragma once
#include "cores/LibretroCoreAdapter.h"
#include "cores/MGBALibretroCore.h"

namespace vestari {

// Game Boy, Game Boy Color and Game Boy Advance through the mGBA bridge.
class MGBACore final : public LibretroCoreAdapter {
public:
    explicit MGBACore(ConsoleKind console);
    MGBACore(ConsoleKind console, MGBALibretroCore& backend);

    void load(const Bytes& rom, const std::optional<std::filesystem::path>& url) override;
    Bytes saveRAMData() override { return backend_.copySaveRAMData(); }
    void loadSaveRAMData(const Bytes& data) override { backend_.loadSaveRAMData(data); }

    // "gb", "gbc" or "gba".
    static const char* fileExtension(ConsoleKind console);
    static MGBALibretroCore& sharedBackend();

private:
    MGBALibretroCore& backend_;
};

} // namespace vestari
