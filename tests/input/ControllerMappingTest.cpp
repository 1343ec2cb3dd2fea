/*
 * Covers stored controller mappings: the JSON form of a document, the store that keeps it in
 * UserDefaults, and the choice of a profile for a console and game. The store reads its key when
 * constructed and again on reload. Edits are made directly on its document and stay in memory
 * until persist writes them. Stored data that cannot be read gives an empty document, and its
 * bytes are set aside before the first save overwrites them.
 */
#include <gtest/gtest.h>

#include "input/ControllerMapping.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

constexpr const char* key = "vestari.controllerMappings.v1";
// Upper case on purpose: lookups compare game keys exactly, and a later case uses the lower-case
// spelling.
const std::string gameID = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

// bindings goes in as raw JSON, so a case can pass a wrong shape or an unknown name. name is not
// escaped and must not contain quotes or backslashes. The default binds logical a to physical x.
std::string profileJSON(int version, const std::string& name, const std::string& bindings = "[\"a\",[\"x\"]]") {
    return "{\"version\":" + std::to_string(version) + ",\"id\":\"11111111-2222-3333-4444-555555555555\",\"name\":\"" +
           name + "\",\"buttonBindings\":" + bindings + ",\"axes\":[]}";
}

// dir is declared first because the defaults file lies inside it. Call store before open, since
// the mapping store reads the key while it is being constructed.
struct StoreFixture {
    TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};

    void store(const std::string& json) { user_defaults_set_data(defaults, key, bytes_from_string(json)); }
    ControllerMappingStore open() { return ControllerMappingStore(defaults, key); }
};

} // namespace

TEST(ControllerMappingTest, bindingsAreWrittenAsAlternatingArraysAndRoundTrip) {
    ControllerMappingDocument document;
    auto identity = ControllerMappingProfile::identity();
    // Values unlike the defaults, so the round trip would show a field that was dropped. 0.2f is
    // not exact in binary, and a longer print would read like 0.20000000298 instead of 0.2.
    identity.axes[ControllerPhysicalAxis::leftY] = {ControllerPhysicalAxis::rightY, true, 0.2f, 1.5f};
    document.globalProfile = identity;
    document.consoleProfiles["nes"] = identity;
    document.gameProfiles[gameID] = identity;

    const std::string text = string_from_bytes(encodeControllerMappingDocument(document));
    // A list that alternates logical name and physical names, not a JSON object. The text search
    // also fixes the order of the first entries.
    EXPECT_NE(text.find("\"buttonBindings\":[\"a\",[\"a\"],\"b\",[\"b\"]"), std::string::npos) << text;
    EXPECT_NE(text.find("\"up\",[\"dpadUp\",\"leftStickUp\"]"), std::string::npos) << text;
    // Floats in their shortest form, compact output.
    EXPECT_NE(text.find("\"deadZone\":0.2,"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find("globalProfile\":null"), std::string::npos);

    EXPECT_EQ(decodeControllerMappingDocument(bytes_from_string(text)), document);
}

TEST(ControllerMappingTest, identityIsTheDefaultProfileWithAFreshIdEachTime) {
    auto first = ControllerMappingProfile::identity();
    auto second = ControllerMappingProfile::identity();
    EXPECT_NE(first.id, second.id);
    // With the ids made equal, the comparison shows that nothing else differs between two calls.
    second.id = first.id;
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.name, "Default");
    EXPECT_EQ(first.buttonBindings.at(ControllerLogicalButton::left),
              (std::vector{ControllerPhysicalButton::dpadLeft, ControllerPhysicalButton::leftStickLeft}));
    EXPECT_EQ(first.buttonBindings.at(ControllerLogicalButton::select), (std::vector{ControllerPhysicalButton::options}));
    EXPECT_EQ(first.axes.size(), 4u);
}

