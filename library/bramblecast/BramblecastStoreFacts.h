#pragma once
#include <vector>

#include "library/store/BramblecastStoreRecords.h"
#include "server/BramblecastDownloadedGamePackage.h"
#include "server/BramblecastGame.h"
#include "server/BramblecastGameManifest.h"

namespace vestari {

// The store sits below the client: these copy the fields it works with out of the client's records.
BramblecastGameFacts bramblecast_store_facts(const BramblecastGame& game);
BramblecastDownloadedPackageFacts bramblecast_store_facts(const BramblecastDownloadedGamePackage& package);
std::vector<BramblecastManifestFileFacts> bramblecast_store_facts(const BramblecastGameManifest& manifest);

} // namespace vestari
