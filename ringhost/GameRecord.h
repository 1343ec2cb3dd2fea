#pragma once
#include <string>

namespace vestari {

// What the link board needs of the core's game record.
struct GameRecord {
    std::string name;          // short name, e.g. "scud"
    std::string parent;        // parent short name, empty for a parent set
    bool requiresNetBoard = false; // the game list's "hardware/netboard"
};

} // namespace vestari
