/*
 * Supplies the data and surroundings that archive browser tests build on. Small factories make
 * catalogue games, library items and platform facets with just enough fields filled in, and two
 * helpers reduce a list of games to ids or titles for comparison. A recorder hands out callbacks
 * that turn each call into a line of text, so a test can check what was triggered and in what
 * order. A last struct bundles the defaults, clock, loop and notification centre a model is
 * constructed with.
 */
#pragma once
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "library/model/ROMItem.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "server/BramblecastGame.h"
#include "server/BramblecastGameFacets.h"
#include "support/TestSupport.h"
#include "views/archive/ArchiveGame.h"
#include "views/archive/CuratedArchiveModel.h"

namespace vestari::testing {

// A catalogue game; its numeric id is its source game id.
inline BramblecastGame catalog_game(std::string id, std::string title, std::string platform = "nes",
                                    std::string format = "nes") {
    BramblecastGame game;
    game.id = std::move(id);
    game.title = std::move(title);
    game.platform = std::move(platform);
    game.format = std::move(format);
    // The parameters have been moved from by now, so this line and the next read the game's own
    // fields. An id of "7" gives "/api/client/games/7/manifest".
    game.romSetName = game.title;
    game.manifestURL = "/api/client/games/" + game.id + "/manifest";
    return game;
}

// A library item imported at `importedAt` seconds; a source game id makes it a server item.
inline ROMItem library_item(std::string title, ConsoleKind console = ConsoleKind::nes,
                            std::optional<std::int64_t> sourceGameID = std::nullopt, double importedAt = 0,
                            std::optional<double> lastPlayedAt = std::nullopt) {
    // The title is used twice and so is not moved. The file name ends in .nes whatever the
    // console.
    ROMItem item = ROMItem::make(title, console, title + ".nes", 1024);
    item.importedAt = Date{importedAt};
    if (lastPlayedAt) item.lastPlayedAt = Date{*lastPlayedAt};
    // The test is for presence, not value, so an id of 0 also makes a server item. Id, kind and
    // server URL are set together.
    if (sourceGameID) {
        item.sourceGameID = sourceGameID;
        item.sourceKind = ROMSourceKind::bramblecast;
        item.sourceServerURL = "http://server.test";
    }
    return item;
}

inline BramblecastGamePlatformFacet platform_facet(std::string platform, std::optional<std::string> title) {
    BramblecastGamePlatformFacet facet;
    facet.platform = std::move(platform);
    facet.title = std::move(title);
    // Reads the field because the parameter was moved from above.
    facet.sourcePlatforms = {facet.platform};
    return facet;
}

// Order and duplicates are kept, so a comparison checks sorting as well as content.
inline std::vector<std::string> ids_of(const std::vector<ArchiveGame>& games) {
    std::vector<std::string> ids;
    for (const auto& game : games) ids.push_back(game.id());
    return ids;
}

inline std::vector<std::string> titles_of(const std::vector<ArchiveGame>& games) {
    std::vector<std::string> titles;
    for (const auto& game : games) titles.push_back(game.title());
    return titles;
}

// Records every callback by name, with the title of the item or game it was given.
struct ArchiveCallRecorder {
    std::vector<std::string> calls;
    // The lambdas capture this, so the recorder must outlive whatever holds the callbacks and must
    // not be moved meanwhile. A favourite toggled on an item titled "Alpha" is recorded as
    // "favorite:Alpha".
    CuratedArchiveCallbacks callbacks() {
        CuratedArchiveCallbacks c;
        c.onRefresh = [this] { calls.push_back("refresh"); };
        c.onLoadRemote = [this](const BramblecastGame& g) { calls.push_back("loadRemote:" + g.title); };
        c.onLoadLocal = [this](const ROMItem& i) { calls.push_back("loadLocal:" + i.title); };
        c.onChangeDOSStartupProgram = [this](const ROMItem& i) { calls.push_back("dos:" + i.title); };
        c.onImportROM = [this] { calls.push_back("import"); };
        c.onOpenConnection = [this] { calls.push_back("connection"); };
        c.onOpenLocalLibrary = [this] { calls.push_back("localLibrary"); };
        c.onOpenLocalNetworkSettings = [this] { calls.push_back("network"); };
        c.onControllerMapping = [this](const std::optional<ROMItem>& i) {
            // A mapping request without an item is recorded as "mapping:global".
            calls.push_back("mapping:" + (i ? i->title : std::string("global")));
        };
        c.onToggleFavorite = [this](const ROMItem& i) { calls.push_back("favorite:" + i.title); };
        c.onDeleteLocal = [this](const ROMItem& i) { calls.push_back("delete:" + i.title); };
        return c;
    }
    // Matches the whole text, title included, so counting plain "favorite" finds nothing.
    std::size_t count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }
};

// What a browser model lives on in a test: a defaults file in a temporary folder, a manual main loop and a
// notification centre of its own.
struct ArchiveModelWorld {
    // The order matters: the defaults take their path from the folder, and the loop is built on
    // the clock.
    TempDir dir;
    UserDefaults defaults{dir.path() / "defaults.json"};
    ManualClock clock;
    ManualMainLoop loop{clock};
    NotificationCenter center;
};

} // namespace vestari::testing
