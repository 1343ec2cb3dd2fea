/*
 * Supplies a full set of browser callbacks that append a text for each call to one list, so tests
 * can compare both what was called and in which order. The closures hold a pointer to the
 * recorder, so it must outlive them and stay at the same address; a copy or moved recorder would
 * not receive their calls.
 */
#pragma once
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "views/archive/MacCuratedArchiveModel.h"

namespace vestari::testing {

// Records every callback of the browser by name, with the title of the item or game it was given.
struct Recorder {
    std::vector<std::string> calls;
    MacCuratedArchiveCallbacks callbacks() {
        MacCuratedArchiveCallbacks c;
        c.onRefresh = [this] { calls.push_back("refresh"); };
        c.onLoadRemote = [this](const BramblecastGame& g) { calls.push_back("loadRemote:" + g.title); };
        c.onLoadLocal = [this](const ROMItem& i) { calls.push_back("loadLocal:" + i.title); };
        c.onChangeDOSStartupProgram = [this](const ROMItem& i) { calls.push_back("dos:" + i.title); };
        c.onImportROM = [this] { calls.push_back("import"); };
        c.onOpenConnection = [this] { calls.push_back("connection"); };
        c.onOpenLocalLibrary = [this] { calls.push_back("localLibrary"); };
        c.onOpenLocalNetworkSettings = [this] { calls.push_back("network"); };
        c.onControllerMapping = [this](const std::optional<ROMItem>& i) {
            // A mapping request without a game is written as "mapping:global", the same text a
            // game titled "global" would give.
            calls.push_back("mapping:" + (i ? i->title : std::string("global")));
        };
        c.onToggleFavorite = [this](const ROMItem& i) { calls.push_back("favorite:" + i.title); };
        c.onDeleteLocal = [this](const ROMItem& i) { calls.push_back("delete:" + i.title); };
        return c;
    }
    // Matches whole entries: "favorite:" alone doesn't count "favorite:One".
    std::size_t count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }
};

} // namespace vestari::testing
