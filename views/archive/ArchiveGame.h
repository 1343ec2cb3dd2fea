#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/model/ConsoleKind.h"
#include "library/model/ROMItem.h"
#include "platform/Date.h"
#include "server/BramblecastGame.h"
#include "server/BramblecastGameFacets.h"

namespace vestari {

// An optional value that copies by sharing: the merged list is rebuilt on every read, and its entries hold
// whole catalogue records and library items. Compares and hashes by value, like std::optional.
template <class T>
class SharedOptional {
public:
    SharedOptional() = default;
    SharedOptional(std::nullopt_t) {}
    SharedOptional(T value) : value_(std::make_shared<const T>(std::move(value))) {}
    SharedOptional(std::shared_ptr<const T> value) : value_(std::move(value)) {}
    SharedOptional(const std::optional<T>& value) {
        if (value) value_ = std::make_shared<const T>(*value);
    }

    bool has_value() const { return value_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_.get(); }
    const T* get() const { return value_.get(); }
    void reset() { value_.reset(); }

    friend bool operator==(const SharedOptional& a, const SharedOptional& b) {
        if (a.value_ == b.value_) return true;
        if (!a.value_ || !b.value_) return false;
        return *a.value_ == *b.value_;
    }
    friend bool operator==(const SharedOptional& a, std::nullopt_t) { return !a.value_; }

private:
    std::shared_ptr<const T> value_;
};

// One entry of the library browser's merged list: a catalogue game, a library item, or both. A plain value;
// every derived text is computed on each read.
struct ArchiveGame {
    static constexpr std::int64_t localSourceIndex = std::numeric_limits<std::int64_t>::max();

    SharedOptional<BramblecastGame> remoteGame;
    SharedOptional<ROMItem> localItem;
    std::int64_t sourceIndex = localSourceIndex;
    std::optional<std::string> platformDisplayTitle;

    // An entry of a library item alone, as the merge lists items without a catalogue game.
    static ArchiveGame local(ROMItem item);
    static ArchiveGame local(std::shared_ptr<const ROMItem> item);

    // "remote:<game id>", "local:<UUID>", or "local:missing" with neither.
    std::string id() const;
    // The catalogue title (even empty), else the item's, else "未命名游戏".
    const std::string& title() const;
    std::string platformTitle() const;
    // "未游玩" without a play date; else the relative time against `now` in the given ICU locale (empty: the
    // process's default locale), full unit names, numeric, in the largest whole unit.
    std::string relativeLastPlayedText(const Date& now, const std::string& locale = {}) const;
    std::string primaryActionTitle() const;
    // The console it runs as: the server record's, else the local item's.
    std::optional<ConsoleKind> console() const;
    bool matchesPlatformKey(std::string_view key) const;
    // Title, platform title, format, set name or file name, region: joined by single spaces, empty parts kept.
    std::string searchableText() const;
    std::string format() const;
    bool isCached() const { return localItem.has_value(); }

    // Lower-cased without regard to locale, keeping letters and numbers only.
    static std::string normalized(std::string_view text);

    bool operator==(const ArchiveGame&) const = default;
    // The same shared records: equal without looking into them.
    bool isSameRecord(const ArchiveGame& other) const {
        return remoteGame.get() == other.remoteGame.get() && localItem.get() == other.localItem.get() &&
               sourceIndex == other.sourceIndex && platformDisplayTitle == other.platformDisplayTitle;
    }
    std::size_t hashValue() const;
};

// The merged list: catalogue entries in catalogue order (each with the first library item of its source game
// id), then the library items whose source game id the catalogue lacks, in library order.
std::vector<ArchiveGame> archive_merge(const std::vector<BramblecastGame>& catalogGames,
                                              const std::vector<ROMItem>& localItems,
                                              const std::optional<BramblecastGameFacets>& facets);
// The same over shared records, which the entries then share.
std::vector<ArchiveGame> archive_merge(const std::vector<std::shared_ptr<const BramblecastGame>>& catalogGames,
                                              const std::vector<std::shared_ptr<const ROMItem>>& localItems,
                                              const std::optional<BramblecastGameFacets>& facets);
template <class T>
std::vector<std::shared_ptr<const T>> archive_shared(const std::vector<T>& values) {
    std::vector<std::shared_ptr<const T>> shared;
    shared.reserve(values.size());
    for (const T& value : values) shared.push_back(std::make_shared<const T>(value));
    return shared;
}

// The emulator core or runtime that plays a platform; "运行环境不可用" for none.
std::string_view runtimeName(std::optional<ConsoleKind> console);
// Whether the platform's runtime is on this computer, by the check a load makes first (a core file in the
// cores folders, an outside program found, a runtime this build carries). No platform: false.
bool isRuntimePresent(std::optional<ConsoleKind> console);
// The runtimes pane's row symbol of a platform.
std::string_view runtimeSymbol(ConsoleKind console);

// The date text of the relative formatter (see relativeLastPlayedText).
std::string relative_date_text(const Date& date, const Date& now, const std::string& locale = {});

} // namespace vestari

template <>
struct std::hash<vestari::ArchiveGame> {
    size_t operator()(const vestari::ArchiveGame& g) const noexcept { return g.hashValue(); }
};
