#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/BramblecastGame.h"
#include "server/BramblecastGameFacets.h"
#include "views/server-panel/BramblecastPanelState.h"

namespace vestari {

// What the catalogue sheet shows, derived afresh from the panel state each time: the sheet keeps no state of
// its own. Plain C++ so the rules are tested without a window.
class BramblecastCatalogSheetModel {
public:
    BramblecastCatalogSheetModel(const BramblecastPanelState& state, bool hasServerURL)
        : state_(state), hasServerURL_(hasServerURL) {}

    // Companions dropped; then, with a search, the games whose title, platform, format or ROM-set name holds it.
    std::vector<BramblecastGame> filteredBramblecastGames() const;
    // The same, as indices into the catalogue (the sheet keeps one row per catalogue game).
    std::vector<std::size_t> filteredBramblecastGameIndices() const;
    std::string bramblecastEmptyCatalogDescription() const;
    static std::string bramblecastGameSubtitle(const BramblecastGame& game);
    // "Unsupported" (drawn red) when this build cannot play the game, else the platform's name.
    static std::string platformLabel(const BramblecastGame& game);
    static bool isUnsupported(const BramblecastGame& game) { return !game.importConsole(); }
    // The picker's entry of a facet: its title, a blank and its count in parentheses.
    static std::string facetEntryTitle(const BramblecastGamePlatformFacet& facet);

    enum class CatalogueArea { loading, list, empty };
    CatalogueArea catalogueArea() const;
    // Under the spinner while the first load runs: the bar's fraction (at most 1) when a total is known, and
    // the count text; none when nothing has come yet.
    struct LoadingProgress {
        std::optional<double> fraction;
        std::string text;
    };
    std::optional<LoadingProgress> loadingProgress() const;

    bool showsPlatformPicker() const;
    bool searchEnabled() const;
    bool pickerEnabled() const { return searchEnabled(); }
    bool listEnabled() const { return !state_.isSyncingBramblecast; }
    bool playEnabled(const BramblecastGame& game) const;
    bool refreshEnabled() const;
    bool loadSelectedEnabled() const;
    bool showsError() const { return state_.bramblecastCatalogError.has_value(); }
    bool showsLocalNetworkRecovery() const { return showsError() && state_.bramblecastNeedsLocalNetworkRecovery; }
    // The appearance task: a first load only with an address, an empty catalogue and no load running.
    bool loadsOnAppearance() const;

    static constexpr const char* localNetworkHint =
        "If the network is already connected, turn Wi-Fi or Ethernet off and on once to refresh this computer's "
        "network state, then retry.";

private:
    const BramblecastPanelState& state_;
    bool hasServerURL_;
};

} // namespace vestari
