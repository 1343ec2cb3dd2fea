/*
 * Supplies fixed library items and a fixed time, so that expected keys, dates and file contents
 * can be written out literally.
 */
#pragma once
#include <filesystem>
#include <string>

#include "library/model/ROMItem.h"
#include "platform/Date.h"
#include "saves/SaveSyncHash.h"

namespace vestari::testing {

inline ROMItem localROM(std::string fileName = "Super Game (USA).sfc", std::int64_t size = 512) {
    return ROMItem::make("Super Game", ConsoleKind::snes, std::move(fileName), size);
}

// Stable keys follow the SHA-1, so two items with the default hash share a key even when their
// server differs; pass another hash to separate them.
inline ROMItem serverROM(std::int64_t gameID = 42, std::string server = "http://127.0.0.1:1",
                         std::optional<std::string> sha1 = std::string("ABCDEF0123")) {
    ROMItem rom = ROMItem::make("Server Game", ConsoleKind::gba, "games/Server Game.gba", 4096);
    rom.sourceKind = ROMSourceKind::bramblecast;
    rom.sourceGameID = gameID;
    rom.sourceServerURL = std::move(server);
    rom.remoteSHA1 = std::move(sha1);
    return rom;
}

// 2024-05-06T07:08:09Z plus a fraction that writing drops.
inline Date frozenDate() { return *Date::fromISO8601("2024-05-06T07:08:09Z"); }
inline SaveSyncDateSource frozenClock() {
    return [] { return frozenDate().addingSeconds(0.75); };
}

} // namespace vestari::testing
