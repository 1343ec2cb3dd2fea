#include "views/sidebar/LibraryListModel.h"

#include <algorithm>

#include "library/store/ROMLibraryStore.h"
#include "saves/BatterySaveStore.h"
#include "saves/SaveStateStore.h"
#include "server/TextSupport.h"
#include "server/UnicodeNormalization.h"
#include "platform/NaturalOrder.h"

namespace vestari {

namespace {

// Case-insensitive form for search and ordering; composed first so that an accent written either way compares
// the same, and accents still count.
std::string folded(std::string_view s) { return LibraryListModel::searchFolded(s); }

bool isArcadeBoardPlatform(ConsoleKind console) {
    switch (console) {
    case ConsoleKind::naomi:
    case ConsoleKind::naomi2:
    case ConsoleKind::cps:
    case ConsoleKind::neoGeo:
    case ConsoleKind::mame:
    case ConsoleKind::model2: return true;
    default: return false;
    }
}

} // namespace

LibraryListModel::LibraryListModel(LibraryViewState& state, const ROMLibraryStore& library,
                                   const SessionControls& session, LaunchAction loadLibraryItem,
                                   const BatterySaveStore* batterySaves, const SaveStateStore* saveStates)
    : state_(state),
      library_(library),
      session_(session),
      loadLibraryItem_(std::move(loadLibraryItem)),
      batterySaves_(batterySaves),
      saveStates_(saveStates) {}

std::vector<std::string> LibraryListModel::searchWords(std::string_view textValue) {
    std::vector<std::string> words;
    std::vector<char32_t> current;
    for (char32_t c : text::decodeUTF8(text::trimmed(textValue))) {
        if (text::isWhitespaceOrNewline(c)) {
            if (!current.empty()) words.push_back(text::encodeUTF8(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) words.push_back(text::encodeUTF8(current));
    return words;
}

std::string LibraryListModel::searchText(const ROMItem& item) {
    std::string result = item.title;
    result += ' ';
    result += item.fileName;
    result += ' ';
    result += console_kind::rawValue(item.console);
    result += ' ';
    result += arcade_system_kind::displayName(arcade_system_kind::infer(item));
    return result;
}

std::vector<ROMItem> LibraryListModel::visibleItems(const std::vector<ROMItem>& items, std::string_view search) {
    const auto words = searchWords(search);
    if (words.empty()) return items;
    std::vector<std::string> needles;
    needles.reserve(words.size());
    for (const auto& word : words) needles.push_back(folded(word));
    std::vector<ROMItem> result;
    for (const ROMItem& item : items) {
        const std::string haystack = folded(searchText(item));
        const bool matches = std::all_of(needles.begin(), needles.end(),
                                         [&](const std::string& needle) { return haystack.find(needle) != std::string::npos; });
        if (matches) result.push_back(item);
    }
    return result;
}

std::string LibraryListModel::searchFolded(std::string_view s) {
    return text::lowercased(text::canonicallyComposed(s));
}

int LibraryListModel::compareTitles(std::string_view a, std::string_view b) { return natural_compare(folded(a), folded(b)); }

std::vector<ROMItem> LibraryListModel::sortedItems(std::vector<ROMItem> items) {
    std::stable_sort(items.begin(), items.end(), [](const ROMItem& a, const ROMItem& b) {
        if (a.isFavorite != b.isFavorite) return a.isFavorite;
        return compareTitles(a.title, b.title) < 0;
    });
    return items;
}

std::vector<ROMLibrarySection> LibraryListModel::sections(const std::vector<ROMItem>& items, std::string_view search) {
    const auto visible = visibleItems(items, search);
    std::vector<ROMLibrarySection> result;
    // Model 3 games have no arcade family, so they get a platform section of their own at the platform's place.
    for (ConsoleKind console : console_kind::allCases()) {
        if (isArcadeBoardPlatform(console)) continue;
        std::vector<ROMItem> matching;
        for (const ROMItem& item : visible)
            if (item.console == console) matching.push_back(item);
        if (!matching.empty()) result.emplace_back(console, sortedItems(std::move(matching)));
    }
    for (ArcadeSystemKind family : arcade_system_kind::allCases()) {
        std::vector<ROMItem> matching;
        for (const ROMItem& item : visible)
            if (isArcadeBoardPlatform(item.console) && arcade_system_kind::infer(item) == family) matching.push_back(item);
        if (!matching.empty()) result.emplace_back(family, sortedItems(std::move(matching)));
    }
    return result;
}

std::string LibraryListModel::countText(std::size_t visible, std::size_t total, std::string_view search) {
    if (text::trimmed(search).empty()) return std::to_string(total);
    return std::to_string(visible) + "/" + std::to_string(total);
}

std::vector<ROMItem> LibraryListModel::visibleLibraryItems() const {
    return visibleItems(library_.items(), state_.localROMSearchText);
}

std::vector<ROMLibrarySection> LibraryListModel::romLibrarySections() const {
    return sections(library_.items(), state_.localROMSearchText);
}

std::string LibraryListModel::localROMLibraryCountText() const {
    const auto& all = library_.items();
    const std::size_t visible = text::trimmed(state_.localROMSearchText).empty() ? all.size() : visibleLibraryItems().size();
    return countText(visible, all.size(), state_.localROMSearchText);
}

LibraryListModel::ListState LibraryListModel::listState() const {
    if (library_.items().empty()) return ListState::emptyLibrary;
    return romLibrarySections().empty() ? ListState::noMatches : ListState::sections;
}

bool LibraryListModel::isSectionExpanded(const std::string& sectionID) const {
    return !state_.collapsedLibrarySections.contains(sectionID);
}

void LibraryListModel::setSectionExpanded(const std::string& sectionID, bool expanded) {
    if (expanded) state_.collapsedLibrarySections.erase(sectionID);
    else state_.collapsedLibrarySections.insert(sectionID);
}

bool LibraryListModel::isRowEnabled() const { return state_.isManagingLibrary || !session_.isLoading(); }

void LibraryListModel::handleLibraryRowTap(const ROMItem& item) {
    if (state_.isManagingLibrary) {
        if (!state_.selectedLibraryItemIDs.erase(item.id)) state_.selectedLibraryItemIDs.insert(item.id);
        return;
    }
    if (loadLibraryItem_) loadLibraryItem_(item, false);
    state_.isLibraryPanelPresented = false;
}

LibraryListModel::RowState LibraryListModel::rowState(const ROMItem& item) const {
    RowState row;
    row.item = item;
    row.coverAccessToken = coverAccessToken_;
    row.cachedCoverURL = library_.cachedCoverURL(item);
    const auto selected = session_.selectedROM();
    row.isSelected = selected && selected->id == item.id;
    row.isManaging = state_.isManagingLibrary;
    row.isMarkedForBatchAction = state_.selectedLibraryItemIDs.contains(item.id);
    const BatterySaveStore& battery = batterySaves_ ? *batterySaves_ : BatterySaveStore::shared();
    const SaveStateStore& states = saveStates_ ? *saveStates_ : SaveStateStore::shared();
    row.hasBatterySave = battery.fileManager().fileExists(battery.saveURL(item));
    row.hasSaveState = states.fileManager().fileExists(states.saveURL(item, 0));
    return row;
}

} // namespace vestari
