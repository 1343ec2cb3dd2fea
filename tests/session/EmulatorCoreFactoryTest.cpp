/*
 * Checks how a console kind is turned into a core: a route is chosen from the fixed placeholder
 * rows, the environment switches and the registered adapters, and the core built must match that
 * route. Adapters are held by the factory class and not by an object, so a registration outlives
 * the test that made it and has to be removed again. The switches are set through scoped objects
 * that last for one test or one loop pass.
 */
#include <gtest/gtest.h>

#include <string>

#include "ScriptedCore.h"
#include "support/TestSupport.h"
#include "session/EmulatorCoreFactory.h"
#include "session/NESCoreError.h"
#include "session/PlaceholderCore.h"
#include "session/UnavailableCore.h"

using namespace vestari;
using vestari::testing::ScopedEnv;
using Route = EmulatorCoreFactory::Route;

namespace {

// These three kinds stay placeholders whatever the switches say, and the factory refuses an
// adapter for them.
bool is_placeholder_only(ConsoleKind k) {
    return k == ConsoleKind::nds || k == ConsoleKind::threeDS || k == ConsoleKind::virtualBoy;
}

} // namespace

TEST(EmulatorCoreFactoryTest, EveryPlatformHasARow) {
    // Both switches are unset so that a value from the caller's shell cannot turn these rows into
    // placeholders, which would fail the unavailable branch below.
    ScopedEnv dreamcast("VESTARI_DREAMCAST_CORE_ENABLED", std::nullopt);
    ScopedEnv naomi("VESTARI_NAOMI_CORE_ENABLED", std::nullopt);
    for (ConsoleKind kind : console_kind::allCases()) {
        SCOPED_TRACE(std::string(console_kind::rawValue(kind)));
        auto core = EmulatorCoreFactory::makeCore(kind);
        ASSERT_NE(core, nullptr);
        EXPECT_EQ(core->console(), kind);
        if (is_placeholder_only(kind)) {
            EXPECT_EQ(EmulatorCoreFactory::route(kind), Route::placeholder);
            EXPECT_NE(dynamic_cast<PlaceholderCore*>(core.get()), nullptr);
            EXPECT_NO_THROW(core->load(Bytes{1, 2, 3}, std::nullopt));
        } else if (!EmulatorCoreFactory::hasAdapter(kind)) {
            // Runtimes switched on but not built: unavailable, naming the platform.
            EXPECT_EQ(EmulatorCoreFactory::route(kind), Route::unavailable);
            ASSERT_NE(dynamic_cast<UnavailableCore*>(core.get()), nullptr);
            try {
                // The call passes no bytes but a path, so the refusal has to come from the core
                // itself and not from an absent path.
                core->load({}, std::filesystem::path("/games/x"));
                FAIL() << "an unavailable core must refuse to load";
            } catch (const CoreUnavailableError& error) {
                EXPECT_NE(error.description().find(std::string(console_kind::displayName(kind))), std::string::npos);
                EXPECT_NE(error.description().find("unavailable"), std::string::npos);
            }
        }
    }
}

TEST(EmulatorCoreFactoryTest, RegisteredAdaptersFillTheirRow) {
    auto record = std::make_shared<vestari::testing::CoreRecord>();
    // The lambda holds its own reference to the record, so the record lives as long as the adapter
    // stays registered.
    ASSERT_TRUE(EmulatorCoreFactory::registerAdapter(ConsoleKind::md, [record](ConsoleKind console) {
        vestari::testing::CoreScript script;
        script.console = console;
        return std::make_unique<vestari::testing::ScriptedCore>(script, record);
    }));
    EXPECT_EQ(EmulatorCoreFactory::route(ConsoleKind::md), Route::adapter);
    // Both cores are kept alive together, since a freed address could be reused and make the
    // comparison below meaningless.
    auto first = EmulatorCoreFactory::makeCore(ConsoleKind::md);
    auto second = EmulatorCoreFactory::makeCore(ConsoleKind::md);
    EXPECT_NE(first.get(), second.get()); // a new core every call
    EXPECT_NE(dynamic_cast<vestari::testing::ScriptedCore*>(first.get()), nullptr);
    // Removal undoes the registration for later tests and returns the row to unavailable, not to
    // placeholder.
    EmulatorCoreFactory::removeAdapter(ConsoleKind::md);
    EXPECT_EQ(EmulatorCoreFactory::route(ConsoleKind::md), Route::unavailable);

    // The placeholder-only rows are fixed.
    EXPECT_FALSE(EmulatorCoreFactory::registerAdapter(ConsoleKind::nds, [](ConsoleKind c) {
        return std::make_unique<UnavailableCore>(c);
    }));
    EXPECT_EQ(EmulatorCoreFactory::route(ConsoleKind::nds), Route::placeholder);
}

