/*
 * Adapts the server client to the source interface that the store's dependency install works with.
 * Each call builds its own source, registers the caller's catalogue entries with it, and hands the
 * store the reduced game, those entries and the source. The store sees light entries with a
 * handle; when it asks for a download, the handle leads back to the full catalogue record the
 * client needs.
 */
#include "library/bramblecast/BramblecastDependencyInstall.h"

#include <deque>

namespace vestari {

namespace {

// Keeps every catalogue entry it handed out, so that a download finds the whole record again.
class ClientDependencySource : public BramblecastDependencySource {
public:
    // Only a reference is kept, so the client has to outlive the source.
    explicit ClientDependencySource(const BramblecastClient& client) : client_(client) {}

    // The handle is the index of the copy just pushed: with three caller entries numbered 0 to 2,
    // the first server hit gets 3. Records are not compared, so the same game registered twice
    // gets two handles, both valid.
    BramblecastDependencyEntry entry(const BramblecastGame& game) {
        games_.push_back(game);
        return {games_.size() - 1,          game.normalizedArcadeShortName(), game.platform, game.format, game.size,
                game.importConsole(), game.isNaomiGDROMCompanion()};
    }

    // A hit is registered before it is returned, otherwise download could not find its record.
    std::optional<BramblecastDependencyEntry> firstGame(std::string_view archiveShortName,
                                                        const std::optional<std::string>& platform) override {
        auto found = client_.firstGame(archiveShortName, platform);
        if (!found) return std::nullopt;
        return entry(*found);
    }

    // Handles belong to the source that issued them. One beyond its list makes at() throw
    // std::out_of_range instead of fetching something else.
    Bytes download(const BramblecastDependencyEntry& entry) override {
        return client_.downloadGame(games_.at(entry.handle), std::nullopt, {}).data;
    }

private:
    const BramblecastClient& client_;
    // Append only: removing or reordering records would make handles already given out point at
    // other games.
    std::deque<BramblecastGame> games_;
};

// Values are matched to the record's fields by position, so this order must follow its
// declaration.
BramblecastDependencyGame dependency_game(const BramblecastGame& game) {
    return {game.normalizedArcadeShortName(),
            game.platform,
            game.format,
            game.importConsole(),
            game.requiredMAMEBIOSArchiveShortNames(),
            game.requiredFlycastBIOSArchiveShortNames(),
            game.requiredNaomiGDROMArchiveShortNames(),
            game.optionalMAMEParentArchiveShortNames(),
            game.optionalFBNeoParentArchiveShortNames()};
}

// Order is kept, so on a new source the handle of each entry equals its index in availableGames.
std::vector<BramblecastDependencyEntry> entries(ClientDependencySource& source,
                                                const std::vector<BramblecastGame>& availableGames) {
    std::vector<BramblecastDependencyEntry> available;
    available.reserve(availableGames.size());
    for (const auto& candidate : availableGames) available.push_back(source.entry(candidate));
    return available;
}

} // namespace

std::vector<std::string> installBramblecastDependencies(ROMLibraryStore& store, const BramblecastGame& game,
                                                        const std::vector<BramblecastGame>& availableGames,
                                                        const BramblecastClient& client,
                                                        const std::optional<ROMItem>& contentItem) {
    ClientDependencySource source(client);
    // Must use the same source that goes to the store below, since the handles mean nothing to
    // another one.
    auto available = entries(source, availableGames);
    return store.installBramblecastDependencies(dependency_game(game), available, source, contentItem);
}

std::vector<std::string> installBramblecastDependencies(const ROMLibraryStore& store, const BramblecastGame& game,
                                                        const std::vector<BramblecastGame>& availableGames,
                                                        const BramblecastClient& client,
                                                        const std::optional<ROMItem>& contentItem,
                                                        const BramblecastDependencyWriter& write) {
    ClientDependencySource source(client);
    auto available = entries(source, availableGames);
    return store.installBramblecastDependencies(dependency_game(game), available, source, contentItem, write);
}

} // namespace vestari
