#pragma once
#include <string>

#include "platform/Error.h"
#include "session/EmulatorCore.h"

namespace vestari {

// A platform whose core is not part of this build.
class CoreUnavailableError : public Error {
public:
    explicit CoreUnavailableError(ConsoleKind console);
    ConsoleKind console() const { return console_; }

private:
    ConsoleKind console_;
};

// Stands where the factory has no adapter for a platform: its load fails with
// CoreUnavailableError, so the user reads which platform cannot run.
class UnavailableCore final : public EmulatorCore {
public:
    explicit UnavailableCore(ConsoleKind console) : console_(console) {}

    ConsoleKind console() const override { return console_; }
    double audioSampleRate() const override { return 48000.0; }
    double nominalFrameRate() const override { return 60.0988; }
    void load(const Bytes& rom, const std::optional<std::filesystem::path>& url) override;
    EmulatorFrame stepFrame() override; // the blank frame

private:
    ConsoleKind console_;
};

} // namespace vestari
