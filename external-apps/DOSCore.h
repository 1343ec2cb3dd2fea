#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/model/LaunchProfiles.h"
#include "platform/Process.h"
#include "session/EmulatorCore.h"

namespace vestari {

// "vestari.dosbox.fullscreen": a JSON boolean; anything else, or nothing, means full screen. Read on every load.
struct DOSBoxLaunchPreferences {
    static bool launchesFullscreen();
};

// The dos platform's core: DOSBox Staging runs the game as a child in its own window; this core steps blank
// frames while the child runs and fails the next step once it has exited.
class DOSCore final : public EmulatorCore {
public:
    struct MountPlan {
        std::filesystem::path rootURL;
        std::string workingDirectory; // "/"-separated, relative to C:\, empty for the root
    };

    DOSCore() = default;
    ~DOSCore() override;

    ConsoleKind console() const override { return ConsoleKind::dos; }
    double audioSampleRate() const override { return 48000.0; }
    double nominalFrameRate() const override { return 60.0; }
    int videoWidth() const { return 640; }
    int videoHeight() const { return 480; }

    void load(const Bytes& rom, const std::optional<std::filesystem::path>& url) override;
    void setDOSLaunchProfile(const std::optional<DOSLaunchProfile>& profile) override { launchProfile_ = profile; }
    EmulatorFrame stepFrame() override;
    void setRuntimePaused(bool paused) override;
    void shutdown() override;

    const std::optional<DOSLaunchProfile>& launchProfile() const { return launchProfile_; }
    const ChildProcess* process() const { return process_.get(); }
    std::uint64_t frameID() const { return frameID_; }
    const std::optional<std::filesystem::path>& logURL() const { return logURL_; }

    // The steps of a load, open for their own tests.
    static std::string workingDirectory(const std::optional<std::string>& profileValue, const std::string& entryFile);
    static MountPlan prepareMountPlan(const std::filesystem::path& runtimeDirectory,
                                      const std::filesystem::path& workspaceURL,
                                      const std::optional<std::string>& installDirectory,
                                      const std::string& workingDirectory);
    static std::vector<std::string> validatedArguments(const std::vector<std::string>& arguments);
    static std::string generatedConfig(const std::filesystem::path& workspaceURL, const std::string& workingDirectory,
                                       const std::string& entryFile, const std::vector<std::string>& arguments,
                                       bool fullscreen, const std::filesystem::path& mapperURL);
    // "DOSBox Staging exited with status N." and the last 8 non-empty lines of the log.
    static std::string exitDescription(ChildProcess& process, const std::optional<std::filesystem::path>& logURL);

private:
    std::optional<DOSLaunchProfile> launchProfile_;
    std::unique_ptr<ChildProcess> process_;
    std::uint64_t frameID_ = 0;
    std::optional<std::filesystem::path> logURL_;
};

} // namespace vestari
