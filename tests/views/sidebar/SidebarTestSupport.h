/*
 * Builds library records for tests: one helper makes a single item, another returns a fixed list
 * of twelve, and a third reduces a list to its titles, so an expected order can be compared as
 * plain strings. Nothing is kept between calls, so a test may alter what it gets without touching
 * another test.
 */
#pragma once
#include <string>
#include <vector>

#include "library/model/ROMItem.h"

namespace vestari::testing {

inline ROMItem libraryItem(const std::string& title, ConsoleKind console, const std::string& fileName,
                           std::int64_t size = 1000, bool favourite = false) {
    ROMItem item = ROMItem::make(title, console, fileName, size);
    item.isFavorite = favourite;
    return item;
}

// Twelve games over platforms and arcade boards, with favourites, titles that compare equal and numbered
// titles, in library-index order.
inline std::vector<ROMItem> twelveItemLibrary() {
    // "alpha" and "Alpha" differ only in case, so their file names (alpha-first, alpha-second)
    // tell whether a case-blind sort kept the input order. "Game 10" comes before "Game 2" here,
    // so comparing digits by value must swap them.
    return {
        libraryItem("Game 10", ConsoleKind::nes, "game10.nes"),
        libraryItem("Street Fighter Alpha 3", ConsoleKind::cps, "sfa3.zip"),
        libraryItem("Metroid Prime", ConsoleKind::gameCube, "metroid.iso"),
        libraryItem("Game 2", ConsoleKind::nes, "game2.nes"),
        libraryItem("Knuckles Chaotix", ConsoleKind::sega32X, "chaotix.32x"),
        libraryItem("alpha", ConsoleKind::nes, "alpha-first.nes"),
        libraryItem("Gunbird", ConsoleKind::mame, "gunbird.zip"),
        libraryItem("Zelda", ConsoleKind::nes, "zelda.nes", 1000, true),
        libraryItem("Initial D Ver.3", ConsoleKind::naomi2, "initdv3j.zip"),
        libraryItem("Alpha", ConsoleKind::nes, "alpha-second.nes"),
        libraryItem("Scud Race", ConsoleKind::model3, "scud.zip"),
        libraryItem("Castlevania", ConsoleKind::gba, "castlevania.gba", 1000, true),
    };
}

inline std::vector<std::string> titles(const std::vector<ROMItem>& items) {
    std::vector<std::string> result;
    for (const auto& item : items) result.push_back(item.title);
    return result;
}

} // namespace vestari::testing
