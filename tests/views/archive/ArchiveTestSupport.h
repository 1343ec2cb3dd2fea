#pragma once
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
#include "views/archive/MacArchiveGame.h"

namespace vestari::testing {

// A catalogue game; its numeric id is its source game id.
inline BramblecastGame catalog_game(std::string id, std::string title, std::string platform = "nes",
                                    std::string format = "nes") {
    BramblecastGame game;
    game.id = std::move(id);
    game.title = std::move(title);
    game.platform = std::move(platform);
    game.format = std::move(format);
    game.romSetName = game.title;
    game.manifestURL = "/api/client/games/" + game.id + "/manifest";
    return game;
}

// A library item imported at `importedAt` seconds; a source game id makes it a server item.
inline ROMItem library_item(std::string title, ConsoleKind console = ConsoleKind::nes,
                            std::optional<std::int64_t> sourceGameID = std::nullopt, double importedAt = 0,
                            std::optional<double> lastPlayedAt = std::nullopt) {
    ROMItem item = ROMItem::make(title, console, title + ".nes", 1024);
    item.importedAt = Date{importedAt};
    if (lastPlayedAt) item.lastPlayedAt = Date{*lastPlayedAt};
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
    facet.sourcePlatforms = {facet.platform};
    return facet;
}

inline std::vector<std::string> ids_of(const std::vector<MacArchiveGame>& games) {
    std::vector<std::string> ids;
    for (const auto& game : games) ids.push_back(game.id());
    return ids;
}

inline std::vector<std::string> titles_of(const std::vector<MacArchiveGame>& games) {
    std::vector<std::string> titles;
    for (const auto& game : games) titles.push_back(game.title());
    return titles;
}

// What a browser model lives on in a test: a defaults file in a temporary folder, a manual main loop and a
// notification centre of its own.
struct ArchiveModelWorld {
    TempDir dir;
    UserDefaults defaults{dir.path() / "defaults.json"};
    ManualClock clock;
    ManualMainLoop loop{clock};
    NotificationCenter center;
};

} // namespace vestari::testing
