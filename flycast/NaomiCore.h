#pragma once
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "flycast/DreamcastCore.h"
#include "flycast/NaomiCoreRuntimeError.h"

namespace vestari {

// NAOMI and NAOMI 2 games (Atomiswave ones run on the NAOMI row): only Flycast short-name ZIP sets load, a
// GD-ROM sheet is explained rather than started, and the board's firmware set is checked and installed into
// Flycast's data folder before the Flycast core starts.
class NaomiCore final : public EmulatorCore {
public:
    explicit NaomiCore(ConsoleKind console);
    // With another maker of sessions in place of DreamcastCore's own (scripted sessions).
    NaomiCore(ConsoleKind console, DreamcastCore::SessionMaker makeSession);

    ConsoleKind console() const override { return console_; }
    double audioSampleRate() const override { return runtime_->audioSampleRate(); }
    double nominalFrameRate() const override { return runtime_->nominalFrameRate(); }
    void load(const Bytes& rom, const std::optional<std::filesystem::path>& url) override;
    void setLoadStopToken(std::stop_token token) override { runtime_->setLoadStopToken(std::move(token)); }
    void reset() override { runtime_->reset(); }
    void setAudioSampleRate(double rate) override { runtime_->setAudioSampleRate(rate); }
    void setControllerState(const ControllerState& state, std::int64_t player) override {
        runtime_->setControllerState(state, player);
    }
    void setCPSButtonPreset(CPSButtonPreset preset) override { runtime_->setCPSButtonPreset(preset); }
    EmulatorFrame stepFrame() override { return runtime_->stepFrame(); }
    std::optional<std::string> takeRuntimeNotice() override { return runtime_->takeRuntimeNotice(); }
    void shutdown() override { runtime_->shutdown(); }

    DreamcastCore& runtime() const { return *runtime_; }

    using NameSet = std::set<std::string>;
    static const NameSet& recognizedBIOSNames(ConsoleKind console);
    static const NameSet& atomiswaveBIOSNames();
    // Valid when a ZIP central-directory record names a recognised boot ROM (its last path component, in
    // lower case); nothing is decompressed. Throws the given error, or the read failure unchanged.
    static void validateBIOSArchive(const std::filesystem::path& archive, const NameSet& recognizedNames,
                                    const NaomiCoreRuntimeError& invalidError);
    static void validateBIOSArchive(const std::filesystem::path& archive, ConsoleKind console);
    // Makes sure the board's archive is in Flycast's data folder: an installed one is only checked; else the
    // first existing candidate (the board's variable, the game's folder, the storage root's "ROMs") decides.
    static void installBIOSIfAvailable(const std::filesystem::path& game, ConsoleKind console,
                                       const std::filesystem::path& dataFolder);
    static void installAtomiswaveBIOSIfAvailable(const std::filesystem::path& game,
                                                 const std::filesystem::path& dataFolder);
    // Written aside and renamed over the target.
    static void copyReplacing(const std::filesystem::path& source, const std::filesystem::path& target);

private:
    ConsoleKind console_;
    std::unique_ptr<DreamcastCore> runtime_;
};

} // namespace vestari
