/*
 * Connects console kinds to the adapters that run them. register_runtime_cores() gives the factory
 * two functions for each listed console: one that builds the adapter and one that checks that its
 * runtime is present. Both are switches over the same consoles, so the list and the two switches
 * have to change together. The check builds no adapter and reports a problem by throwing.
 */
#include "cores/RuntimeCoreRegistration.h"

#include "cores/BeetlePCFXCore.h"
#include "cores/BeetlePCFXLibretroCore.h"
#include "cores/BeetleSaturnCore.h"
#include "cores/BeetleSaturnLibretroCore.h"
#include "cores/FBNeoCore.h"
#include "cores/FBNeoLibretroCore.h"
#include "cores/MAMECore.h"
#include "cores/Model3Core.h"
#include "cores/Mupen64PlusNextLibretroCore.h"
#include "cores/N64Core.h"
#include "cores/NP2kaiLibretroCore.h"
#include "cores/Opera3DOCore.h"
#include "cores/Opera3DOLibretroCore.h"
#include "cores/PC98Core.h"
#include "external-apps/Ares32XCore.h"
#include "external-apps/DOSBoxStagingRuntimeResolver.h"
#include "external-apps/DOSCore.h"
#include "external-apps/UpstreamEmulatorCore.h"
#include "external-apps/UpstreamEmulatorRuntime.h"
#include "flycast/DreamcastCore.h"
#include "flycast/NaomiCore.h"
#include "mame-host/MAMEMachine.h"
#include "model3/Model3HostSession.h"
#include "platform/Process.h"
#include "session/EmulatorCoreFactory.h"
#include "session/NESCoreError.h"

namespace vestari {

// Kinds that share an adapter pass the console on, so NaomiCore can tell naomi from naomi2 and
// MAMECore can tell mame from model2. Adapters built without an argument here serve a single kind.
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

// Returns normally when the console may start. The resolvers' results are dropped, so a failure
// there can reach the caller only as an exception. A console without a case passes, as nothing is
// required of it here.
void require_runtime(ConsoleKind console) {
    switch (console) {
    // Only the static traits are needed, so no bridge is created and no core is started for the
    // check. Returning the call is legal because requireCoreFile returns void too.
    case ConsoleKind::saturn: return LibretroBridge::requireCoreFile(BeetleSaturnLibretroCore::traits());
    case ConsoleKind::pcfx: return LibretroBridge::requireCoreFile(BeetlePCFXLibretroCore::traits());
    case ConsoleKind::threeDO: return LibretroBridge::requireCoreFile(Opera3DOLibretroCore::traits());
    case ConsoleKind::n64: return LibretroBridge::requireCoreFile(Mupen64PlusNextLibretroCore::traits());
    case ConsoleKind::pc98: return LibretroBridge::requireCoreFile(NP2kaiLibretroCore::traits());
    case ConsoleKind::cps:
    case ConsoleKind::neoGeo: return LibretroBridge::requireCoreFile(FBNeoLibretroCore::traits());
    case ConsoleKind::model3: Model3HostSession::resolveSupermodel(); return;
    case ConsoleKind::dreamcast:
    case ConsoleKind::naomi:
    case ConsoleKind::naomi2: DreamcastCoreHostAppResolver::resolve(process_environment()); return;
    case ConsoleKind::dos: DOSBoxStagingRuntimeResolver::executableURL(); return;
    case ConsoleKind::sega32X: AresRuntimeResolver::executableURL(); return;
    case ConsoleKind::psp: PPSSPPRuntimeResolver::resolve(process_environment(), executable_directory()); return;
    case ConsoleKind::gameCube: DolphinRuntimeResolver::resolve(process_environment(), executable_directory()); return;
    case ConsoleKind::mame:
    case ConsoleKind::model2:
        // MAME is tested through its backend pointer instead of a file: null means the build has
        // no MAME host, and the message names the console that was asked for, mame or model2.
        if (!mame::mame_machine_backend())
            throw NESCoreError::unsupportedFormat("MAME 0.287 is not part of this build; " +
                                                  std::string(console_kind::displayName(console)) + " cannot start.");
        return;
    default: return;
    }
}

void register_runtime_cores() {
    // A console added to the switches but not here is not registered by this function. One added
    // here but not to make_runtime_core gets a null adapter.
    for (ConsoleKind console :
         {ConsoleKind::saturn, ConsoleKind::pcfx, ConsoleKind::threeDO, ConsoleKind::n64, ConsoleKind::pc98,
          ConsoleKind::model3, ConsoleKind::dreamcast, ConsoleKind::naomi, ConsoleKind::naomi2, ConsoleKind::dos,
          ConsoleKind::sega32X, ConsoleKind::cps, ConsoleKind::neoGeo, ConsoleKind::mame, ConsoleKind::model2,
          ConsoleKind::psp, ConsoleKind::gameCube}) {
        // The lambda captures nothing and uses the kind it is called with, so the registered row
        // does not depend on the loop variable after the loop has ended.
        EmulatorCoreFactory::registerAdapter(
            console, [](ConsoleKind kind) { return make_runtime_core(kind); }, require_runtime);
    }
}

} // namespace vestari
