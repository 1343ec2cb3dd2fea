/*
 * Holds the state behind the library browser: it merges the owner's catalogue and local records
 * into one list of games and derives from that what the panes show. Commands change the view state
 * or the bound search text and platform, then stateChanged tells the views to read again; work for
 * the owner goes out through callbacks, each of which may be unset. Derived lists are built at
 * first use and kept until setInputs brings other records. Between appear and disappear the model
 * also listens for the menu's notifications. Positions are indices into mergedGames.
 */
#include "views/archive/CuratedArchiveModel.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"
#include "server/TextSupport.h"
#include "views/sidebar/LibraryBadgeModel.h"
#include "views/sidebar/LibraryListModel.h"

namespace vestari {

namespace {

// A record equal to the one at the same place before keeps its shared copy: a list of the same records then
// shares them, and the views that compare entries by identity see no change.
template <class T>
std::vector<std::shared_ptr<const T>> reshared(const std::vector<T>& values,
                                               const std::vector<std::shared_ptr<const T>>& before) {
    // Records are compared place by place. With A, B, C before and A, X, C now, A and C keep their
    // pointers; an insertion at the front shifts the rest, which then get new copies.
    std::vector<std::shared_ptr<const T>> shared;
    shared.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i < before.size() && *before[i] == values[i]) shared.push_back(before[i]);
        else shared.push_back(std::make_shared<const T>(values[i]));
    }
    return shared;
}

// The values taken over whole: a library is held once, in one block that every record's pointer shares.
template <class T>
std::vector<std::shared_ptr<const T>> taken_over(std::vector<T>& values) {
    // Each pointer shares ownership of the block but points at one record, so a single pointer
    // kept elsewhere holds the whole block in memory. The source vector is left empty.
    auto block = std::make_shared<const std::vector<T>>(std::move(values));
    std::vector<T>().swap(values);
    std::vector<std::shared_ptr<const T>> shared;
    shared.reserve(block->size());
    for (const T& value : *block) shared.emplace_back(block, &value);
    return shared;
}

// The sizes are compared first because std::equal, given only the start of the second range, would
// otherwise read past its end.
template <class T>
bool same_records(const std::vector<T>& values, const std::vector<std::shared_ptr<const T>>& shared) {
    return values.size() == shared.size() &&
           std::equal(values.begin(), values.end(), shared.begin(), [](const T& a, const auto& b) { return a == *b; });
}

} // namespace

CuratedArchiveModel::CuratedArchiveModel(CuratedArchiveInputs inputs, CuratedArchiveBindings bindings,
                                               CuratedArchiveCallbacks callbacks, UserDefaults& defaults,
                                               MainLoop& loop, NotificationCenter& notifications, WallClock now)
    : inputs_(std::move(inputs)), bindings_(bindings), callbacks_(std::move(callbacks)), settings_(defaults),
      loop_(loop), notifications_(notifications), now_(std::move(now)) {
    sharedCatalog_ = archive_shared(inputs_.catalogGames);
    // This empties inputs_.localItems, so local records must be read from sharedItems_ from here
    // on.
    sharedItems_ = taken_over(inputs_.localItems);
    // A missing binding is replaced by a member of the model, so selectedPlatform and searchText
    // can dereference without a check. Bindings that the owner supplies must outlive the model.
    if (!bindings_.selectedPlatform) bindings_.selectedPlatform = &ownPlatform_;
    if (!bindings_.searchText) bindings_.searchText = &ownSearch_;
}

CuratedArchiveModel::~CuratedArchiveModel() {
    // The start-up task may still be queued with a pointer to this model. It shares the token,
    // finds it false and returns before touching the model.
    if (startupToken_) *startupToken_ = false;
    stopObserving();
}

// ---- Inputs and life on screen ----------------------------------------------------------------------------

std::vector<std::string> CuratedArchiveModel::archiveIDs() const {
    std::vector<std::string> ids;
    const auto& merged = mergedGames();
    ids.reserve(merged.size());
    for (const auto& game : merged) ids.push_back(game.id());
    return ids;
}

