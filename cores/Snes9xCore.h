#pragma once
#include "cores/LibretroCoreAdapter.h"
#include "cores/Snes9xLibretroCore.h"

namespace vestari {

// Super NES through the Snes9x bridge; audio is resampled to the session's rate with the output
// count truncated. No battery memory through this bridge.
class Snes9xCore final : public ResamplingLibretroCoreAdapter {
public:
    explicit Snes9xCore(ConsoleKind console = ConsoleKind::snes);
    Snes9xCore(ConsoleKind console, Snes9xLibretroCore& backend);

    void load(const Bytes& rom, const std::optional<std::filesystem::path>& url) override;

    static Snes9xLibretroCore& sharedBackend();

private:
    Snes9xLibretroCore& backend_;
};

} // namespace vestari
