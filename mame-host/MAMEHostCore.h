#pragma once
// The least adapter that lets a session load reach the MAME host's checks and start. The full
// arcade adapters take its place when they land.
#include "mame-host/MAMERudovidaBridge.h"
#include "session/EmulatorCore.h"

namespace vestari::mame {

class MAMEHostCore final : public EmulatorCore {
public:
    explicit MAMEHostCore(ConsoleKind console) : console_(console) {}
    ConsoleKind console() const override { return console_; }
    double audioSampleRate() const override { return 48000.0; }
    double nominalFrameRate() const override { return 60.0; }
    // Throws DomainError("MAME", status, report) when the host refuses the set.
    void load(const Bytes& rom, const std::optional<std::filesystem::path>& url) override;
    void reset() override { bridge_.reset(); }
    EmulatorFrame stepFrame() override;
    void resetRuntimeAudio() override { bridge_.resetRuntimeAudio(); }
    void shutdown() override { bridge_.shutdown(); }

private:
    ConsoleKind console_;
    MAMERudovidaBridge bridge_;
};

// Fills the factory's MAME and Model 2 rows and makes file detection ask the host's driver lookup.
void register_mame_host();

} // namespace vestari::mame