// Drops what was computed from the records. The position lists index into merged_, so they have to
// go together with it; the filter key goes too, since an unchanged query would otherwise keep old
// positions.
void CuratedArchiveModel::forgetDerived() {
    merged_.reset();
    recent_.reset();
    searchKeys_.reset();
    for (auto& sorted : sorted_) sorted.reset();
    positionByID_.reset();
    filteredKey_.reset();
    filtered_.clear();
    localBytes_.reset();
}

void CuratedArchiveModel::setInputs(CuratedArchiveInputs inputs) {
    // The owner hands the whole state on every change of any part; the lists are rebuilt only when their
    // records changed.
    const bool sameRecords = same_records(inputs.localItems, sharedItems_) &&
                             inputs.catalogGames == inputs_.catalogGames && inputs.facets == inputs_.facets;
    inputs_ = std::move(inputs);
    if (sameRecords) {
        // The new inputs carry a second copy of records already held in sharedItems_, so it is
        // freed. The derived lists stay valid, and only flags, counts and texts may differ.
        std::vector<ROMItem>().swap(inputs_.localItems);
        changed();
        return;
    }
    // The shared lists must be renewed before the caches are dropped and archiveIDs merges again,
    // or the old records would be merged.
    sharedCatalog_ = reshared(inputs_.catalogGames, sharedCatalog_);
    sharedItems_ = taken_over(inputs_.localItems);
    forgetDerived();
    // Off screen nothing is selected; appear takes the id list afresh. The comparison includes
    // order, so the same games in another order count as a change, though a selection that still
    // exists is kept.
    if (shown_) {
        auto ids = archiveIDs();
        if (ids != lastIDs_) {
            lastIDs_ = std::move(ids);
            selectFirstGameIfNeeded();
        }
    }
    changed();
}

void CuratedArchiveModel::appear() {
    if (shown_) return;
    shown_ = true;
    // Section, layout, sort order and selection start from their defaults at each showing, while
    // the search text and platform live in the bindings and survive.
    state_ = CuratedArchiveViewState{};
    // The first value of the id list is no change: the start-up task selects for it.
    lastIDs_ = archiveIDs();
    startupToken_ = std::make_shared<bool>(true);
    // Posted rather than run here, so the selection and a possible refresh come after appear has
    // returned. Each showing has its own token; disappear clears it, and a task left from an
    // earlier showing cannot act in the next one.
    loop_.post([this, token = startupToken_] {
        if (!*token) return;
        *token = false;
        selectFirstGameIfNeeded();
        // Refreshes unasked only with an empty catalogue, no load under way and a server address
        // to load from.
        if (inputs_.catalogGames.empty() && !inputs_.isLoadingCatalog && !inputs_.serverURL.empty() &&
            callbacks_.onRefresh)
            callbacks_.onRefresh();
    });
    for (std::string_view name : {application_notifications::focusLibrarySearch,
                                  application_notifications::toggleLibraryInspector,
                                  application_notifications::showLibrarySettings}) {
        observers_.push_back(notifications_.addObserver(
            std::string(name), &loop_, [this](const Notification& n) { handleNotification(n.name); }));
    }
    changed();
}

// The selection and other view state are left as they are until the next appear resets them.
// Without the early return's flag, a second appear would register the observers twice.
void CuratedArchiveModel::disappear() {
    if (!shown_) return;
    shown_ = false;
    if (startupToken_) *startupToken_ = false;
    stopObserving();
}

void CuratedArchiveModel::stopObserving() {
    for (auto id : observers_) notifications_.removeObserver(id);
    observers_.clear();
}

