/*
 * Maps each console to the adapter class that runs it and to the traits describing its libretro
 * core, then hands both to EmulatorCoreFactory. register_libretro_cores() stores two callbacks per
 * console; nothing is built or looked up until the factory calls one of them. The first callback
 * goes through make_libretro_core(), the second through libretro_bridge_traits(). The two switches
 * and the registration list cover the same ten consoles and have to change together.
 */
#include "cores/LibretroCoreFactory.h"

#include "cores/GenesisPlusGXCore.h"
#include "cores/GenesisPlusGXLibretroCore.h"
#include "cores/MGBACore.h"
#include "cores/MGBALibretroCore.h"
#include "cores/NestopiaLibretroCore.h"
#include "cores/NestopiaNESCore.h"
#include "cores/PCSXReARMedCore.h"
#include "cores/PCSXReARMedLibretroCore.h"
#include "cores/Snes9xCore.h"
#include "cores/Snes9xLibretroCore.h"
#include "session/EmulatorCoreFactory.h"

namespace vestari {

std::unique_ptr<EmulatorCore> make_libretro_core(ConsoleKind console) {
    switch (console) {
    case ConsoleKind::nes: return std::make_unique<NestopiaNESCore>(console);
    case ConsoleKind::snes: return std::make_unique<Snes9xCore>(console);
    case ConsoleKind::md:
    case ConsoleKind::masterSystem:
    case ConsoleKind::gameGear:
    case ConsoleKind::sg1000: return std::make_unique<GenesisPlusGXCore>(console);
    case ConsoleKind::gb:
    case ConsoleKind::gbc:
    case ConsoleKind::gba: return std::make_unique<MGBACore>(console);
    case ConsoleKind::ps1: return std::make_unique<PCSXReARMedCore>(console);
    default: return nullptr;
    }
}

// Groups the consoles as make_libretro_core() does, so the file that is checked belongs to the
// adapter that is built. The result is null for a console without a case.
const LibretroBridgeTraits* libretro_bridge_traits(ConsoleKind console) {
    switch (console) {
    case ConsoleKind::nes: return &NestopiaLibretroCore::traits();
    case ConsoleKind::snes: return &Snes9xLibretroCore::traits();
    case ConsoleKind::md:
    case ConsoleKind::masterSystem:
    case ConsoleKind::gameGear:
    case ConsoleKind::sg1000: return &GenesisPlusGXLibretroCore::traits();
    case ConsoleKind::gb:
    case ConsoleKind::gbc:
    case ConsoleKind::gba: return &MGBALibretroCore::traits();
    case ConsoleKind::ps1: return &PCSXReARMedLibretroCore::traits();
    default: return nullptr;
    }
}

void register_libretro_cores() {
    for (ConsoleKind console : {ConsoleKind::nes, ConsoleKind::snes, ConsoleKind::md, ConsoleKind::masterSystem,
                                ConsoleKind::gameGear, ConsoleKind::sg1000, ConsoleKind::gb, ConsoleKind::gbc,
                                ConsoleKind::gba, ConsoleKind::ps1}) {
        // Neither lambda captures anything; the console comes back as the argument. The second one
        // dereferences the traits pointer unchecked, so a console added to this list needs a case
        // in libretro_bridge_traits() first.
        EmulatorCoreFactory::registerAdapter(
            console, [](ConsoleKind kind) { return make_libretro_core(kind); },
            [](ConsoleKind kind) { LibretroBridge::requireCoreFile(*libretro_bridge_traits(kind)); });
    }
}

} // namespace vestari
