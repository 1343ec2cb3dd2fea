#pragma once
#include <functional>
#include <optional>
#include <vector>

#include "library/model/EmulatorStatus.h"
#include "library/model/ROMItem.h"
#include "platform/Date.h"
#include "platform/Signal.h"

namespace vestari {

class BramblecastPlayStatsCoordinator;
class BramblecastServerPanelModel;

// Tells the play-statistics coordinator what the window is doing. Holds no state of its own: the window
// reads its inputs on every call and calls synchronizePlayStats() when one of them changes.
class BramblecastPlayStatsLifecycle {
public:
    struct Inputs {
        bool isSceneActive = true;
        std::optional<ROMItem> selectedROM;
        EmulatorStatus status;
        bool isLoading = false;
        bool isImportingROM = false;
        bool isLibraryPanelPresented = false;
        bool isBramblecastBrowserPresented = false;
    };
    using InputReader = std::function<Inputs()>;
    // Saves a changed token to the token store (its result is not looked at).
    using TokenSaver = std::function<void(const std::string&)>;
    using DateSource = std::function<Date()>;

    BramblecastPlayStatsLifecycle(BramblecastPlayStatsCoordinator& coordinator, BramblecastServerPanelModel& panel,
                                  InputReader inputs, TokenSaver saveToken, DateSource now = &Date::now);

    static bool playStatsShouldCount(const Inputs& inputs);
    void synchronizePlayStats();

    void viewAppeared();
    void viewDisappeared();
    void applicationWillTerminate();

private:
    BramblecastPlayStatsCoordinator& coordinator_;
    BramblecastServerPanelModel& panel_;
    InputReader inputs_;
    TokenSaver saveToken_;
    DateSource now_;
    std::vector<Signal<const std::string&>::Connection> textConnections_;
    Signal<std::int64_t>::Connection profileConnection_;
    Signal<bool>::Connection browserConnection_;
};

} // namespace vestari