// The three names come from the library menu. Notifications that arrive while the browser is off
// screen are dropped.
void CuratedArchiveModel::handleNotification(const std::string& name) {
    if (!shown_) return;
    if (name == application_notifications::showLibrarySettings) {
        state_.selectedSection = ArchiveSection::settings;
    } else if (name == application_notifications::focusLibrarySearch) {
        state_.selectedSection = ArchiveSection::library;
        state_.isSearchFocused = true;
    } else if (name == application_notifications::toggleLibraryInspector) {
        // In a section with an inspector the wish is flipped. Elsewhere flipping would show
        // nothing, so the browser jumps to the library with the inspector open, even if the wish
        // already stood.
        if (supportsGameInspector()) {
            state_.isInspectorPresented = !state_.isInspectorPresented;
        } else {
            state_.selectedSection = ArchiveSection::library;
            state_.isInspectorPresented = true;
        }
    } else {
        // An unknown name changes nothing, so the views are not told.
        return;
    }
    changed();
}

void CuratedArchiveModel::changed() { stateChanged.emit(); }

// ---- Derived lists ----------------------------------------------------------------------------------------

std::vector<ArchiveGame> CuratedArchiveModel::archiveGames() const { return mergedGames(); }

// Merged at first use. The reference ends when forgetDerived runs, so callers must not keep it
// across a setInputs.
const std::vector<ArchiveGame>& CuratedArchiveModel::mergedGames() const {
    if (!merged_) merged_ = archive_merge(sharedCatalog_, sharedItems_, inputs_.facets);
    return *merged_;
}

// Returns copies of the games; the second call for the positions is answered from the cache that
// the first one filled.
std::vector<ArchiveGame> CuratedArchiveModel::filteredGames() const {
    const auto& merged = mergedGames();
    std::vector<ArchiveGame> games;
    games.reserve(currentFilteredPositions().size());
    for (std::size_t i : currentFilteredPositions()) games.push_back(merged[i]);
    return games;
}

// With a facet, a game known to the server is matched by the facet itself and a purely local one
// by the facet's platform key. Without a facet the chosen key decides, and with no platform chosen
// every game passes.
bool CuratedArchiveModel::passesPlatform(const ArchiveGame& game,
                                         const std::optional<BramblecastGamePlatformFacet>& facet) const {
    if (facet) return game.remoteGame ? facet->matches(*game.remoteGame) : game.matchesPlatformKey(facet->platform);
    const std::optional<std::string>& platform = selectedPlatform();
    return !platform || game.matchesPlatformKey(*platform);
}

const std::vector<std::size_t>& CuratedArchiveModel::sortedPositions(ArchiveSortOrder order) const {
    // The enum value picks the cache slot; the modulo keeps the index inside the array.
    auto& sorted = sorted_[static_cast<std::size_t>(order) % sorted_.size()];
    if (!sorted) {
        const auto& merged = mergedGames();
        std::vector<std::size_t> all(merged.size());
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
        sorted = archive_sorted_positions(merged, all, order);
    }
    return *sorted;
}

// The key at place i is the folded search text of the merged game at place i. Keys are built at
// the first search, so browsing without a query does not pay for them.
const std::vector<std::string>& CuratedArchiveModel::searchKeys() const {
    if (!searchKeys_) {
        const auto& merged = mergedGames();
        std::vector<std::string> keys(merged.size());
        // Pure work over records nobody changes meanwhile: shared out among a few threads.
        const std::size_t threads =
            merged.size() < 4096 ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
        // Rounded up so no record is left over: 10001 games on 4 threads give shares of 2501, and
        // the last thread takes the 2498 from 7503 on. The min calls below cut that last range.
        const std::size_t share = (merged.size() + threads - 1) / threads;
        const auto fold = [&](std::size_t first, std::size_t last) {
            // Threads write to separate elements of a vector that is already sized, so no lock is
            // needed.
            for (std::size_t i = first; i < last; ++i) keys[i] = LibraryListModel::searchFolded(merged[i].searchableText());
        };
        std::vector<std::thread> helpers;
        for (std::size_t t = 1; t < threads; ++t)
            helpers.emplace_back(fold, std::min(merged.size(), t * share), std::min(merged.size(), (t + 1) * share));
        fold(0, std::min(merged.size(), share));
        // The helpers write into the local vector, so they must be joined before it is moved into
        // the cache.
        for (auto& helper : helpers) helper.join();
        searchKeys_ = std::move(keys);
    }
    return *searchKeys_;
}

