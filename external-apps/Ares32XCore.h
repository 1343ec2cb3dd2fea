#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Process.h"
#include "session/EmulatorCore.h"

namespace vestari {

// VESTARI_ARES_FULLSCREEN ("0", "false", "no" in any case: off; anything else: on), else the boolean user
// default "vestari.ares.fullscreen", else on. Read afresh at every use.
struct AresLaunchPreferences {
    static bool launchesFullscreen();
};

// ares's settings for a 32X launch: drivers, window size, no file prompt, and the first pad bound to keys
// and to one controller family.
class Ares32XInputSettings {
public:
    struct ControllerMapping {
        std::uint64_t deviceID;
        int southButton, eastButton, westButton, northButton, leftBumperButton, rightBumperButton, selectButton,
            startButton;
        bool operator==(const ControllerMapping&) const = default;
    };
    static const ControllerMapping nintendo, playStation, xbox;

    // The first connected controller whose name names a family decides; Nintendo otherwise.
    static ControllerMapping preferredControllerMapping(const std::vector<std::string>& controllerNames);
    static ControllerMapping preferredControllerMapping(); // over the connected controllers
    // The 32 lines; screen is the main screen's size, none without one.
    static std::string text(const ControllerMapping& mapping, bool fullscreen,
                            std::optional<std::pair<double, double>> screen);
    // Writes the text for the connected controllers and the main screen, atomically.
    static void write(const std::filesystem::path& url, bool fullscreen);
};

// Finds the ares executable. Throws NESCoreError::unsupportedFormat(
// "SEGA 32X runtime is missing. Set VESTARI_ARES_APP to the ares executable.").
struct AresRuntimeResolver {
    static std::filesystem::path executableURL();
};

// The sega32X platform's core: ares runs the game as a child in its own window; this core steps blank
// frames while it runs and fails the next step once it has exited.
class Ares32XCore final : public EmulatorCore {
public:
    Ares32XCore() = default;
    ~Ares32XCore() override;

    ConsoleKind console() const override { return ConsoleKind::sega32X; }
    double audioSampleRate() const override { return 48000.0; }
    double nominalFrameRate() const override { return 60.0; }
    int videoWidth() const { return 320; }
    int videoHeight() const { return 224; }
    int audioChannelCount() const { return 2; }

    void load(const Bytes& rom, const std::optional<std::filesystem::path>& url) override;
    EmulatorFrame stepFrame() override;
    void setRuntimePaused(bool paused) override;
    void shutdown() override;

    const ChildProcess* process() const { return process_.get(); }
    std::uint64_t frameID() const { return frameID_; }
    bool isRuntimePaused() const { return isRuntimePaused_; }
    const std::optional<std::filesystem::path>& stdoutURL() const { return stdoutURL_; }
    const std::optional<std::filesystem::path>& stderrURL() const { return stderrURL_; }

    // $XDG_DATA_HOME/Vestari/Ares32X (not the storage root); not created.
    static std::filesystem::path runtimeDirectory();
    // "ares exited with status N." and the last 6 lines of each log.
    static std::string exitDescription(ChildProcess& process, const std::optional<std::filesystem::path>& stdoutURL,
                                       const std::optional<std::filesystem::path>& stderrURL);

private:
    std::unique_ptr<ChildProcess> process_;
    std::uint64_t frameID_ = 0;
    std::optional<std::filesystem::path> stdoutURL_, stderrURL_;
    bool isRuntimePaused_ = false;
};

} // namespace vestari
