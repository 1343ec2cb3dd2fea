/*
 * Builds a list section from a platform or an arcade family, with a prefix on the id for each
 * kind.
 */
#include "views/sidebar/ROMLibrarySection.h"

namespace vestari {

// badge copies title, so title must stay declared before it in the struct.
ROMLibrarySection::ROMLibrarySection(ConsoleKind kind, std::vector<ROMItem> sectionItems)
    : id("console-" + std::string(console_kind::rawValue(kind))),
      title(console_kind::displayName(kind)),
      badge(title),
      console(kind),
      items(std::move(sectionItems)) {}

ROMLibrarySection::ROMLibrarySection(ArcadeSystemKind family, std::vector<ROMItem> sectionItems)
    : id("arcade-" + std::string(arcade_system_kind::rawValue(family))),
      title(arcade_system_kind::displayName(family)),
      badge(title),
      console(ConsoleKind::cps),
      arcadeSystem(family),
      items(std::move(sectionItems)) {}

} // namespace vestari
