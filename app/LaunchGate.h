#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "app/EmulatorAppViewState.h"
#include "app/SessionControls.h"
#include "library/model/ROMItem.h"
#include "platform/Error.h"

namespace vestari {

class EmulatorAppSettings;
class ROMLibraryStore;

// A launch step that needs a part of the program this build does not have yet. Reported, never skipped.
class LaunchStepUnavailableError : public Error {
public:
    using Error::Error;
};

// Verifies a cached server game with its server, or downloads its package again, and then launches it again
// through the gate with the authorised flag set.
class BramblecastLaunchNegotiator {
public:
    virtual ~BramblecastLaunchNegotiator() = default;
    virtual void negotiateAndLoadCachedBramblecastItem(const ROMItem& item) = 0;
    virtual void repairAndLoadBramblecastDescriptorPackage(const ROMItem& item, const std::string& sourceServerURL,
                                                           std::int64_t sourceGameID) = 0;
};

// Stands in until the server panel can verify launches: every request ends in a failed status.
class UnavailableBramblecastLaunchNegotiator final : public BramblecastLaunchNegotiator {
public:
    explicit UnavailableBramblecastLaunchNegotiator(SessionControls& session) : session_(session) {}
    void negotiateAndLoadCachedBramblecastItem(const ROMItem& item) override;
    void repairAndLoadBramblecastDescriptorPackage(const ROMItem& item, const std::string& sourceServerURL,
                                                   std::int64_t sourceGameID) override;

private:
    SessionControls& session_;
};

// Hands the gate's server requests to the window's server panel once it exists; before that (and without one)
// they end as the stand-in's do.
class BramblecastServerPanelModel;
class ServerPanelLaunchNegotiator final : public BramblecastLaunchNegotiator {
public:
    explicit ServerPanelLaunchNegotiator(SessionControls& session) : unavailable_(session) {}
    void attach(BramblecastServerPanelModel* panel) { panel_ = panel; }
    void negotiateAndLoadCachedBramblecastItem(const ROMItem& item) override;
    void repairAndLoadBramblecastDescriptorPackage(const ROMItem& item, const std::string& sourceServerURL,
                                                   std::int64_t sourceGameID) override;

private:
    UnavailableBramblecastLaunchNegotiator unavailable_;
    BramblecastServerPanelModel* panel_ = nullptr;
};

// Shows the sheet a launch opens first. The item is already in the window's pending state when it is called.
class LaunchSheetPresenter {
public:
    virtual ~LaunchSheetPresenter() = default;
    virtual void presentModel3LinkSheet(const ROMItem& item) = 0;
    virtual void presentDOSStartupSheet(const ROMItem& item) = 0;
};

// The one gate every launch from the library passes, plus the start-up autorun and the return to the library.
// Main thread; holds no state of its own between calls (pending sheets live in the window's state).
class LaunchGate {
public:
    LaunchGate(EmulatorAppViewState& state, ROMLibraryStore& library, SessionControls& session,
               BramblecastLaunchNegotiator& negotiator, LaunchSheetPresenter& sheets);

    // Server verification (cached server items, unless authorised), package validation (with repair for server
    // items that name their server and game), the Model 3 cabinet-link and DOS start-program sheets, then the
    // session's load. Never throws: failures end in the session's failed status.
    void loadLibraryItem(const ROMItem& item, bool bramblecastLaunchAuthorized);

    // Imports a game file or folder into the library and returns the item to play; throws the import error.
    using PlayableImporter = std::function<ROMItem(const std::filesystem::path&)>;
    // At most once per window: imports the configured game and hands it to the session's load directly, past
    // the gate. The handled flag is set before anything else.
    void handleAutorunROMIfNeeded(const PlayableImporter& importPlayableROM);

    // Stops the game and goes back to the library: the player and the cabinet-style and floating presentations
    // are put away first.
    void returnToROMSelection(EmulatorAppSettings& settings, const std::function<void()>& exitNativeFullScreenKeepingPlayer);

    static std::string dosStartupProgramPrompt(const std::string& title);
    // The system-settings address of the local-network permission (opened by the window; the result is ignored).
    static constexpr const char* localNetworkPrivacySettingsURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork";

private:
    EmulatorAppViewState& state_;
    ROMLibraryStore& library_;
    SessionControls& session_;
    BramblecastLaunchNegotiator& negotiator_;
    LaunchSheetPresenter& sheets_;
};

} // namespace vestari