// The key holds the trimmed query, platform and sort order; " chess " and "chess" share one
// result. Records and facets are not part of it because forgetDerived clears the key when they
// change. The returned list is refilled in place, so a reference shows other positions after a new
// query.
const std::vector<std::size_t>& CuratedArchiveModel::currentFilteredPositions() const {
    FilterKey key{text::trimmed(searchText()), selectedPlatform(), state_.sortOrder};
    if (filteredKey_ && *filteredKey_ == key) return filtered_;
    const auto& merged = mergedGames();
    std::optional<BramblecastGamePlatformFacet> facet;
    if (inputs_.facets) facet = inputs_.facets->facet(key.platform);
    // Folded in the same way as the search keys, so the plain substring search below compares like
    // with like.
    const std::string needle = key.query.empty() ? std::string() : LibraryListModel::searchFolded(key.query);
    const std::vector<std::string>* keys = needle.empty() ? nullptr : &searchKeys();
    // The stable sort of the whole list, narrowed, is the stable sort of the narrowed list.
    const std::vector<std::size_t>& order = sortedPositions(key.order);
    filtered_.clear();
    for (std::size_t i : order) {
        const ArchiveGame& game = merged[i];
        if (!passesPlatform(game, facet)) continue;
        if (keys && (*keys)[i].find(needle) == std::string::npos) continue;
        filtered_.push_back(i);
    }
    filteredKey_ = std::move(key);
    return filtered_;
}

const std::vector<ArchiveGame>& CuratedArchiveModel::currentRecentGames() const {
    if (!recent_) recent_ = archive_recent_games(mergedGames());
    return *recent_;
}

// Filters a list handed in by the caller with the current query, platform and order. The caches
// belong to the model's own merged list, so the texts are folded anew here and the kept positions
// sorted afterwards.
std::vector<ArchiveGame> CuratedArchiveModel::filteredGames(const std::vector<ArchiveGame>& merged) const {
    const std::string query = text::trimmed(searchText());
    std::optional<BramblecastGamePlatformFacet> facet;
    if (inputs_.facets) facet = inputs_.facets->facet(selectedPlatform());
    const std::string needle = query.empty() ? std::string() : LibraryListModel::searchFolded(query);

    std::vector<std::size_t> kept;
    kept.reserve(merged.size());
    for (std::size_t i = 0; i < merged.size(); ++i) {
        const ArchiveGame& game = merged[i];
        if (!passesPlatform(game, facet)) continue;
        if (!needle.empty() && LibraryListModel::searchFolded(game.searchableText()).find(needle) == std::string::npos)
            continue;
        kept.push_back(i);
    }
    return archive_sorted(merged, kept, state_.sortOrder);
}

std::vector<ArchiveGame> CuratedArchiveModel::recentGames() const { return currentRecentGames(); }

std::vector<ArchiveGame> CuratedArchiveModel::recentGames(const std::vector<ArchiveGame>& merged) const {
    return archive_recent_games(merged);
}

std::vector<ROMItem> CuratedArchiveModel::downloadItems() const {
    std::vector<ROMItem> items;
    for (const auto& item : sharedDownloadItems()) items.push_back(*item);
    return items;
}

std::vector<std::shared_ptr<const ROMItem>> CuratedArchiveModel::sharedDownloadItems() const {
    std::vector<std::shared_ptr<const ROMItem>> items;
    for (const auto& item : sharedItems_)
        if (item->sourceKind == ROMSourceKind::bramblecast) items.push_back(item);
    // Newest import first; the stable sort leaves items with equal import times in their library
    // order.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a->importedAt > b->importedAt; });
    return items;
}

