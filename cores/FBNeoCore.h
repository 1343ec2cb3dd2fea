#pragma once
#include "cores/FBNeoLibretroCore.h"
#include "cores/LibretroCoreAdapter.h"

namespace vestari {

// CPS and Neo Geo sets through the FBNeo bridge, loaded from their file path. The pad's face and
// shoulder buttons land on the board's numbered buttons by the session's CPS button preset; audio is
// resampled to the session's rate with the output count truncated. Shutting down unloads the set.
class FBNeoCore final : public ResamplingLibretroCoreAdapter {
public:
    explicit FBNeoCore(ConsoleKind console);
    FBNeoCore(ConsoleKind console, FBNeoLibretroCore& backend);

    double nominalFrameRate() const override { return backend_.frameRate(); }
    void load(const Bytes& rom, const std::optional<std::filesystem::path>& url) override;
    void setControllerState(const ControllerState& state, std::int64_t player) override;
    // Takes effect with the next snapshot, which the session sends right after a change.
    void setCPSButtonPreset(CPSButtonPreset preset) override { buttonPreset_ = preset; }
    Bytes saveRAMData() override { return backend_.copySaveRAMData(); }
    void loadSaveRAMData(const Bytes& data) override { backend_.loadSaveRAMData(data); }
    void shutdown() override;

    CPSButtonPreset buttonPreset() const { return buttonPreset_; }
    FBNeoLibretroCore& backend() { return backend_; }
    // The RetroPad word of a snapshot under a preset.
    static std::uint16_t buttonWord(const ControllerState& state, CPSButtonPreset preset);

    static FBNeoLibretroCore& sharedBackend();

private:
    FBNeoLibretroCore& backend_;
    CPSButtonPreset buttonPreset_ = CPSButtonPreset::beatEmUp2;
};

} // namespace vestari
