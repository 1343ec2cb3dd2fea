#pragma once
#include <exception>
#include <functional>
#include <memory>

#include "library/model/ConsoleKind.h"
#include "session/EmulatorCore.h"

namespace vestari {

// Builds the adapter of one platform family; called with the platform asked for. May be called
// from a background task.
using CoreAdapterBuilder = std::function<std::unique_ptr<EmulatorCore>(ConsoleKind)>;
// The check a platform's load makes first of its runtime (the core file's lookup in the cores folders, the
// outside program's resolver, the machine backend): throws the error that load fails with when the runtime
// is not on this computer; returns when it is. Looks at the files afresh on every call.
using RuntimeCheck = std::function<void(ConsoleKind)>;

// The one place that decides which core runs a platform. Adapters live in libraries above this
// one, so each registers its row at start-up; a platform whose row is empty gets an
// UnavailableCore, whose load fails naming the platform. Nintendo DS, Nintendo 3DS and Virtual Boy
// always get the placeholder; Dreamcast and NAOMI go to the placeholder when their runtime
// switch is off.
class EmulatorCoreFactory {
public:
    enum class Route { adapter, placeholder, unavailable };

    // A new core for the platform; never fails.
    static std::unique_ptr<EmulatorCore> makeCore(ConsoleKind console);
    // Which kind of core makeCore would give now (reads the runtime switches).
    static Route route(ConsoleKind console);

    // Fills (or replaces) a platform's row, its runtime check with it. Rows of the placeholder-only
    // platforms cannot be filled. Returns false when the row is fixed.
    static bool registerAdapter(ConsoleKind console, CoreAdapterBuilder builder, RuntimeCheck check = {});
    // Null when the platform's runtime is here; else the error its load fails with, by the load's own first
    // check. The runtimes pane, the inspector and the launch check ask this. The placeholder platforms are here.
    static std::exception_ptr missingRuntime(ConsoleKind console);
    static bool isRuntimePresent(ConsoleKind console) { return !missingRuntime(console); }
    static void removeAdapter(ConsoleKind console);
    static bool hasAdapter(ConsoleKind console);
};

// VESTARI_DREAMCAST_CORE_ENABLED: unset, or anything but "0", "false" or "no" (any case,
// untrimmed), leaves the Dreamcast runtime on. Read on every call.
struct DreamcastCoreRuntimeConfiguration {
    static bool isRuntimeEnabled();
};

// VESTARI_NAOMI_CORE_ENABLED, the same rule; governs NAOMI and NAOMI 2.
struct NaomiCoreRuntimeConfiguration {
    static bool isRuntimeEnabled();
};

} // namespace vestari