// Looks the selected id up in the merged list, not the filtered one, so a search that hides the
// game does not deselect it. An id whose game has gone gives no value, which is how
// selectFirstGameIfNeeded notices the loss.
std::optional<ArchiveGame> CuratedArchiveModel::selectedGame() const {
    if (!state_.selectedGameID) return std::nullopt;
    const auto& merged = mergedGames();
    if (!positionByID_) {
        std::unordered_map<std::string, std::size_t> positions;
        positions.reserve(merged.size());
        for (std::size_t i = 0; i < merged.size(); ++i) positions.emplace(merged[i].id(), i); // the first one wins
        positionByID_ = std::move(positions);
    }
    const auto it = positionByID_->find(*state_.selectedGameID);
    if (it == positionByID_->end()) return std::nullopt;
    return merged[it->second];
}

bool CuratedArchiveModel::supportsGameInspector() const {
    return state_.selectedSection == ArchiveSection::library ||
           state_.selectedSection == ArchiveSection::continuePlaying;
}

// Combines the section with the user's wish. The wish survives a visit to the settings, so the
// inspector is back on return to the library.
bool CuratedArchiveModel::inspectorPresentation() const {
    return supportsGameInspector() && state_.isInspectorPresented;
}

void CuratedArchiveModel::setInspectorPresentation(bool presented) {
    // Outside the sections with an inspector the call is ignored, so it cannot overwrite the
    // remembered wish.
    if (!supportsGameInspector()) return;
    state_.isInspectorPresented = presented;
    changed();
}

bool CuratedArchiveModel::showsContinuePlayingStrip() const {
    // The untrimmed text counts: a single blank hides the strip, although it filters no games out.
    return searchText().empty() && !selectedPlatform() && !currentRecentGames().empty();
}

Date CuratedArchiveModel::now() const { return now_ ? now_() : Date::now(); }

// ---- Sidebar ----------------------------------------------------------------------------------------------

std::int64_t CuratedArchiveModel::localBytes() const {
    // Sums every local record, whatever its source, and keeps the total until the records change.
    if (!localBytes_) {
        std::int64_t total = 0;
        for (const auto& item : sharedItems_) total += item->fileSize;
        localBytes_ = total;
    }
    return *localBytes_;
}

std::string CuratedArchiveModel::localCacheSizeText() const { return library_badges::fileByteCount(localBytes()); }

std::filesystem::path CuratedArchiveModel::homeFolder() {
    const char* home = std::getenv("HOME");
    return home ? std::filesystem::path(home) : std::filesystem::path();
}

std::optional<std::int64_t> CuratedArchiveModel::availableSpace(const std::filesystem::path& folder) {
    // An empty path, as when HOME is not set, and a failed query both give no value, which
    // localCacheProgress shows as 0.
    if (folder.empty()) return std::nullopt;
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    // Counts blocks open to ordinary users, not the reserve for root. The product is taken in a
    // wide type: 1000 blocks of 4096 bytes give 4096000 bytes.
    return static_cast<std::int64_t>(static_cast<unsigned long long>(info.f_bavail) * info.f_frsize);
}

std::optional<std::int64_t> CuratedArchiveModel::availableSpace() const { return availableSpace(homeFolder()); }

// The share of used bytes in used plus free: 25 used and 75 free give 0.25. Unknown free space
// gives 0, and so does a total of 0, which would otherwise be a division by zero.
double CuratedArchiveModel::localCacheProgress(std::int64_t used, std::optional<std::int64_t> freeBytes) {
    if (!freeBytes) return 0;
    const double total = static_cast<double>(used) + static_cast<double>(*freeBytes);
    if (total <= 0) return 0;
    return std::min(1.0, static_cast<double>(used) / total);
}

// The used bytes are cached, but the free space is asked of the file system at each call.
double CuratedArchiveModel::localCacheProgress() const { return localCacheProgress(localBytes(), availableSpace()); }

std::int64_t CuratedArchiveModel::libraryCount() const {
    // The reported total wins because it can exceed the records loaded so far. Without it the
    // larger list counts, not the sum: 120 catalogue games and 30 local ones give 120.
    if (inputs_.catalogTotalCount) return *inputs_.catalogTotalCount;
    return static_cast<std::int64_t>(std::max(inputs_.catalogGames.size(), sharedItems_.size()));
}

