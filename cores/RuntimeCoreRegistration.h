#pragma once
#include <memory>

#include "library/model/ConsoleKind.h"
#include "session/EmulatorCore.h"

namespace vestari {

// The adapter for a platform whose core is loaded at run time (Saturn, PC-FX, 3DO, Nintendo 64,
// PC-98), runs in a child process (Model 3, DOS, 32X), or is an arcade adapter (CPS and Neo Geo
// through FBNeo, MAME and Model 2 through the MAME host); null for any other platform. Creating the first adapter of a platform opens its core.
std::unique_ptr<EmulatorCore> make_runtime_core(ConsoleKind console);

// Fills the factory's rows for those platforms. The app, probes and tests call it at start-up,
// beside register_libretro_cores(); calling it again is harmless.
void register_runtime_cores();

} // namespace vestari