// One bad part discards the whole document, not just the profile it sits in. A missing or null
// global profile and unknown members are accepted, but both maps must be present.
TEST(ControllerMappingTest, storedDataLoadsOrGivesTheEmptyDocument) {
    const std::string maps = ",\"consoleProfiles\":{},\"gameProfiles\":{}";
    struct Case {
        const char* what;
        std::string json;
        // Set for data that must be refused. hasGlobal is separate because an accepted document
        // may have no global profile.
        bool empty;
        bool hasGlobal;
    };
    const Case cases[] = {
        {"valid with global", "{\"version\":1,\"globalProfile\":" + profileJSON(1, "G") + maps + "}", false, true},
        {"global missing", "{\"version\":1" + maps + "}", false, false},
        {"global null", "{\"version\":1,\"globalProfile\":null" + maps + "}", false, false},
        {"other members ignored", "{\"version\":1,\"extra\":[1,2]" + maps + "}", false, false},
        {"version 2", "{\"version\":2,\"globalProfile\":" + profileJSON(1, "G") + maps + "}", true, false},
        {"no consoleProfiles", "{\"version\":1,\"gameProfiles\":{}}", true, false},
        {"no gameProfiles", "{\"version\":1,\"consoleProfiles\":{}}", true, false},
        {"bindings as object",
         "{\"version\":1,\"globalProfile\":" + profileJSON(1, "G", "{\"a\":[\"x\"]}") + maps + "}", true, false},
        {"unknown raw value",
         "{\"version\":1,\"globalProfile\":" + profileJSON(1, "G", "[\"a\",[\"buttonZ\"]]") + maps + "}", true, false},
        {"raw values are case-sensitive",
         "{\"version\":1,\"globalProfile\":" + profileJSON(1, "G", "[\"A\",[\"x\"]]") + maps + "}", true, false},
        {"not JSON", "{\"version\":1,", true, false},
    };
    for (const auto& c : cases) {
        // Each case gets its own folder and defaults, so nothing stored by an earlier one is read.
        StoreFixture f;
        f.store(c.json);
        auto store = f.open();
        EXPECT_EQ(store.document.globalProfile.has_value(), c.hasGlobal) << c.what;
        if (c.empty) EXPECT_EQ(store.document, ControllerMappingDocument{}) << c.what;
        else EXPECT_EQ(store.document.globalProfile ? store.document.globalProfile->name : "", c.hasGlobal ? "G" : "")
            << c.what;
    }
}