std::string CuratedArchiveModel::countText() const {
    return "本地 " + std::to_string(sharedItems_.size()) + " 个 · 游戏库 " + std::to_string(libraryCount()) + " 个";
}

// ---- View state -------------------------------------------------------------------------------------------

const std::optional<std::string>& CuratedArchiveModel::selectedPlatform() const { return *bindings_.selectedPlatform; }
const std::string& CuratedArchiveModel::searchText() const { return *bindings_.searchText; }

void CuratedArchiveModel::setSearchText(std::string text) {
    *bindings_.searchText = std::move(text);
    // Nothing is filtered here: the next read of currentFilteredPositions finds a different key
    // and rebuilds.
    changed();
}

void CuratedArchiveModel::selectSection(ArchiveSection section) {
    // Choosing the section already shown sends no signal, so the views do not rebuild for it.
    if (state_.selectedSection == section) return;
    state_.selectedSection = section;
    changed();
}

void CuratedArchiveModel::setLayout(ArchiveLayout layout) {
    state_.layout = layout;
    changed();
}

void CuratedArchiveModel::setSortOrder(ArchiveSortOrder order) {
    state_.sortOrder = order;
    changed();
}

void CuratedArchiveModel::setSearchFocused(bool focused) {
    state_.isSearchFocused = focused;
    changed();
}

void CuratedArchiveModel::selectGame(const ArchiveGame& game) {
    state_.selectedGameID = game.id();
    changed();
}

// Keeps a selection that still exists. Otherwise it takes the first game of the filtered list,
// then the first of the merged list when the filter leaves none, and clears the id when there are
// no games at all.
void CuratedArchiveModel::selectFirstGameIfNeeded() {
    if (selectedGame()) return;
    const auto& filtered = currentFilteredPositions();
    const auto& merged = mergedGames();
    if (!filtered.empty()) {
        state_.selectedGameID = merged[filtered.front()].id();
    } else {
        if (!merged.empty()) state_.selectedGameID = merged.front().id();
        else state_.selectedGameID.reset();
    }
    changed();
}

// ---- Section jumps ----------------------------------------------------------------------------------------

void CuratedArchiveModel::showAllContinuePlaying() { selectSection(ArchiveSection::continuePlaying); }
void CuratedArchiveModel::browseLibrary() { selectSection(ArchiveSection::library); }

// ---- Filters ----------------------------------------------------------------------------------------------

void CuratedArchiveModel::choosePlatform(const std::optional<std::string>& key) {
    // Choosing the same platform again neither drops the selection nor asks for a refresh.
    if (selectedPlatform() == key) return;
    *bindings_.selectedPlatform = key;
    // The old game may not belong to the new platform. Nothing replaces it here;
    // selectFirstGameIfNeeded fills the gap when setInputs brings a different id list.
    state_.selectedGameID.reset();
    changed();
    // Called last, so an owner that supplied the binding already finds the new platform in it.
    if (callbacks_.onRefresh) callbacks_.onRefresh();
}

ArchiveEmptyStateContent CuratedArchiveModel::emptyLibraryState() {
    ArchiveEmptyStateContent content;
    if (searchText().empty()) {
        content = {"rectangle.stack.badge.plus", "没有可显示的游戏", "连接 Bramblecast 或导入本地 ROM 来建立游戏库。",
                   "连接 Bramblecast", {}};
    } else {
        content = {"magnifyingglass", "没有匹配的游戏", "清除搜索条件或选择其他平台。", "清除筛选", {}};
    }
    // The action reads the search text again when pressed, so it follows the state of that moment.
    // It holds a pointer to the model, which must outlive the content.
    content.action = [this] { emptyLibraryAction(); };
    return content;
}

