#pragma once
#include <optional>
#include <string>
#include <vector>

#include "library/model/ROMItem.h"
#include "library/store/ROMLibraryStore.h"
#include "server/BramblecastClient.h"

namespace vestari {

// The store's dependency install over the server client: the catalogue entries the caller holds are searched
// first, then the server's catalogue; downloads go through the client with no manifest and no progress.
std::vector<std::string> installBramblecastDependencies(ROMLibraryStore& store, const BramblecastGame& game,
                                                        const std::vector<BramblecastGame>& availableGames,
                                                        const BramblecastClient& client,
                                                        const std::optional<ROMItem>& contentItem);
// The same with the store's writes handed to write: the lookups and downloads run on the calling thread (a
// worker), each write where write sends it.
std::vector<std::string> installBramblecastDependencies(const ROMLibraryStore& store, const BramblecastGame& game,
                                                        const std::vector<BramblecastGame>& availableGames,
                                                        const BramblecastClient& client,
                                                        const std::optional<ROMItem>& contentItem,
                                                        const BramblecastDependencyWriter& write);

} // namespace vestari
