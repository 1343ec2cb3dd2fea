#pragma once
#include "cores/LibretroCoreAdapter.h"
#include "cores/NestopiaLibretroCore.h"

namespace vestari {

// NES through the Nestopia bridge. Battery memory is not exposed; shutdown keeps the game in the
// bridge until the next load replaces it.
class NestopiaNESCore final : public LibretroCoreAdapter {
public:
    explicit NestopiaNESCore(ConsoleKind console = ConsoleKind::nes);
    NestopiaNESCore(ConsoleKind console, NestopiaLibretroCore& backend);

    void load(const Bytes& rom, const std::optional<std::filesystem::path>& url) override;

    // The process-wide bridge every NES adapter shares; created on first use, never released.
    static NestopiaLibretroCore& sharedBackend();

private:
    NestopiaLibretroCore& backend_;
};

} // namespace vestari