// The order is game, console, global. A scope whose profile is missing or not of version 1 is
// passed over and the search goes on to the next.
TEST(ControllerMappingTest, resolveTakesTheNarrowestScopeOfVersionOne) {
    StoreFixture f;
    auto store = f.open();
    EXPECT_FALSE(store.resolve(ConsoleKind::nes, gameID)); // nothing stored: the caller maps with identity

    auto named = [](const char* name, int version) {
        auto p = ControllerMappingProfile::identity();
        p.name = name;
        p.version = version;
        return p;
    };
    store.document.globalProfile = named("Global", 1);
    store.document.consoleProfiles["nes"] = named("NES", 1);
    store.document.consoleProfiles["snes"] = named("SNES v2", 2);
    store.document.gameProfiles[gameID] = named("Game", 1);
    const std::string otherGame = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
    store.document.gameProfiles[otherGame] = named("Game v2", 2);

    struct Case {
        std::optional<ConsoleKind> console;
        std::optional<std::string> game;
        const char* expected;
    };
    // For SNES with the other game, both the game and the console profile are version 2, so the
    // search falls through to Global. GBA has no console profile, and its lower-case id does not
    // match the stored key.
    const Case cases[] = {
        {ConsoleKind::nes, gameID, "Game"},
        {ConsoleKind::nes, otherGame, "NES"},  // version 2 at game scope is skipped
        {ConsoleKind::snes, otherGame, "Global"},
        {ConsoleKind::nes, std::nullopt, "NES"},
        {std::nullopt, std::nullopt, "Global"},
        {ConsoleKind::gba, "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "Global"}, // keys compare exactly
    };
    for (const auto& c : cases) {
        // The view points into the string held by the case, which outlives the call.
        std::optional<std::string_view> game;
        if (c.game) game = *c.game;
        auto p = store.resolve(c.console, game);
        ASSERT_TRUE(p) << c.expected;
        EXPECT_EQ(p->name, c.expected);
    }
    ASSERT_TRUE(store.profile(otherGame));
    EXPECT_EQ(store.profile(otherGame)->version, 2); // not checked here
    // With the last usable scope gone there is no result, rather than a profile of the wrong
    // version.
    store.document.globalProfile->version = 2;
    EXPECT_FALSE(store.resolve(std::nullopt, std::nullopt));
}

TEST(ControllerMappingTest, persistSurvivesARestartAndReloadRereads) {
    TempDir dir;
    auto file = dir / "defaults.json";
    {
        // The inner scope ends the first defaults object and its store before the file is opened
        // again, so what is read below must have come from disk.
        UserDefaults defaults(file);
        ControllerMappingStore store(defaults, key);
        auto p = ControllerMappingProfile::identity();
        p.name = "Mine";
        store.document.gameProfiles[gameID] = p;
        store.persist();
    }
    UserDefaults defaults(file);
    ControllerMappingStore store(defaults, key);
    ASSERT_TRUE(store.profile(gameID));
    EXPECT_EQ(store.profile(gameID)->name, "Mine");

    // Reload replaces the document in memory, so edits that were not persisted are lost. Here it
    // brings back the profile that was just cleared.
    store.document = ControllerMappingDocument{};
    store.reload();
    EXPECT_TRUE(store.profile(gameID));
}

TEST(ControllerMappingTest, unreadableMappingsAreCopiedAsideOnceBeforeTheFirstSave) {
    // Refused because gameProfiles is missing.
    const std::string bad = "{\"version\":1,\"consoleProfiles\":{}}";
    StoreFixture f;
    f.store(bad);
    auto store = f.open();
    const std::string copyKey = std::string(key) + ".unreadable";
    EXPECT_FALSE(f.defaults.value(copyKey)); // loading alone changes nothing

    store.document.globalProfile = ControllerMappingProfile::identity();
    store.persist();
    // The copy holds the original bytes, not a re-encoded document, and the main key then holds
    // the new one.
    auto copy = user_defaults_data(f.defaults, copyKey);
    ASSERT_TRUE(copy);
    EXPECT_EQ(string_from_bytes(*copy), bad);
    EXPECT_EQ(decodeControllerMappingDocument(*user_defaults_data(f.defaults, key)), store.document);

    // A later unreadable document never replaces the earlier copy.
    f.store("{\"version\":7,\"consoleProfiles\":{},\"gameProfiles\":{}}");
    // Reload meets a second unreadable document, of version 7, and persist overwrites it. The copy
    // made first is kept, so this later one is not preserved.
    store.reload();
    store.persist();
    EXPECT_EQ(string_from_bytes(*user_defaults_data(f.defaults, copyKey)), bad);
}

TEST(ControllerMappingTest, aDocumentThatCannotBeEncodedIsNotWritten) {
    StoreFixture f;
    auto store = f.open();
    // Saves an encodable document first, so there are known bytes to compare with.
    store.persist();
    const auto before = user_defaults_data(f.defaults, key);
    ASSERT_TRUE(before);
    auto p = ControllerMappingProfile::identity();
    // JSON has no way to write infinity, so encoding fails. persist returns normally and leaves
    // the earlier bytes in place.
    p.axes[ControllerPhysicalAxis::leftX].sensitivity = INFINITY;
    store.document.globalProfile = p;
    store.persist();
    EXPECT_EQ(user_defaults_data(f.defaults, key), before);
    EXPECT_TRUE(store.document.globalProfile); // the change stays in memory
}
