#include "cores/RuntimeCoreRegistration.h"

#include "cores/BeetlePCFXCore.h"
#include "cores/BeetleSaturnCore.h"
#include "cores/FBNeoCore.h"
#include "cores/MAMECore.h"
#include "cores/Model3Core.h"
#include "cores/N64Core.h"
#include "cores/Opera3DOCore.h"
#include "cores/PC98Core.h"
#include "flycast/DreamcastCore.h"
#include "flycast/NaomiCore.h"
#include "external-apps/Ares32XCore.h"
#include "external-apps/DOSCore.h"
#include "external-apps/UpstreamEmulatorCore.h"
#include "session/EmulatorCoreFactory.h"

namespace vestari {

std::unique_ptr<EmulatorCore> make_runtime_core(ConsoleKind console) {
    switch (console) {
    case ConsoleKind::saturn: return std::make_unique<BeetleSaturnCore>(console);
    case ConsoleKind::pcfx: return std::make_unique<BeetlePCFXCore>(console);
    case ConsoleKind::threeDO: return std::make_unique<Opera3DOCore>(console);
    case ConsoleKind::n64: return std::make_unique<N64Core>(console);
    case ConsoleKind::pc98: return std::make_unique<PC98Core>();
    case ConsoleKind::model3: return std::make_unique<Model3Core>();
    case ConsoleKind::dreamcast: return std::make_unique<DreamcastCore>(console);
    case ConsoleKind::naomi:
    case ConsoleKind::naomi2: return std::make_unique<NaomiCore>(console);
    case ConsoleKind::dos: return std::make_unique<DOSCore>();
    case ConsoleKind::sega32X: return std::make_unique<Ares32XCore>();
    case ConsoleKind::cps:
    case ConsoleKind::neoGeo: return std::make_unique<FBNeoCore>(console);
    case ConsoleKind::mame:
    case ConsoleKind::model2: return std::make_unique<MAMECore>(console);
    case ConsoleKind::psp: return std::make_unique<PPSSPPCore>();
    case ConsoleKind::gameCube: return std::make_unique<DolphinCore>();
    default: return nullptr;
    }
}

void register_runtime_cores() {
    for (ConsoleKind console :
         {ConsoleKind::saturn, ConsoleKind::pcfx, ConsoleKind::threeDO, ConsoleKind::n64, ConsoleKind::pc98,
          ConsoleKind::model3, ConsoleKind::dreamcast, ConsoleKind::naomi, ConsoleKind::naomi2, ConsoleKind::dos,
          ConsoleKind::sega32X, ConsoleKind::cps, ConsoleKind::neoGeo, ConsoleKind::mame, ConsoleKind::model2,
          ConsoleKind::psp, ConsoleKind::gameCube}) {
        EmulatorCoreFactory::registerAdapter(console, [](ConsoleKind kind) { return make_runtime_core(kind); });
    }
}

} // namespace vestari
