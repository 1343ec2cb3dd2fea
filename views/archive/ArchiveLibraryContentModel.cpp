/*
 * Turns the browser model's present state into one plain value that a view can draw from. make()
 * copies the filtered games out of the merged list, then fills in the platform buttons, the strip,
 * the callout and the loading text. The result area is picked last, since it depends on the games
 * already copied.
 */
#include "views/archive/ArchiveLibraryContentModel.h"

#include <algorithm>

namespace vestari {

std::string ArchiveLibraryContentModel::loadingProgressText(std::int64_t loaded, std::optional<std::int64_t> total) {
    // An unknown total reads as 0: 40 games loaded without a total show as "40/0".
    return "正在载入游戏库 " + std::to_string(loaded) + "/" + std::to_string(total.value_or(0));
}

ArchiveLibraryContentModel ArchiveLibraryContentModel::make(CuratedArchiveModel& model) {
    ArchiveLibraryContentModel content;
    const CuratedArchiveInputs& in = model.inputs();
    // One merged list for the whole evaluation.
    const std::vector<ArchiveGame>& merged = model.mergedGames();
    // These are positions in merged and are used without a range check, so both must come from the
    // same state of the model.
    const std::vector<std::size_t>& filtered = model.currentFilteredPositions();
    content.games.reserve(filtered.size());
    for (std::size_t i : filtered) content.games.push_back(merged[i]);

    // The button for all platforms carries no platform and is current exactly when none is
    // selected. It is added even when there are no facets.
    content.filters.push_back({allPlatformsTitle, std::nullopt, !model.selectedPlatform()});
    if (in.facets) {
        for (const BramblecastGamePlatformFacet& facet : in.facets->platforms)
            content.filters.push_back({facet.displayTitle(), facet.platform, model.selectedPlatform() == facet.platform});
    }

    // The untrimmed search text decides: blanks hide the strip too.
    const std::vector<ArchiveGame>& recent = model.currentRecentGames();
    content.showsStrip = !recent.empty() && model.searchText().empty() && !model.selectedPlatform();
    if (content.showsStrip) {
        const Date now = model.now();
        // The smaller bound keeps the index in range: five recent games give three items, two give
        // two.
        for (std::size_t i = 0; i < std::min(stripLimit, recent.size()); ++i)
            content.stripItems.push_back({recent[i], recent[i].platformTitle() + " · " + recent[i].relativeLastPlayedText(now)});
    }

    content.showsCallout = in.catalogError.has_value();
    content.calloutMessage = in.catalogError.value_or("");
    content.showsPrivacyButton = in.needsLocalNetworkRecovery;
    // A save sync leaves the retry pressable; only a running catalogue load holds it.
    content.isRetryEnabled = !in.isLoadingCatalog;
    content.loadingText = loadingProgressText(in.catalogLoadedCount, in.catalogTotalCount);

    // Loading shows only while nothing is merged yet, so a reload over 50 known games keeps them
    // on screen. If a filter then matches none of the 50, the result is empty, even during the
    // load.
    if (in.isLoadingCatalog && merged.empty()) content.result = Result::loading;
    else if (content.games.empty()) content.result = Result::empty;
    else content.result = model.state().layout == ArchiveLayout::grid ? Result::grid : Result::list;
    if (content.result == Result::empty) content.emptyState = model.emptyLibraryState();
    return content;
}

} // namespace vestari
