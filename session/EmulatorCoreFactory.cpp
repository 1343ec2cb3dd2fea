/*
 * Decides which core runs a platform and keeps the table of builders and runtime checks behind
 * that choice. Routing, the missing-runtime query and core building all ask first whether the
 * platform is placeholder-only or switched off, and only then consult the table; keep that order
 * alike in all three, or they will disagree about the same platform. Lookups copy a function out
 * of the table under a shared lock and call it after the lock is released.
 */
#include "session/EmulatorCoreFactory.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "platform/Environment.h"
#include "session/PlaceholderCore.h"
#include "session/UnavailableCore.h"

namespace vestari {

namespace {

struct Registry {
    // Guards both maps: shared for lookups, exclusive for registering and removing.
    std::shared_mutex mutex;
    std::map<ConsoleKind, CoreAdapterBuilder> builders;
    // Holds a check only for a console that also has a builder; registering and removing both keep
    // it so.
    std::map<ConsoleKind, RuntimeCheck> checks;
};

// The table is built on first use, so an adapter registering during another file's static
// initialisation still finds it ready.
Registry& registry() {
    static Registry instance;
    return instance;
}

bool is_placeholder_only(ConsoleKind console) {
    return console == ConsoleKind::nds || console == ConsoleKind::threeDS || console == ConsoleKind::virtualBoy;
}

bool runtime_switch_enabled(const char* variable) {
    auto value = env_value(variable);
    if (!value) return true;
    std::string lowered = *value;
    // The cast to unsigned char matters: std::tolower is undefined for negative char values.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return !(lowered == "0" || lowered == "false" || lowered == "no");
}

// The placeholder stands in for a runtime that is switched off.
bool runtime_switched_off(ConsoleKind console) {
    switch (console) {
    case ConsoleKind::dreamcast: return !DreamcastCoreRuntimeConfiguration::isRuntimeEnabled();
    case ConsoleKind::naomi:
    case ConsoleKind::naomi2: return !NaomiCoreRuntimeConfiguration::isRuntimeEnabled();
    default: return false;
    }
}

// Returns a copy, so a concurrent removal cannot destroy the builder while the caller runs it. An
// empty function means the platform has no row.
CoreAdapterBuilder builder_for(ConsoleKind console) {
    auto& reg = registry();
    std::shared_lock<std::shared_mutex> lock(reg.mutex);
    auto it = reg.builders.find(console);
    return it == reg.builders.end() ? CoreAdapterBuilder{} : it->second;
}

RuntimeCheck check_for(ConsoleKind console) {
    auto& reg = registry();
    std::shared_lock<std::shared_mutex> lock(reg.mutex);
    auto it = reg.checks.find(console);
    return it == reg.checks.end() ? RuntimeCheck{} : it->second;
}

} // namespace

bool DreamcastCoreRuntimeConfiguration::isRuntimeEnabled() {
    return runtime_switch_enabled("VESTARI_DREAMCAST_CORE_ENABLED");
}

bool NaomiCoreRuntimeConfiguration::isRuntimeEnabled() { return runtime_switch_enabled("VESTARI_NAOMI_CORE_ENABLED"); }

EmulatorCoreFactory::Route EmulatorCoreFactory::route(ConsoleKind console) {
    if (is_placeholder_only(console) || runtime_switched_off(console)) return Route::placeholder;
    return builder_for(console) ? Route::adapter : Route::unavailable;
}

std::exception_ptr EmulatorCoreFactory::missingRuntime(ConsoleKind console) {
    if (is_placeholder_only(console) || runtime_switched_off(console)) return nullptr;
    // Without a builder the load would end in an UnavailableCore, so that error is reported
    // without running a check.
    if (!builder_for(console)) return std::make_exception_ptr(CoreUnavailableError(console));
    auto check = check_for(console);
    // An adapter registered without a check counts as present.
    if (!check) return nullptr;
    try {
        check(console);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

std::unique_ptr<EmulatorCore> EmulatorCoreFactory::makeCore(ConsoleKind console) {
    if (is_placeholder_only(console) || runtime_switched_off(console)) return std::make_unique<PlaceholderCore>(console);
    if (auto builder = builder_for(console)) {
        // A builder may return null; the platform then gets the UnavailableCore as if its row were
        // empty.
        if (auto core = builder(console)) return core;
    }
    return std::make_unique<UnavailableCore>(console);
}

bool EmulatorCoreFactory::registerAdapter(ConsoleKind console, CoreAdapterBuilder builder, RuntimeCheck check) {
    if (is_placeholder_only(console)) return false;
    auto& reg = registry();
    std::unique_lock<std::shared_mutex> lock(reg.mutex);
    // A registration without a check erases the earlier one, so a replaced adapter's check never
    // judges its successor. An empty builder clears the whole row, and the call still returns
    // true.
    if (builder && check) {
        reg.checks[console] = std::move(check);
    } else {
        reg.checks.erase(console);
    }
    if (builder) {
        reg.builders[console] = std::move(builder);
    } else {
        reg.builders.erase(console);
    }
    return true;
}

void EmulatorCoreFactory::removeAdapter(ConsoleKind console) {
    auto& reg = registry();
    std::unique_lock<std::shared_mutex> lock(reg.mutex);
    reg.builders.erase(console);
    reg.checks.erase(console);
}

bool EmulatorCoreFactory::hasAdapter(ConsoleKind console) { return static_cast<bool>(builder_for(console)); }

} // namespace vestari
