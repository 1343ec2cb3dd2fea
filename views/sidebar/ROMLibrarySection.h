#pragma once
#include <optional>
#include <string>
#include <vector>

#include "library/model/ArcadeSystemKind.h"
#include "library/model/ConsoleKind.h"
#include "library/model/ROMItem.h"

namespace vestari {

// One collapsible group of the library list: a platform, or an arcade board family.
struct ROMLibrarySection {
    std::string id;    // "console-" + platform raw value, or "arcade-" + family raw value
    std::string title; // the display name
    std::string badge; // same text as title
    std::optional<ConsoleKind> console;          // cps for every arcade-family section
    std::optional<ArcadeSystemKind> arcadeSystem; // none for a platform section
    std::vector<ROMItem> items;                  // in display order

    ROMLibrarySection(ConsoleKind console, std::vector<ROMItem> items);
    ROMLibrarySection(ArcadeSystemKind arcadeSystem, std::vector<ROMItem> items);
};

} // namespace vestari