void CuratedArchiveModel::emptyLibraryAction() {
    // The untrimmed text decides: blanks are a search too.
    if (!searchText().empty()) {
        // Clears the platform along with the text, so neither filter can leave the list empty; the
        // refresh then runs without them.
        bindings_.searchText->clear();
        bindings_.selectedPlatform->reset();
        changed();
        if (callbacks_.onRefresh) callbacks_.onRefresh();
    } else if (callbacks_.onOpenConnection) {
        callbacks_.onOpenConnection();
    }
}

// ---- Toolbar ----------------------------------------------------------------------------------------------

void CuratedArchiveModel::toggleInspector() {
    // Flips the wish in any section and never jumps, unlike the menu's notification.
    state_.isInspectorPresented = !state_.isInspectorPresented;
    changed();
}

void CuratedArchiveModel::refresh() {
    if (callbacks_.onRefresh) callbacks_.onRefresh();
}

void CuratedArchiveModel::openConnection() {
    if (callbacks_.onOpenConnection) callbacks_.onOpenConnection();
}

// ---- Launch check -----------------------------------------------------------------------------------------

void CuratedArchiveModel::requestLaunch(const ArchiveGame& game) {
    // Starts nothing: the game is stored as a copy until launchCheckLaunch, the runtime help or a
    // dismissal ends the check. Later inputs do not alter that copy.
    state_.launchCandidate = game;
    changed();
}

void CuratedArchiveModel::launchCheckShowRuntimeHelp() {
    state_.launchCandidate.reset();
    state_.selectedSection = ArchiveSection::runtimes;
    changed();
}

void CuratedArchiveModel::launchCheckLaunch() {
    std::optional<ArchiveGame> game = std::move(state_.launchCandidate);
    // Moving from an optional leaves it holding an emptied game, so the reset is what really
    // closes the check.
    state_.launchCandidate.reset();
    // The views learn that the check has closed before the owner begins to load the game.
    changed();
    if (!game) return;
    // A local copy always wins over the server road.
    if (game->localItem) {
        if (callbacks_.onLoadLocal) callbacks_.onLoadLocal(*game->localItem);
    } else if (game->remoteGame) {
        if (callbacks_.onLoadRemote) callbacks_.onLoadRemote(*game->remoteGame);
    }
}

void CuratedArchiveModel::dismissLaunchCheck() {
    state_.launchCandidate.reset();
    changed();
}

// ---- Deletion ---------------------------------------------------------------------------------------------

void CuratedArchiveModel::requestDelete(const ArchiveGame& game) {
    // Deletes nothing yet; confirmDelete or dismissDelete settles the stored copy.
    state_.pendingDeleteGame = game;
    changed();
}

std::string CuratedArchiveModel::deleteMessage(const ArchiveGame& game) {
    return "将从这台电脑删除“" + game.title() + "”的游戏文件和封面缓存。Bramblecast 服务器上的文件不会改变。";
}

void CuratedArchiveModel::confirmDelete() {
    std::optional<ArchiveGame> game = std::move(state_.pendingDeleteGame);
    // A game without a local copy has nothing to delete, so confirming merely closes the alert.
    if (game && game->localItem && callbacks_.onDeleteLocal) callbacks_.onDeleteLocal(*game->localItem);
    // Any closing of the alert clears the entry.
    state_.pendingDeleteGame.reset();
    changed();
}

void CuratedArchiveModel::dismissDelete() {
    state_.pendingDeleteGame.reset();
    changed();
}

// ---- Per-game commands ------------------------------------------------------------------------------------

std::vector<ArchiveMenuItem> CuratedArchiveModel::contextMenu(const ArchiveGame& game) {
    // A game without a local copy gets the launch entry alone; one with a copy gets mapping,
    // favourite and delete as well. The handlers hold their own copies of the game or item and a
    // pointer to the model, so they still work after the lists are rebuilt but not after the model
    // is gone.
    std::vector<ArchiveMenuItem> items;
    items.push_back({game.primaryActionTitle(), false, false, [this, game] { requestLaunch(game); }});
    if (!game.localItem) return items;
    const ROMItem item = *game.localItem;
    items.push_back({"手柄映射…", false, false, [this, item] {
                         if (callbacks_.onControllerMapping) callbacks_.onControllerMapping(item);
                     }});
    items.push_back({item.isFavorite ? "取消收藏" : "添加收藏", false, false, [this, item] {
                         if (callbacks_.onToggleFavorite) callbacks_.onToggleFavorite(item);
                     }});
    items.push_back({"", true, false, {}});
    items.push_back({"删除本地副本", false, true, [this, game] { requestDelete(game); }});
    return items;
}