TEST(EmulatorCoreFactoryTest, DreamcastSwitch) {
    struct Case {
        std::optional<std::string> value;
        bool enabled;
    };
    // Letter case is ignored for the words that switch off, but blanks are not trimmed: "0"
    // disables while " 0" does not. An unset variable leaves the runtime on.
    const Case cases[] = {{"FALSE", false}, {"No", false}, {"0", false}, {"false", false}, {"off", true},
                          {" 0", true},     {"", true},    {"1", true},  {std::nullopt, true}};
    // With an adapter in place, an enabled switch must give the adapter route, so each case
    // separates on from off clearly.
    ASSERT_TRUE(EmulatorCoreFactory::registerAdapter(ConsoleKind::dreamcast, [](ConsoleKind console) {
        vestari::testing::CoreScript script;
        script.console = console;
        return std::make_unique<vestari::testing::ScriptedCore>(script, std::make_shared<vestari::testing::CoreRecord>());
    }));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        // The variable changes on each pass while the adapter stays, so the expectations hold only
        // if the switch is read again on every call.
        ScopedEnv env("VESTARI_DREAMCAST_CORE_ENABLED", c.value);
        EXPECT_EQ(DreamcastCoreRuntimeConfiguration::isRuntimeEnabled(), c.enabled);
        auto core = EmulatorCoreFactory::makeCore(ConsoleKind::dreamcast);
        // A switch that is off outranks a registered adapter.
        EXPECT_EQ(dynamic_cast<PlaceholderCore*>(core.get()) != nullptr, !c.enabled);
        EXPECT_EQ(EmulatorCoreFactory::route(ConsoleKind::dreamcast), c.enabled ? Route::adapter : Route::placeholder);
    }
    // The Naomi test below expects an unavailable Dreamcast row, which a leftover adapter would
    // change.
    EmulatorCoreFactory::removeAdapter(ConsoleKind::dreamcast);
}

TEST(EmulatorCoreFactoryTest, NaomiSwitchGovernsBothBoardsOnly) {
    ScopedEnv naomi("VESTARI_NAOMI_CORE_ENABLED", "no");
    ScopedEnv dreamcast("VESTARI_DREAMCAST_CORE_ENABLED", std::nullopt);
    EXPECT_FALSE(NaomiCoreRuntimeConfiguration::isRuntimeEnabled());
    EXPECT_TRUE(DreamcastCoreRuntimeConfiguration::isRuntimeEnabled());
    EXPECT_EQ(EmulatorCoreFactory::route(ConsoleKind::dreamcast), Route::unavailable);
    for (ConsoleKind kind : {ConsoleKind::naomi, ConsoleKind::naomi2}) {
        auto core = EmulatorCoreFactory::makeCore(kind);
        ASSERT_NE(dynamic_cast<PlaceholderCore*>(core.get()), nullptr);
        EXPECT_EQ(core->console(), kind);
        // Unlike the placeholder-only rows, which accepted three bytes above, these placeholders
        // are given no bytes and no path and must throw.
        EXPECT_THROW(core->load({}, std::nullopt), NESCoreError);
    }
}
