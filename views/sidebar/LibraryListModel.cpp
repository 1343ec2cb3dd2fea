/*
 * Turns the game library into the sidebar's list: games filtered by the search, grouped into
 * platform and arcade family sections, favourites first. content() takes the library's sorted
 * order and folded texts from index(), filters them by the search words and drops each match into
 * its section's slot, so a new search needs no new sort. Both results are kept until the store's
 * itemsChanged signal drops them, and both refer to the store's own items by position or pointer.
 * The static functions work the same rules out from a list handed to them, without the caches.
 * Taps, collapsed sections and batch selection are written to the shared LibraryViewState.
 */
#include "views/sidebar/LibraryListModel.h"

#include <algorithm>
#include <map>

#include "library/store/ROMLibraryStore.h"
#include "saves/BatterySaveStore.h"
#include "saves/SaveStateStore.h"
#include "server/TextSupport.h"
#include "views/sidebar/LibraryBadgeModel.h"
#include "server/UnicodeNormalization.h"
#include "platform/NaturalOrder.h"

namespace vestari {

namespace {

// Case-insensitive form for search and ordering; composed first so that an accent written either way compares
// the same, and accents still count.
std::string folded(std::string_view s) { return LibraryListModel::searchFolded(s); }

// Games of these platforms are grouped by arcade family instead of by platform. sectionsOf and
// sectionSlot both ask here, which keeps the two ways of building sections in agreement.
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
      saveStates_(saveStates) {
    // The store only tells; observing it changes nothing of it.
    itemsChanged_ = library_.itemsChanged.connect([this] {
        // The folded texts stay: each memo entry holds its raw text and is folded again only when
        // that differs, so after a change to one game just that game costs a fold.
        index_.valid = false;
        // The kept content holds pointers into the store's items, which a change may move or
        // remove, so it must not outlive the signal.
        lastContent_.reset();
    });
}

// Splits at whitespace: "  mario   kart " gives "mario" and "kart". A blank search gives no words,
// which the callers take as no filter.
std::vector<std::string> LibraryListModel::searchWords(std::string_view textValue) {
    std::vector<std::string> words;
    std::vector<char32_t> current;
    for (char32_t c : text::decodeUTF8(text::trimmed(textValue))) {
        if (text::isWhitespaceOrNewline(c)) {
            // Within a run of spaces nothing has been collected, so no empty word is added.
            if (!current.empty()) words.push_back(text::encodeUTF8(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // The last word has no whitespace after it, as the text was trimmed, so it is added here.
    if (!current.empty()) words.push_back(text::encodeUTF8(current));
    return words;
}

// The fields are joined by spaces, and search words hold no whitespace, so a word cannot match
// across the end of one field and the start of the next.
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

namespace {
// The items matching the search, in library order, without copying them.
// The folded form of a text; with a memo, folded again only when the text at that library position changed.
std::string foldedAt(LibraryListModel::FoldMemo* memo, const ROMItem* base, const ROMItem* item, std::string raw) {
    if (!memo) return folded(raw);
    // The position is the distance from the first item, so with a memo the item must lie in the
    // array that starts at base.
    const auto index = static_cast<std::size_t>(item - base);
    if (index >= memo->size()) memo->resize(index + 1);
    auto& [text, fold] = (*memo)[index];
    // A new entry has an empty text and an empty fold, which is already the right answer for an
    // empty raw text.
    if (text != raw) {
        fold = folded(raw);
        text = std::move(raw);
    }
    return fold;
}

// The memo's folded text at a library position, folded again only when the raw text there changed.
const std::string& memoFold(LibraryListModel::FoldMemo& memo, std::size_t index, std::string_view raw) {
    // The result refers into the memo, and growing the memo here moves its entries. A caller that
    // keeps results must size the memo beforehand, as index() does.
    if (index >= memo.size()) memo.resize(index + 1);
    auto& [text, fold] = memo[index];
    if (text != raw) {
        fold = folded(raw);
        text.assign(raw);
    }
    return fold;
}

// An item matches when every word occurs somewhere in its search text, in any order and also
// inside longer words: "kart mar" finds "Mario Kart".
std::vector<const ROMItem*> matchingItems(const std::vector<ROMItem>& items, std::string_view search,
                                          LibraryListModel::FoldMemo* memo = nullptr) {
    const auto words = LibraryListModel::searchWords(search);
    std::vector<const ROMItem*> result;
    result.reserve(items.size());
    if (words.empty()) {
        for (const ROMItem& item : items) result.push_back(&item);
        return result;
    }
    std::vector<std::string> needles;
    needles.reserve(words.size());
    for (const auto& word : words) needles.push_back(folded(word));
    for (const ROMItem& item : items) {
        const std::string haystack = foldedAt(memo, items.data(), &item, LibraryListModel::searchText(item));
        const bool matches = std::all_of(needles.begin(), needles.end(),
                                         [&](const std::string& needle) { return haystack.find(needle) != std::string::npos; });
        if (matches) result.push_back(&item);
    }
    return result;
}

// Favourites first, then titles; each title is folded once, not at every comparison.
std::vector<const ROMItem*> sortedPointers(const std::vector<const ROMItem*>& items,
                                           LibraryListModel::FoldMemo* memo = nullptr, const ROMItem* base = nullptr) {
    struct Keyed {
        std::string title;
        const ROMItem* item;
    };
    std::vector<Keyed> keys;
    keys.reserve(items.size());
    for (const ROMItem* item : items) keys.push_back({foldedAt(memo, base, item, item->title), item});
    // The sort is stable, so games whose titles compare equal keep their library order instead of
    // changing places between calls.
    std::stable_sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
        if (a.item->isFavorite != b.item->isFavorite) return a.item->isFavorite;
        return natural_compare(a.title, b.title) < 0;
    });
    std::vector<const ROMItem*> sorted;
    sorted.reserve(items.size());
    for (const auto& key : keys) sorted.push_back(key.item);
    return sorted;
}

std::vector<ROMItem> copies(const std::vector<const ROMItem*>& items) {
    std::vector<ROMItem> result;
    result.reserve(items.size());
    for (const ROMItem* item : items) result.push_back(*item);
    return result;
}

// The sections without their items, each with its items in display order.
std::vector<LibraryListModel::ContentSection> sectionsOf(const std::vector<const ROMItem*>& visible,
                                                        LibraryListModel::FoldMemo* memo = nullptr,
                                                        const ROMItem* base = nullptr) {
    std::vector<LibraryListModel::ContentSection> result;
    // The section is made without items; its games travel beside it as sorted pointers, and the
    // subtitle is built from their number and summed file sizes.
    const auto add = [&result, memo, base](ROMLibrarySection section, const std::vector<const ROMItem*>& matching) {
        std::int64_t bytes = 0;
        for (const ROMItem* item : matching) bytes += item->fileSize;
        result.push_back({std::move(section), sortedPointers(matching, memo, base), library_badges::sectionSubtitle(matching.size(), bytes)});
    };
    // One pass sorts the items into their platform and family: the sections then follow the platforms' order.
    std::map<ConsoleKind, std::vector<const ROMItem*>> byConsole;
    // The maps only collect. The order shown comes from the allCases() loops below, which also
    // skip a platform or family without games.
    std::map<ArcadeSystemKind, std::vector<const ROMItem*>> byFamily;
    for (const ROMItem* item : visible) {
        if (isArcadeBoardPlatform(item->console)) byFamily[arcade_system_kind::infer(*item)].push_back(item);
        else byConsole[item->console].push_back(item);
    }
    // Model 3 games have no arcade family, so they get a platform section of their own at the platform's place.
    for (ConsoleKind console : console_kind::allCases())
        if (auto it = byConsole.find(console); it != byConsole.end()) add(ROMLibrarySection(console, {}), it->second);
    for (ArcadeSystemKind family : arcade_system_kind::allCases())
        if (auto it = byFamily.find(family); it != byFamily.end()) add(ROMLibrarySection(family, {}), it->second);
    return result;
}
} // namespace

// Gives copies in library order, not in display order; sortedItems does the sorting.
std::vector<ROMItem> LibraryListModel::visibleItems(const std::vector<ROMItem>& items, std::string_view search) {
    std::vector<ROMItem> result;
    for (const ROMItem* item : matchingItems(items, search)) result.push_back(*item);
    return result;
}

// An e followed by a combining acute accent becomes the single character é, so a title matches
// whichever way it was typed, while a plain e does not match it. Titles and search words must both
// pass through here to be comparable.
std::string LibraryListModel::searchFolded(std::string_view s) {
    return text::lowercased(text::canonicallyComposed(s));
}

// Folds both titles on every call; the sorts in this code fold each title once beforehand and
// compare the results.
int LibraryListModel::compareTitles(std::string_view a, std::string_view b) { return natural_compare(folded(a), folded(b)); }

std::vector<ROMItem> LibraryListModel::sortedItems(std::vector<ROMItem> items) {
    std::vector<const ROMItem*> pointers;
    pointers.reserve(items.size());
    for (const ROMItem& item : items) pointers.push_back(&item);
    // The pointers refer to the parameter, which ends with this call, so the result has to be
    // copies.
    return copies(sortedPointers(pointers));
}

std::vector<ROMLibrarySection> LibraryListModel::sections(const std::vector<ROMItem>& items, std::string_view search) {
    std::vector<ROMLibrarySection> result;
    for (auto& content : sectionsOf(matchingItems(items, search))) {
        // sectionsOf leaves section.items empty, so they are filled here with copies that no
        // longer depend on the caller's list.
        content.section.items = copies(content.items);
        result.push_back(std::move(content.section));
    }
    return result;
}

namespace {
// Platform sections take the slots in the platforms' order, the family sections follow in the families' order.
std::uint16_t sectionSlot(const ROMItem& item) {
    // Numbers the sections in display order: with 20 platforms, the third platform has slot 2 and
    // the third family slot 20 + 2 = 22. Each kind must be listed in its allCases(), as a search
    // that finds nothing gives the position past the list's end.
    const auto& consoles = console_kind::allCases();
    if (isArcadeBoardPlatform(item.console)) {
        const auto family = arcade_system_kind::infer(item);
        const auto& families = arcade_system_kind::allCases();
        return static_cast<std::uint16_t>(consoles.size() + (std::find(families.begin(), families.end(), family) - families.begin()));
    }
    return static_cast<std::uint16_t>(std::find(consoles.begin(), consoles.end(), item.console) - consoles.begin());
}

// The reverse of sectionSlot, so the two must change together. The slot has to be below
// sectionSlots.
ROMLibrarySection sectionAtSlot(std::size_t slot) {
    const auto& consoles = console_kind::allCases();
    if (slot < consoles.size()) return ROMLibrarySection(consoles[slot], {});
    return ROMLibrarySection(arcade_system_kind::allCases()[slot - consoles.size()], {});
}

// content() sizes its slot arrays by this while sectionSlot counts along allCases(), so each
// caseCount has to equal the length of its list.
constexpr std::size_t sectionSlots = console_kind::caseCount + arcade_system_kind::caseCount;
} // namespace

// Rebuilds only when the signal has cleared the flag or the number of items differs from what was
// indexed. The result has two parts: slot is looked up by library position, while order lists the
// library positions in display order.
const LibraryListModel::Index& LibraryListModel::index() const {
    const auto& all = library_.items();
    if (index_.valid && index_.slot.size() == all.size()) return index_;
    Index fresh;
    fresh.slot.reserve(all.size());
    std::vector<std::pair<const std::string*, std::uint32_t>> keys;
    keys.reserve(all.size());
    // Sized first: the sort below holds pointers into the title memo.
    searchFolds_.resize(all.size());
    // Shrinking drops the entries of positions that no longer exist. Where a removal shifted later
    // games, their texts differ from the memo's and are folded again.
    titleFolds_.resize(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        fresh.slot.push_back(sectionSlot(all[i]));
        memoFold(searchFolds_, i, searchText(all[i]));
        keys.emplace_back(&memoFold(titleFolds_, i, all[i].title), static_cast<std::uint32_t>(i));
    }
    // The same order as in sortedPointers, favourites first and then folded titles, so that
    // content() and sections() list games alike.
    std::stable_sort(keys.begin(), keys.end(), [&all](const auto& a, const auto& b) {
        const bool fa = all[a.second].isFavorite, fb = all[b.second].isFavorite;
        if (fa != fb) return fa;
        return natural_compare(*a.first, *b.first) < 0;
    });
    fresh.order.reserve(keys.size());
    for (const auto& key : keys) fresh.order.push_back(key.second);
    fresh.valid = true;
    index_ = std::move(fresh);
    return index_;
}

LibraryListModel::Content LibraryListModel::content() const {
    const auto& all = library_.items();
    Content content;
    // An empty library returns early with just its count text; the state stays at Content's
    // default and nothing is kept.
    if (all.empty()) {
        content.countText = countText(0, 0, state_.localROMSearchText);
        return content;
    }
    // The search is compared as typed, so adding a space at the end builds the content again even
    // though the words are the same.
    if (lastContent_ && index_.valid && index_.slot.size() == all.size() && lastContentSearch_ == state_.localROMSearchText)
        return *lastContent_;
    const Index& index = this->index();
    const auto words = searchWords(state_.localROMSearchText);
    std::vector<std::string> needles;
    for (const auto& word : words) needles.push_back(folded(word));
    std::vector<std::vector<const ROMItem*>> slots(sectionSlots);
    std::vector<std::int64_t> bytes(sectionSlots, 0);
    std::size_t visible = 0;
    // Walking in display order leaves each slot's games already sorted, so no section needs a sort
    // of its own.
    for (const std::uint32_t at : index.order) {
        if (!needles.empty()) {
            // index() has filled an entry for every library position, so this lookup stays in
            // range.
            const std::string& haystack = searchFolds_[at].second;
            const bool matches = std::all_of(needles.begin(), needles.end(),
                                             [&](const std::string& needle) { return haystack.find(needle) != std::string::npos; });
            if (!matches) continue;
        }
        const ROMItem& item = all[at];
        slots[index.slot[at]].push_back(&item);
        bytes[index.slot[at]] += item.fileSize;
        ++visible;
    }
    for (std::size_t slot = 0; slot < sectionSlots; ++slot) {
        if (slots[slot].empty()) continue;
        // Counted before the list is moved into the section: the braces are evaluated left to
        // right, so afterwards the slot would be empty and the subtitle would say none.
        const std::size_t count = slots[slot].size();
        content.sections.push_back({sectionAtSlot(slot), std::move(slots[slot]), library_badges::sectionSubtitle(count, bytes[slot])});
    }
    content.countText = countText(visible, all.size(), state_.localROMSearchText);
    // The library has games at this point, so having no sections means that the search matched
    // nothing.
    content.state = content.sections.empty() ? ListState::noMatches : ListState::sections;
    lastContent_ = content;
    lastContentSearch_ = state_.localROMSearchText;
    return content;
}

// Shows "120" without a search and "5/120" when 5 of 120 games match; a search of spaces alone
// counts as none.
std::string LibraryListModel::countText(std::size_t visible, std::size_t total, std::string_view search) {
    if (text::trimmed(search).empty()) return std::to_string(total);
    return std::to_string(visible) + "/" + std::to_string(total);
}

std::vector<ROMItem> LibraryListModel::visibleLibraryItems() const {
    return visibleItems(library_.items(), state_.localROMSearchText);
}

// Works the sections out afresh with copied items on every call; content() is the cached road.
std::vector<ROMLibrarySection> LibraryListModel::romLibrarySections() const {
    return sections(library_.items(), state_.localROMSearchText);
}

std::string LibraryListModel::localROMLibraryCountText() const { return content().countText; }

LibraryListModel::ListState LibraryListModel::listState() const { return content().state; }

// Only collapsed sections are recorded, so a section that appears for the first time is expanded.
bool LibraryListModel::isSectionExpanded(const std::string& sectionID) const {
    return !state_.collapsedLibrarySections.contains(sectionID);
}

void LibraryListModel::setSectionExpanded(const std::string& sectionID, bool expanded) {
    if (expanded) state_.collapsedLibrarySections.erase(sectionID);
    else state_.collapsedLibrarySections.insert(sectionID);
}

// While managing, a tap only marks a game, so rows stay usable even when another game is loading.
bool LibraryListModel::isRowEnabled() const { return state_.isManagingLibrary || !session_.isLoading(); }

void LibraryListModel::handleLibraryRowTap(const ROMItem& item) {
    if (state_.isManagingLibrary) {
        // erase returns how many entries it removed: 0 means the game was not marked, so it is
        // marked now, and a second tap unmarks it.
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
    // Empty when no game is selected, and then no row is highlighted.
    const auto selected = session_.selectedROM();
    row.isSelected = selected && selected->id == item.id;
    row.isManaging = state_.isManagingLibrary;
    row.isMarkedForBatchAction = state_.selectedLibraryItemIDs.contains(item.id);
    // Stores given to the constructor take precedence; a null one falls back to the shared store.
    const BatterySaveStore& battery = batterySaves_ ? *batterySaves_ : BatterySaveStore::shared();
    const SaveStateStore& states = saveStates_ ? *saveStates_ : SaveStateStore::shared();
    // Looked up in the file system on each call, so the row shows a save made since the last one
    // without any signal.
    row.hasBatterySave = battery.fileManager().fileExists(battery.saveURL(item));
    row.hasSaveState = states.fileManager().fileExists(states.saveURL(item, 0));
    return row;
}

} // namespace vestari
