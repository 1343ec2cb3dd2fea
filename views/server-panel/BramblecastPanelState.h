#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "server/BramblecastGame.h"
#include "server/BramblecastGameFacets.h"

namespace vestari {

// The server panel's part of the main window's transient state. The address and profile are settings and
// the token comes from the token store: the panel model holds those.
struct BramblecastPanelState {
    bool isBramblecastBrowserPresented = false;
    bool isLoadingBramblecastCatalog = false;
    bool isSyncingBramblecast = false;
    bool isSyncingSaveArchive = false;
    std::vector<BramblecastGame> bramblecastGames;
    std::optional<BramblecastGameFacets> bramblecastFacets;
    std::set<std::string> selectedBramblecastGameIDs;
    std::optional<std::string> selectedBramblecastPlatform;
    std::optional<std::string> bramblecastCatalogError;
    bool bramblecastNeedsLocalNetworkRecovery = false;
    std::int64_t bramblecastCatalogLoadedCount = 0;
    std::optional<std::int64_t> bramblecastCatalogTotalCount;
    bool bramblecastSupportsDOSArchiveLaunch = false;
    std::string bramblecastSearchText;
};

} // namespace vestari
