/*
 * Installs the query through which console detection asks the MAME bridge whether it supports a
 * ROM short name.
 */
#include "mame-host/MAMEHostCore.h"

#include <string>

#include "library/model/ConsoleKindDetection.h"
#include "mame-host/MAMERudovidaBridge.h"

namespace vestari::mame {

void register_mame_host() {
    console_kind::setMAMEDriverQuery([](std::string_view name) { return MAMERudovidaBridge::supportsROMShortName(std::string(name)); });
}

} // namespace vestari::mame
