#pragma once
#include <memory>

#include "library/model/ConsoleKind.h"
#include "session/EmulatorCore.h"

namespace vestari {

// The adapter for a platform run by one of the linked libretro cores (NES, Mega Drive family,
// Game Boy family, Super NES, PlayStation); null for any other platform.
std::unique_ptr<EmulatorCore> make_libretro_core(ConsoleKind console);

// Fills the factory's rows for those platforms. The app, probes and tests call it at start-up;
// calling it again is harmless.
void register_libretro_cores();

} // namespace vestari
