#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/model/ControllerState.h"
#include "library/model/ROMItem.h"
#include "platform/UUID.h"
#include "server/BramblecastGame.h"
#include "server/BramblecastGameFacets.h"
#include "views/archive/CuratedArchiveModel.h"
#include "views/sidebar/LibraryViewState.h"
#include "views/sidebar/SessionControls.h"

namespace vestari {

class BramblecastServerPanelModel;
class LibraryImportModel;
class ROMLibraryStore;

// The main window's side of the library browser: the inputs it is fed from the window's state, the two values
// it shares with the server catalogue sheet, and its eleven actions. Main thread only.
class LibraryBrowserHost {
public:
    // What only the window can do.
    struct Hooks {
        std::function<void(const ROMItem&, bool bramblecastLaunchAuthorized)> loadLibraryItem;
        std::function<void(const ROMItem&)> deleteLocalROM;
        std::function<void(const ROMItem&)> changeDOSStartupProgram;
        // Opens the controller-mapping editor for a new request.
        std::function<void(const UUID& requestID, const std::optional<ROMItem>& item)> requestControllerMapping;
        std::function<void()> openLocalNetworkSettings;
        std::function<ExternalControllerStatus()> controllerStatus;
        // After an action changed the window's state.
        std::function<void()> changed;
    };

    LibraryBrowserHost(BramblecastServerPanelModel& server, LibraryViewState& library, ROMLibraryStore& store,
                       const SessionControls& session, LibraryImportModel& importer, Hooks hooks);

    // A usable server address, no catalogue error, and facets or at least one game.
    static bool isConnected(bool hasServerURL, const std::optional<std::string>& catalogError,
                            const std::optional<BramblecastGameFacets>& facets,
                            const std::vector<BramblecastGame>& games);

    CuratedArchiveInputs inputs() const;
    // The server catalogue sheet's platform and search text, never the panel's own search.
    CuratedArchiveBindings bindings();
    CuratedArchiveCallbacks callbacks();

private:
    void changed() const;

    BramblecastServerPanelModel& server_;
    LibraryViewState& library_;
    ROMLibraryStore& store_;
    const SessionControls& session_;
    LibraryImportModel& importer_;
    Hooks hooks_;
};

} // namespace vestari
