#pragma once
#include <exception>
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

// Stands where the factory has no adapter for a platform, or its runtime is not here: its load fails
// with CoreUnavailableError, or with the runtime's own missing error, so the user reads what cannot run.
class UnavailableCore final : public EmulatorCore {
public:
    explicit UnavailableCore(ConsoleKind console, std::exception_ptr missing = nullptr)
        : console_(console), missing_(std::move(missing)) {}

    ConsoleKind console() const override { return console_; }
    double audioSampleRate() const override { return 48000.0; }
    double nominalFrameRate() const override { return 60.0988; }
    void load(const Bytes& rom, const std::optional<std::filesystem::path>& url) override;
    EmulatorFrame stepFrame() override; // the blank frame

private:
    ConsoleKind console_;
    std::exception_ptr missing_;
};

} // namespace vestari
