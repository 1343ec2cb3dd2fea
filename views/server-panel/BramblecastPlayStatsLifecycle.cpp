/*
 * Forwards window and panel changes to the play-statistics coordinator. A change of token,
 * address, profile or browser visibility leads to synchronizePlayStats(), which reads the window's
 * inputs and passes them on with the panel's token and profile. A new token or address also
 * retries what is pending, as does the view's appearance. Disappearance and termination end the
 * active session instead. The handlers capture this object, and the coordinator and panel are held
 * by reference.
 */
#include "views/server-panel/BramblecastPlayStatsLifecycle.h"

#include "server/BramblecastPlayStatsCoordinator.h"
#include "views/server-panel/BramblecastServerPanelModel.h"

namespace vestari {

BramblecastPlayStatsLifecycle::BramblecastPlayStatsLifecycle(BramblecastPlayStatsCoordinator& coordinator,
                                                             BramblecastServerPanelModel& panel, InputReader inputs,
                                                             TokenSaver saveToken, DateSource now)
    : coordinator_(coordinator), panel_(panel), inputs_(std::move(inputs)), saveToken_(std::move(saveToken)),
      now_(std::move(now)) {
    textConnections_.push_back(panel_.tokenChanged.connect([this](const std::string& token) {
        if (saveToken_) saveToken_(token);
        synchronizePlayStats();
        coordinator_.retryPending(panel_.bramblecastBaseURL(), token);
    }));
    textConnections_.push_back(panel_.baseURLChanged.connect([this](const std::string& address) {
        synchronizePlayStats();
        coordinator_.retryPending(address, panel_.bramblecastToken());
    }));
    // A profile below 1 is replaced, not synchronized: 0 sets 1, and the signal that follows does
    // the synchronizing.
    profileConnection_ = panel_.profileIDChanged.connect([this](std::int64_t profile) {
        if (profile >= 1) synchronizePlayStats();
        else panel_.setBramblecastProfileID(1); // fires again with 1
    });
    // The signal's value is ignored because the input reader supplies the browser flag itself.
    browserConnection_ = panel_.browserPresentedChanged.connect([this](bool) { synchronizePlayStats(); });
}

bool BramblecastPlayStatsLifecycle::playStatsShouldCount(const Inputs& in) {
    return in.isSceneActive && in.status.isRunning() && !in.isLoading && !in.isImportingROM &&
           !in.isLibraryPanelPresented && !in.isBramblecastBrowserPresented;
}

// The inputs are read once, so the game, its status and the counting decision describe the same
// moment.
void BramblecastPlayStatsLifecycle::synchronizePlayStats() {
    const Inputs in = inputs_();
    coordinator_.synchronize(in.selectedROM, in.status, in.isLoading, playStatsShouldCount(in), panel_.bramblecastToken(),
                             panel_.bramblecastProfileID(), now_(), coordinator_.uptime());
}

void BramblecastPlayStatsLifecycle::viewAppeared() {
    synchronizePlayStats();
    coordinator_.retryPending(panel_.bramblecastBaseURL(), panel_.bramblecastToken());
}

void BramblecastPlayStatsLifecycle::viewDisappeared() { coordinator_.finishActiveSession(now_(), coordinator_.uptime()); }

void BramblecastPlayStatsLifecycle::applicationWillTerminate() {
    coordinator_.finishActiveSession(now_(), coordinator_.uptime());
}

} // namespace vestari
