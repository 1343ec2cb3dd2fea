/*
 * Decides what happens between picking a game and running it. A library item passes the server
 * negotiation, the package check and the console's own questions in that order; the first that
 * applies takes over and the launch stops there, otherwise the session loads the item. The
 * negotiators forward to the server panel, or report an error to the session when there is none.
 * Autorun and the return to the library also end in calls on the session.
 */
#include "app/LaunchGate.h"

#include <exception>

#include "app/AutorunROM.h"
#include "app/EmulatorAppSettings.h"
#include "library/model/CabinetNetworkSupport.h"
#include "library/store/ROMLibraryStore.h"
#include "views/server-panel/BramblecastServerPanelModel.h"

namespace vestari {

namespace {
// Packs the error without throwing it, since the session takes failures as an exception_ptr.
std::exception_ptr unavailable(std::string text) {
    return std::make_exception_ptr(LaunchStepUnavailableError(std::move(text)));
}
} // namespace

void UnavailableBramblecastLaunchNegotiator::negotiateAndLoadCachedBramblecastItem(const ROMItem& item) {
    session_.report(unavailable("Verifying the cached Bramblecast game \"" + item.title +
                                "\" with its server is not available in this build, so it was not started."));
}

void UnavailableBramblecastLaunchNegotiator::repairAndLoadBramblecastDescriptorPackage(const ROMItem& item,
                                                                                      const std::string&,
                                                                                      std::int64_t) {
    session_.report(unavailable("The Bramblecast game \"" + item.title +
                                "\" is incomplete on disk, and downloading it again is not available in this build."));
}

void ServerPanelLaunchNegotiator::negotiateAndLoadCachedBramblecastItem(const ROMItem& item) {
    if (panel_) panel_->negotiateAndLoadCachedBramblecastItem(item);
    else unavailable_.negotiateAndLoadCachedBramblecastItem(item);
}

void ServerPanelLaunchNegotiator::repairAndLoadBramblecastDescriptorPackage(const ROMItem& item,
                                                                           const std::string& sourceServerURL,
                                                                           std::int64_t sourceGameID) {
    if (panel_) panel_->repairAndLoadBramblecastDescriptorPackage(item, sourceServerURL, sourceGameID);
    else unavailable_.repairAndLoadBramblecastDescriptorPackage(item, sourceServerURL, sourceGameID);
}

LaunchGate::LaunchGate(EmulatorAppViewState& state, ROMLibraryStore& library, SessionControls& session,
                       BramblecastLaunchNegotiator& negotiator, LaunchSheetPresenter& sheets)
    : state_(state), library_(library), session_(session), negotiator_(negotiator), sheets_(sheets) {}

std::string LaunchGate::dosStartupProgramPrompt(const std::string& title) {
    return "Choose the DOS startup program for " + title + ".";
}

// A return without load() means someone else now holds the launch. Passing
// bramblecastLaunchAuthorized as true skips the negotiation, so an item the server has already
// cleared is not sent round again; the package check and the sheets still apply to it.
void LaunchGate::loadLibraryItem(const ROMItem& item, bool bramblecastLaunchAuthorized) {
    const bool isServerItem = item.sourceKind == ROMSourceKind::bramblecast;
    // Presence is enough here: comparing the identity with the server's answer is the negotiation's work.
    if (isServerItem && item.bramblecastLaunchCacheIdentity && !bramblecastLaunchAuthorized) {
        negotiator_.negotiateAndLoadCachedBramblecastItem(item);
        return;
    }
    try {
        library_.validateDescriptorPackage(item);
    } catch (...) {
        // A repair needs to know both where the game came from and its id there. A local item, or
        // a server item lacking either, has its validation error reported instead.
        if (isServerItem && item.sourceServerURL && item.sourceGameID) {
            negotiator_.repairAndLoadBramblecastDescriptorPackage(item, *item.sourceServerURL, *item.sourceGameID);
        } else {
            session_.report(std::current_exception());
        }
        return;
    }
    if (item.console == ConsoleKind::model3) {
        // A Model 3 game whose file name has no link support falls through to load() without a
        // sheet.
        if (Model3CabinetNetworkSupport::isSupported(item.fileName)) {
            state_.pendingModel3LinkLaunchItem = item;
            sheets_.presentModel3LinkSheet(item);
            return;
        }
    } else if (item.console == ConsoleKind::dos) {
        // A profile that exists but names no entry file counts as unanswered, just like a missing
        // profile.
        if (!item.dosLaunchProfile || !item.dosLaunchProfile->entryFile) {
            session_.showMessage(dosStartupProgramPrompt(item.title));
            // The item is stored before the sheet is presented, so the state already names the
            // game when the sheet appears.
            state_.pendingDOSLaunchItem = item;
            sheets_.presentDOSStartupSheet(item);
            return;
        }
    }
    session_.load(item);
}

void LaunchGate::handleAutorunROMIfNeeded(const PlayableImporter& importPlayableROM) {
    if (state_.didHandleAutorunROM) return;
    // Set before anything can fail, so a missing path or a failed import is not tried again for
    // this window state.
    state_.didHandleAutorunROM = true;
    const auto path = AutorunROM::autorunROMPath();
    if (!path || path->empty()) return;
    ROMItem item;
    try {
        // Error is caught ahead of std::exception so that its own description() supplies the
        // message. Either way the user sees one line starting "Autorun failed: " and nothing is
        // loaded.
        item = importPlayableROM(AutorunROM::autorunROMURL(*path));
    } catch (const Error& error) {
        session_.showMessage("Autorun failed: " + error.description());
        return;
    } catch (const std::exception& error) {
        session_.showMessage(std::string("Autorun failed: ") + error.what());
        return;
    }
    // Goes straight to the session, without the negotiation, package check or sheets of
    // loadLibraryItem().
    session_.load(item);
}

void LaunchGate::returnToROMSelection(EmulatorAppSettings& settings,
                                      const std::function<void()>& exitNativeFullScreenKeepingPlayer) {
    // Cleared before leaving full screen, because FullScreenPlayer leaves this flag to its caller
    // and ignores a late report of entering once it is false.
    state_.isFullScreenPlayerPresented = false;
    if (exitNativeFullScreenKeepingPlayer) exitNativeFullScreenKeepingPlayer();
    settings.setPureEnjoyMode(false);
    settings.setScreenFloating(false);
    state_.floatingScreenOffsetWidth = 0;
    state_.floatingScreenOffsetHeight = 0;
    // Comes last, when the flags, settings and floating offsets already describe a window without
    // a player.
    session_.unloadCurrentROM();
}

} // namespace vestari
