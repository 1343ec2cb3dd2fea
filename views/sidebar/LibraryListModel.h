#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/model/ROMItem.h"
#include "views/sidebar/ROMLibrarySection.h"
#include "views/sidebar/LibraryViewState.h"
#include "views/sidebar/SessionControls.h"
#include "platform/Signal.h"

namespace vestari {

class BatterySaveStore;
class ROMLibraryStore;
class SaveStateStore;

// The library column's list: search, ordering, grouping into platform and arcade-family sections, the count
// text, section expansion and row taps. Recomputed from the store's items on every call; only each game's
// folded search and title text is kept until the game changes.
class LibraryListModel {
public:
    LibraryListModel(const LibraryListModel&) = delete;
    LibraryListModel& operator=(const LibraryListModel&) = delete;
    // Raw text and its folded form by library position.
    using FoldMemo = std::vector<std::pair<std::string, std::string>>;
    using LaunchAction = std::function<void(const ROMItem& item, bool bramblecastLaunchAuthorized)>;

    // What the list area shows.
    enum class ListState { emptyLibrary, noMatches, sections };

    // What a row is given, computed each time it is built.
    struct RowState {
        ROMItem item;
        std::string coverAccessToken;
        // The store's cover cache file for the item, when it names one.
        std::optional<std::filesystem::path> cachedCoverURL;
        bool isSelected = false;
        bool isManaging = false;
        bool isMarkedForBatchAction = false;
        bool hasBatterySave = false;
        bool hasSaveState = false;
        bool operator==(const RowState&) const = default;
    };

    // The save stores default to the shared ones.
    LibraryListModel(LibraryViewState& state, const ROMLibraryStore& library, const SessionControls& session,
                     LaunchAction loadLibraryItem, const BatterySaveStore* batterySaves = nullptr,
                     const SaveStateStore* saveStates = nullptr);

    // --- Pure rules -------------------------------------------------------------------------------------------
    // The items matching the search text, in library order (all of them for a blank text).
    static std::vector<ROMItem> visibleItems(const std::vector<ROMItem>& items, std::string_view searchText);
    // Title, file name, platform raw value and inferred arcade family name, joined by single spaces.
    static std::string searchText(const ROMItem& item);
    // The search words: the trimmed text split at white space, empty pieces dropped.
    static std::vector<std::string> searchWords(std::string_view text);
    // Favourites first, then titles case-insensitively with runs of digits by value; stable.
    static std::vector<ROMItem> sortedItems(std::vector<ROMItem> items);
    // The form both sides of a search containment test take: composed, then lower-cased.
    static std::string searchFolded(std::string_view text);
    // <0, 0, >0 as the system's file browser orders names.
    static int compareTitles(std::string_view a, std::string_view b);
    // Non-empty sections of the visible items: platform sections (Model 3 among them, at its place in the
    // platform order) followed by arcade-family sections.
    static std::vector<ROMLibrarySection> sections(const std::vector<ROMItem>& items, std::string_view searchText);
    // "42", or "3/42" while a search is on.
    static std::string countText(std::size_t visible, std::size_t total, std::string_view searchText);

    // --- Bound to the window -----------------------------------------------------------------------------------
    std::vector<ROMItem> visibleLibraryItems() const;
    std::vector<ROMLibrarySection> romLibrarySections() const;
    std::string localROMLibraryCountText() const;
    ListState listState() const;
    // A section as a redraw reads it: its items are those of the store, valid until the store changes.
    struct ContentSection {
        ROMLibrarySection section; // its own items left empty
        std::vector<const ROMItem*> items;
        std::string subtitle;
    };
    // The three at once, for a redraw: the search runs once and no item is copied.
    struct Content {
        ListState state = ListState::emptyLibrary;
        std::string countText;
        std::vector<ContentSection> sections;
    };
    Content content() const;
    // Whether the clear button of the search field shows (the untrimmed text is not empty).
    bool showsSearchClearButton() const { return !state_.localROMSearchText.empty(); }

    bool isSectionExpanded(const std::string& sectionID) const;
    void setSectionExpanded(const std::string& sectionID, bool expanded);

    // Outside management mode launches the item (flag false) and closes the panel; in it, toggles the mark.
    void handleLibraryRowTap(const ROMItem& item);
    // Rows cannot be tapped while a game loads, unless management mode is on.
    bool isRowEnabled() const;
    RowState rowState(const ROMItem& item) const;

    void setSearchText(std::string text) { state_.localROMSearchText = std::move(text); }

    static constexpr const char* emptyLibraryTitle = "No ROMs imported";
    static constexpr const char* emptyLibraryDetail = "Supported: NES, SNES, MD, GBA, Arcade, 3DS";
    static constexpr const char* noMatchesText = "No matching local ROMs";
    static constexpr const char* searchPlaceholder = "Search local ROMs";
    static constexpr const char* clearSearchHelp = "Clear local ROM search";

    // The server token handed to the rows for cover requests.
    void setCoverAccessToken(std::string token) { coverAccessToken_ = std::move(token); }

private:
    LibraryViewState& state_;
    const ROMLibraryStore& library_;
    const SessionControls& session_;
    LaunchAction loadLibraryItem_;
    const BatterySaveStore* batterySaves_;
    const SaveStateStore* saveStates_;
    std::string coverAccessToken_;
    // Folded texts kept across changes of the store: a rebuild of the index folds only the texts that changed.
    mutable FoldMemo searchFolds_;
    mutable FoldMemo titleFolds_;
    // What a redraw reads of every game, made again only after the store's items changed: a keystroke then
    // filters one pass in display order and sorts nothing.
    struct Index {
        bool valid = false;
        std::vector<std::uint32_t> order; // library positions, favourites first, then titles, stable
        std::vector<std::uint16_t> slot;  // section slot by library position
    };
    mutable Index index_;
    // The last content made and the search it was made for: a scroll or a mark redraws without a search.
    mutable std::optional<Content> lastContent_;
    mutable std::string lastContentSearch_;
    Signal<>::Connection itemsChanged_;
    const Index& index() const;
};

} // namespace vestari
