/*
 * Turns the panel state and the flag for a known server address into what the catalogue sheet
 * displays: the games listed, the visible area, the texts and which controls work. One filter
 * yields row indices, and both the game list and the choice between list and empty area come from
 * it, so they agree. The state is held by reference and nothing is cached, so it must outlive the
 * model, and a later call sees later changes.
 */
#include "views/server-panel/BramblecastCatalogSheetModel.h"

#include <algorithm>

#include "library/model/ConsoleKind.h"
#include "library/model/InputProfileKind.h"
#include "server/TextSupport.h"
#include "views/sidebar/LibraryBadgeModel.h"

namespace vestari {

namespace {
// The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass as
// below 0x80. Empty text counts as ASCII.
bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Case-insensitive containment of a lower-cased needle; ASCII text is compared in place (every keystroke runs
// this over the whole catalogue), anything else through the Unicode lower-casing.
bool holdsLowercased(const std::string& field, const std::string& needle, bool needleIsASCII) {
    if (needleIsASCII && isASCII(field)) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        // Lowers the field side only, so the needle must come in lower-cased. It must not be empty
        // either: std::search then returns begin, which for an empty field is also end and reads
        // as no match.
        return std::search(field.begin(), field.end(), needle.begin(), needle.end(),
                           [&](char a, char b) { return lower(a) == b; }) != field.end();
    }
    return text::lowercased(field).find(needle) != std::string::npos;
}
} // namespace

// The indices ascend, so the catalogue's own order is kept. A search that trims to nothing filters
// by companion alone.
std::vector<std::size_t> BramblecastCatalogSheetModel::filteredBramblecastGameIndices() const {
    const auto& games = state_.bramblecastGames;
    const std::string needle = text::lowercased(text::trimmed(state_.bramblecastSearchText));
    const bool needleIsASCII = isASCII(needle);
    std::vector<std::size_t> out;
    out.reserve(games.size());
    for (std::size_t i = 0; i < games.size(); ++i) {
        const BramblecastGame& game = games[i];
        if (game.isNaomiGDROMCompanion()) continue;
        if (!needle.empty()) {
            const auto holds = [&](const std::string& field) { return holdsLowercased(field, needle, needleIsASCII); };
            // One field must hold the whole needle. "mario nes" does not find a game titled
            // "Mario" on platform "nes", because the words are not looked up separately.
            if (!holds(game.title) && !holds(game.platform) && !holds(game.format) && !holds(game.romSetName)) continue;
        }
        out.push_back(i);
    }
    return out;
}

std::vector<BramblecastGame> BramblecastCatalogSheetModel::filteredBramblecastGames() const {
    std::vector<BramblecastGame> out;
    for (std::size_t i : filteredBramblecastGameIndices()) out.push_back(state_.bramblecastGames[i]);
    return out;
}

// The order of the tests decides the text: a missing address comes first, then an empty catalogue
// under a chosen platform, then games that the filter dropped.
std::string BramblecastCatalogSheetModel::bramblecastEmptyCatalogDescription() const {
    if (!hasServerURL_) return "Enter your Bramblecast server URL, then refresh the catalog.";
    if (state_.bramblecastGames.empty() && state_.selectedBramblecastPlatform)
        return "No games found for " + text::uppercased(*state_.selectedBramblecastPlatform) + ".";
    if (!state_.bramblecastGames.empty()) return "No games match the current search.";
    return "Refresh the Bramblecast catalog.";
}

std::string BramblecastCatalogSheetModel::bramblecastGameSubtitle(const BramblecastGame& game) {
    std::string line = text::uppercased(game.platform) + " / " + text::uppercased(game.format) + " / " +
                       library_badges::fileByteCount(game.size);
    // Appended only for a profile other than standard; an absent profile and the standard one give
    // the same line.
    if (game.inputProfile && *game.inputProfile != InputProfileKind::standard)
        line += " / " + std::string(input_profile_kind::rawValue(*game.inputProfile));
    return line;
}

std::string BramblecastCatalogSheetModel::platformLabel(const BramblecastGame& game) {
    const auto console = game.importConsole();
    return console ? std::string(console_kind::displayName(*console)) : std::string("Unsupported");
}

std::string BramblecastCatalogSheetModel::facetEntryTitle(const BramblecastGamePlatformFacet& facet) {
    return facet.displayTitle() + " (" + std::to_string(facet.count) + ")";
}

// The loading area is for a load with nothing to show yet. While a catalogue that already has
// games reloads, the filter still decides between list and empty.
BramblecastCatalogSheetModel::CatalogueArea BramblecastCatalogSheetModel::catalogueArea() const {
    if (state_.isLoadingBramblecastCatalog && state_.bramblecastGames.empty()) return CatalogueArea::loading;
    return filteredBramblecastGameIndices().empty() ? CatalogueArea::empty : CatalogueArea::list;
}

std::optional<BramblecastCatalogSheetModel::LoadingProgress> BramblecastCatalogSheetModel::loadingProgress() const {
    const std::int64_t loaded = state_.bramblecastCatalogLoadedCount;
    // A total of 0 is treated as unknown, which also keeps the division below from dividing by
    // zero.
    if (const auto total = state_.bramblecastCatalogTotalCount; total && *total >= 1) {
        // 30 of 120 gives 0.25 and "Loaded 30 / 120 games". If 130 arrive for a total of 120, both
        // are capped: 1.0 and "Loaded 120 / 120 games".
        const double fraction = std::min(1.0, static_cast<double>(loaded) / static_cast<double>(*total));
        return LoadingProgress{fraction, "Loaded " + std::to_string(std::min(loaded, *total)) + " / " +
                                             std::to_string(*total) + " games"};
    }
    if (loaded >= 1) return LoadingProgress{std::nullopt, "Loaded " + std::to_string(loaded) + " games"};
    return std::nullopt;
}

bool BramblecastCatalogSheetModel::showsPlatformPicker() const {
    return state_.bramblecastFacets && !state_.bramblecastFacets->platforms.empty();
}

bool BramblecastCatalogSheetModel::searchEnabled() const {
    return !state_.isLoadingBramblecastCatalog && !state_.isSyncingBramblecast;
}

bool BramblecastCatalogSheetModel::playEnabled(const BramblecastGame& game) const {
    return !isUnsupported(game) && !state_.isSyncingBramblecast && !state_.isLoadingBramblecastCatalog;
}

bool BramblecastCatalogSheetModel::refreshEnabled() const {
    return hasServerURL_ && !state_.isLoadingBramblecastCatalog && !state_.isSyncingBramblecast;
}

bool BramblecastCatalogSheetModel::loadSelectedEnabled() const {
    // A catalogue load does not disable it.
    return hasServerURL_ && !state_.isSyncingBramblecast && !state_.selectedBramblecastGameIDs.empty();
}

// An earlier error is not looked at, so a sheet shown again after a failed first load tries once
// more.
bool BramblecastCatalogSheetModel::loadsOnAppearance() const {
    return hasServerURL_ && state_.bramblecastGames.empty() && !state_.isLoadingBramblecastCatalog;
}

} // namespace vestari
