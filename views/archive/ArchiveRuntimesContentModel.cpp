/*
 * Builds the rows of the runtimes pane from the list of consoles. Nothing is kept between calls:
 * rows() asks isRuntimePresent again for each console, so a caller gets a new answer by calling it
 * again.
 */
#include "views/archive/ArchiveRuntimesContentModel.h"

#include "server/BramblecastBuildInfo.h"
#include "views/archive/ArchiveGame.h"

namespace vestari {

std::string ArchiveRuntimesContentModel::platformSuffix() {
    return " · Linux " + std::string(bramblecast_build::clientArchitecture);
}

std::vector<ArchiveRuntimeRow> ArchiveRuntimesContentModel::rows() {
    const std::string suffix = platformSuffix();
    std::vector<ArchiveRuntimeRow> rows;
    for (ConsoleKind console : console_kind::allCases())
        rows.push_back({console, runtimeSymbol(console), runtimeName(console),
                        std::string(console_kind::displayName(console)) + suffix, isRuntimePresent(console), true});
    // Dividers stand between rows, so the last has none; back() on an empty list would be
    // undefined.
    if (!rows.empty()) rows.back().hasDivider = false;
    return rows;
}

} // namespace vestari
