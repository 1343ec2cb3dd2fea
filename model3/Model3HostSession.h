#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "model3/Model3CabinetNetworkProfile.h"
#include "model3/Model3MappedFrameTransport.h"
#include "model3/Model3RingLaunchProfile.h"
#include "platform/Clock.h"

namespace vestari {

class ChildProcess;
class FileOperations;
class UserDefaults;

// What a session waits and reads through; tests give a manual clock whose sleep advances it.
struct Model3HostSessionServices {
    Clock* clock = nullptr;                           // none: the steady clock
    std::function<void(Nanoseconds)> sleep;           // none: a real sleep
    UserDefaults* defaults = nullptr;                 // none: the standard defaults
    FileOperations* files = nullptr;                  // none: the real file system
};

// One Model 3 game in a child process (the solo runtime executable, or ringhost for a cabinet link or a
// ring), fed through the shared-state mapping and read back through its log. Used from one thread at a time.
class Model3HostSession {
public:
    struct Executables {
        std::filesystem::path executable;
        std::filesystem::path linkedExecutable;
        std::filesystem::path root;
    };

    // Resolves the executables and prepares the solo NVRAM of the sets that have one; starts nothing.
    explicit Model3HostSession(std::filesystem::path romURL, Model3HostSessionServices services = {});
    ~Model3HostSession();
    Model3HostSession(const Model3HostSession&) = delete;
    Model3HostSession& operator=(const Model3HostSession&) = delete;

    // Prepares the runtime folder, resolves the mode, launches the child and blocks until its first frame.
    void start();
    // SIGTERM, SIGKILL after 2 s, reaped; removes the link-session folder. Never throws.
    void stop();
    Model3MappedFrame readFrame();
    std::string diagnosticSummary(std::uint64_t frameIndex);

    Model3MappedFrameTransport& frameTransport() { return *frameTransport_; }
    const std::optional<Model3CabinetNetworkProfile>& networkProfile() const { return networkProfile_; }
    const std::optional<Model3RingLaunchProfile>& ringLaunchProfile() const { return ringLaunchProfile_; }
    const std::optional<std::filesystem::path>& soloUserDataURL() const { return soloUserDataURL_; }
    const std::filesystem::path& runtimeDirectory() const { return runtimeDirectory_; }
    const std::filesystem::path& sharedStateURL() const { return sharedStateURL_; }
    const std::filesystem::path& supermodelLogURL() const { return supermodelLogURL_; }
    const std::optional<std::filesystem::path>& linkSessionUserDataURL() const { return linkSessionUserDataURL_; }
    // Whether the local machine only relays a ring (it then writes no input).
    bool isRingRelay() const;
    // The pid of the running child, for diagnostics; none without one.
    std::optional<int> childProcessID() const;

    static Executables resolveSupermodel();
    // $XDG_DATA_HOME/Vestari (its parent is created when missing).
    static std::filesystem::path productSupportDirectoryURL();
    static Model3CabinetNetworkProfile resolveNetworkProfile(const std::string& shortName, const UserDefaults& defaults);
    static std::optional<std::string> canonicalShortName(const std::filesystem::path& romURL);
    static int audioChannelCount(const Model3Environment& environment);

private:
    void prepareRuntimeFiles(const std::filesystem::path& folder);
    void waitForFirstFrame();
    void applyDebugInputSequence(std::uint64_t frameIndex);
    std::string processLogMessage(const std::string& prefix) const;
    std::string networkDiagnostic(const Model3CabinetNetworkProfile& profile) const;
    std::string ringNetworkDiagnostic(const Model3RingLaunchProfile& profile) const;
    void writeNetworkProfile(const Model3CabinetNetworkProfile& profile);
    void writeRingProfile(const Model3RingLaunchProfile& profile);
    bool childRunning() const;
    Nanoseconds now() const;
    void sleepFor(Nanoseconds d);

    Model3HostSessionServices services_;
    FileOperations& files_;
    std::filesystem::path romURL_;
    std::filesystem::path executableURL_;
    std::filesystem::path linkedExecutableURL_;
    std::filesystem::path supermodelRootURL_;
    std::filesystem::path runtimeDirectory_;
    std::optional<std::filesystem::path> soloUserDataURL_;
    std::filesystem::path sharedStateURL_;
    std::filesystem::path stdoutURL_;
    std::filesystem::path stderrURL_;
    std::filesystem::path supermodelLogURL_;
    std::filesystem::path networkProfileURL_;
    std::filesystem::path ringProfileURL_;
    std::unique_ptr<Model3MappedFrameTransport> frameTransport_;
    std::unique_ptr<ChildProcess> process_;
    std::optional<Model3CabinetNetworkProfile> networkProfile_;
    std::optional<Model3RingLaunchProfile> ringLaunchProfile_;
    std::optional<std::filesystem::path> linkSessionUserDataURL_;
    std::optional<std::string> linkSessionProfileName_;
    std::optional<std::uint64_t> lastDeliveredFrameIndex_;
    std::optional<Model3MappedFrame> lastDeliveredFrame_;
    std::optional<Nanoseconds> lastNetworkDiagnosticRefresh_; // none: the distant past
    std::string cachedNetworkDiagnostic_ = "NetBoard status unavailable";
    bool debugInputSequenceEnabled_ = false;
};

} // namespace vestari