ArchiveInspectorContent CuratedArchiveModel::inspector() {
    ArchiveInspectorContent content;
    content.game = selectedGame();
    content.isBusy = inputs_.isSyncing || inputs_.isLoadingCatalog;
    // With no selection the handlers stay unset and the empty state fills the pane.
    if (!content.game) {
        content.emptyState = {"rectangle.stack", "选择一个游戏", "游戏状态和启动操作会显示在这里。", std::nullopt, {}};
        return content;
    }
    const ArchiveGame game = *content.game;
    content.onLaunch = [this, game] { requestLaunch(game); };
    // Set for every selected game, but it does nothing when there is no local copy. The delete,
    // mapping and start-up program handlers are set only where they apply, the last for DOS items
    // alone.
    content.onToggleFavorite = [this, game] {
        if (game.localItem && callbacks_.onToggleFavorite) callbacks_.onToggleFavorite(*game.localItem);
    };
    if (game.localItem) {
        const ROMItem item = *game.localItem;
        content.onDeleteLocal = [this, game] { requestDelete(game); };
        if (item.console == ConsoleKind::dos) {
            content.onChangeDOSStartupProgram = [this, item] {
                if (callbacks_.onChangeDOSStartupProgram) callbacks_.onChangeDOSStartupProgram(item);
            };
        }
        content.onControllerMapping = [this, item] {
            if (callbacks_.onControllerMapping) callbacks_.onControllerMapping(item);
        };
    }
    return content;
}

// ---- Downloads pane ---------------------------------------------------------------------------------------

std::string CuratedArchiveModel::downloadSelectionID(const ROMItem& item) const {
    // While the catalogue holds the item's game, the merged list files the item under the catalogue entry.
    for (const auto& game : mergedGames())
        if (game.localItem && game.localItem->id == item.id) return game.id();
    // An item that no merged game holds gets the id of a purely local entry.
    return ArchiveGame::local(item).id();
}

void CuratedArchiveModel::showDownload(const ROMItem& item) {
    // The id is set along with the jump to the library, so one signal shows both. The search and
    // platform stay as they are, so the filtered list may not contain the game.
    state_.selectedGameID = downloadSelectionID(item);
    state_.selectedSection = ArchiveSection::library;
    changed();
}

// Takes the same road as a game's own delete command, so the files stay until confirmDelete.
void CuratedArchiveModel::deleteDownload(const ROMItem& item) { requestDelete(ArchiveGame::local(item)); }

std::string CuratedArchiveModel::downloadRowDetail(const ROMItem& item) {
    return std::string(console_kind::displayName(item.console)) + " · " + library_badges::fileByteCount(item.fileSize);
}

// ---- Settings pane ----------------------------------------------------------------------------------------

void CuratedArchiveModel::importROM() {
    if (callbacks_.onImportROM) callbacks_.onImportROM();
}
void CuratedArchiveModel::openLocalLibrary() {
    if (callbacks_.onOpenLocalLibrary) callbacks_.onOpenLocalLibrary();
}
void CuratedArchiveModel::openLocalNetworkSettings() {
    if (callbacks_.onOpenLocalNetworkSettings) callbacks_.onOpenLocalNetworkSettings();
}
void CuratedArchiveModel::openGlobalControllerMapping() {
    // No item means the mapping for all games; the per-game commands pass their item through the
    // same callback.
    if (callbacks_.onControllerMapping) callbacks_.onControllerMapping(std::nullopt);
}

} // namespace vestari
