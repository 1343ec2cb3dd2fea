#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "app/EmulatorAppSettings.h"
#include "app/LaunchGate.h"
#include "app/LaunchTestSupport.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

using namespace vestari;
using vestari::testing::RecordingSessionControls;
using vestari::testing::UnavailableLaunchSheets;
using vestari::testing::ScopedEnv;
using vestari::testing::ScopedHome;
using vestari::testing::TempDir;

namespace {

// Records what the gate hands to the server panel and to the sheets.
struct RecordingNegotiator final : BramblecastLaunchNegotiator {
    // A reference, not a copy: the fixture binds it to the session's own list, so negotiation,
    // sheets and loads land in one sequence. The list must outlive this object.
    std::vector<std::string>& calls;
    explicit RecordingNegotiator(std::vector<std::string>& c) : calls(c) {}
    void negotiateAndLoadCachedBramblecastItem(const ROMItem& item) override { calls.push_back("negotiate:" + item.title); }
    void repairAndLoadBramblecastDescriptorPackage(const ROMItem& item, const std::string& url, std::int64_t id) override {
        calls.push_back("repair:" + item.title + ":" + url + ":" + std::to_string(id));
    }
};

// Only notes that a sheet was asked for. It leaves the pending items in the state alone, so the
// tests can see what the gate itself stored there.
struct RecordingSheets final : LaunchSheetPresenter {
    std::vector<std::string>& calls;
    explicit RecordingSheets(std::vector<std::string>& c) : calls(c) {}
    void presentModel3LinkSheet(const ROMItem& item) override { calls.push_back("model3-sheet:" + item.title); }
    void presentDOSStartupSheet(const ROMItem& item) override { calls.push_back("dos-sheet:" + item.title); }
};

class LaunchGateTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse. The temporary home and the storage
    // override are thus in place before the store is constructed and outlast it, and the session
    // exists before the negotiator and sheets bind to its list. The gate takes all of them, so it
    // stays last.
    ScopedHome home;
    TempDir root;
    ScopedEnv storage{"VESTARI_APP_SUPPORT_DIRECTORY", root.path().string()};
    ROMLibraryStore store;
    EmulatorAppViewState state;
    RecordingSessionControls session;
    RecordingNegotiator negotiator{session.calls};
    RecordingSheets sheets{session.calls};
    LaunchGate gate{state, store, session, negotiator, sheets};

    // An item whose stored file exists (so package validation passes) unless told otherwise.
    ROMItem item(const std::string& title, ConsoleKind console, const std::string& fileName, bool stored = true) {
        // Building the item writes nothing to disk; with `stored` false, the file is simply absent
        // from the store's folder, which is what the broken-package cases rely on.
        ROMItem rom = ROMItem::make(title, console, fileName, 16);
        if (stored) vestari::testing::write_file(store.romsFolder() / fileName, std::string("data"));
        return rom;
    }
    // Works on its own copy of the item. The identity, server address and game id are set
    // independently, so a case can leave out exactly one of them and show which step depends on
    // it.
    static ROMItem server(ROMItem rom, bool identity, std::optional<std::string> url, std::optional<std::int64_t> id) {
        rom.sourceKind = ROMSourceKind::bramblecast;
        if (identity) rom.bramblecastLaunchCacheIdentity = BramblecastLaunchCacheIdentity{};
        rom.sourceServerURL = std::move(url);
        rom.sourceGameID = id;
        return rom;
    }
};

TEST_F(LaunchGateTest, DecidesEachLaunchAtTheFirstStepThatApplies) {
    const std::string url = "http://server.local:8080";
    DOSLaunchProfile withEntry;
    withEntry.entryFile = "GAME.EXE";
    DOSLaunchProfile withoutEntry;
    ROMItem dosChosen = item("Doom", ConsoleKind::dos, "doom.exe");
    dosChosen.dosLaunchProfile = withEntry;
    ROMItem dosUnchosen = item("Keen", ConsoleKind::dos, "keen.exe");
    dosUnchosen.dosLaunchProfile = withoutEntry;

    struct Case {
        const char* name;
        ROMItem rom;
        bool authorised;
        std::vector<std::string> expected;
    };
    // Each expected list is the full sequence of calls, so an extra call fails a case as surely as
    // a missing one. The first two rows differ only in `authorised`: the same cached item goes to
    // negotiation when it is false and straight to a load when it is true. The broken server rows
    // carry no identity, so they get past negotiation and reach package validation, where repair
    // needs both the address and the id.
    const std::vector<Case> cases = {
        {"cached server item goes to negotiation", server(item("Cached", ConsoleKind::nes, "cached.nes"), true, url, 7), false,
         {"negotiate:Cached"}},
        {"authorised cached item is validated and loaded", server(item("Cached", ConsoleKind::nes, "cached.nes"), true, url, 7),
         true, {"load:Cached"}},
        {"server item without identity loads without the server",
         server(item("Plain", ConsoleKind::nes, "plain.nes"), false, url, 7), false, {"load:Plain"}},
        {"identity alone does not send a local item to the server",
         [&] { auto r = item("Local", ConsoleKind::nes, "local.nes"); r.bramblecastLaunchCacheIdentity = BramblecastLaunchCacheIdentity{}; return r; }(),
         false, {"load:Local"}},
        {"broken local package is reported", item("Gone", ConsoleKind::nes, "gone.nes", false), false,
         {"report:Imported ROM is missing: gone.nes"}},
        {"broken server package with server and game is repaired",
         server(item("Broken", ConsoleKind::ps1, "pkg/disc.cue", false), false, url, 42), false,
         {"repair:Broken:" + url + ":42"}},
        {"broken server package without game id is reported",
         server(item("NoID", ConsoleKind::nes, "noid.nes", false), false, url, std::nullopt), false,
         {"report:Imported ROM is missing: noid.nes"}},
        {"broken server package without server is reported",
         server(item("NoURL", ConsoleKind::nes, "nourl.nes", false), false, std::nullopt, 3), false,
         {"report:Imported ROM is missing: nourl.nes"}},
        {"link-capable Model 3 game opens the cabinet sheet whatever the case",
         item("Daytona", ConsoleKind::model3, "DAYTONA2.zip"), false, {"model3-sheet:Daytona"}},
        {"other Model 3 game loads directly", item("Virtua Fighter 3", ConsoleKind::model3, "vf3.zip"), false,
         {"load:Virtua Fighter 3"}},
        {"DOS game without a profile asks for its start program", item("Prince", ConsoleKind::dos, "prince.exe"), false,
         {"message:Choose the DOS startup program for Prince.", "dos-sheet:Prince"}},
        {"DOS game whose profile has no start program asks too", dosUnchosen, false,
         {"message:Choose the DOS startup program for Keen.", "dos-sheet:Keen"}},
        {"DOS game with a start program loads", dosChosen, false, {"load:Doom"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One gate, state and session serve all the cases, so whatever the previous case recorded
        // or left pending has to go first, or a Model 3 item would still look pending in the DOS
        // rows.
        session.calls.clear();
        state.pendingDOSLaunchItem.reset();
        state.pendingModel3LinkLaunchItem.reset();
        gate.loadLibraryItem(c.rom, c.authorised);
        EXPECT_EQ(session.calls, c.expected);
        // The sheet is looked for in the last entry because a DOS launch records its message
        // first: for Prince the list is the message, then "dos-sheet:Prince". The emptiness check
        // keeps `back()` from being called on an empty vector.
        const bool model3Sheet = !c.expected.empty() && c.expected.back().starts_with("model3-sheet:");
        const bool dosSheet = !c.expected.empty() && c.expected.back().starts_with("dos-sheet:");
        EXPECT_EQ(state.pendingModel3LinkLaunchItem.has_value(), model3Sheet);
        EXPECT_EQ(state.pendingDOSLaunchItem.has_value(), dosSheet);
        if (model3Sheet) {
            EXPECT_EQ(state.pendingModel3LinkLaunchItem->id, c.rom.id);
        }
        if (dosSheet) {
            EXPECT_EQ(state.pendingDOSLaunchItem->id, c.rom.id);
        }
    }
}

TEST_F(LaunchGateTest, MissingNeighboursFailClearlyInsteadOfLaunching) {
    UnavailableBramblecastLaunchNegotiator noServer(session);
    UnavailableLaunchSheets noSheets(state, session);
    LaunchGate bare(state, store, session, noServer, noSheets);

    bare.loadLibraryItem(server(item("Cached", ConsoleKind::nes, "cached.nes"), true, "http://s", 1), false);
    bare.loadLibraryItem(server(item("Broken", ConsoleKind::nes, "broken.nes", false), false, "http://s", 2), false);
    bare.loadLibraryItem(item("Scud", ConsoleKind::model3, "scud.zip"), false);
    bare.loadLibraryItem(item("Prince", ConsoleKind::dos, "prince.exe"), false);

    // Four launches give five entries, since the DOS one adds a message before its report. This
    // has to be an ASSERT because the lines below index the list.
    ASSERT_EQ(session.calls.size(), 5u);
    EXPECT_TRUE(session.calls[0].starts_with("report:Verifying the cached Bramblecast game \"Cached\""));
    EXPECT_TRUE(session.calls[1].starts_with("report:The Bramblecast game \"Broken\" is incomplete"));
    EXPECT_TRUE(session.calls[2].starts_with("report:The Model 3 cabinet-link sheet for \"Scud\" is not available"));
    EXPECT_EQ(session.calls[3], "message:Choose the DOS startup program for Prince.");
    EXPECT_TRUE(session.calls[4].starts_with("report:The DOS start-program sheet for \"Prince\" is not available"));
    EXPECT_TRUE(session.loaded.empty());
    // The unavailable sheets must not leave an item waiting for a sheet that will never open.
    EXPECT_FALSE(state.pendingModel3LinkLaunchItem);
    EXPECT_FALSE(state.pendingDOSLaunchItem);
}

class AutorunTest : public LaunchGateTest {
protected:
    std::vector<std::filesystem::path> imported;
    // Records each path it is given and returns an item without touching the disk, so the size of
    // `imported` counts how often the gate really imported.
    std::function<ROMItem(const std::filesystem::path&)> importer = [this](const std::filesystem::path& url) {
        imported.push_back(url);
        return ROMItem::make("Auto", ConsoleKind::nes, url.filename().string(), 1);
    };
    // Lies under the temporary home, not under the `root` folder that the storage override names.
    std::filesystem::path autorunFile() const { return home.path() / ".local/share/Vestari/autorun-rom.txt"; }
};

TEST_F(AutorunTest, RunsOncePerWindowAndBypassesTheGate) {
    ScopedEnv path("VESTARI_AUTORUN_ROM_PATH", "/games/Tone.nes");
    gate.handleAutorunROMIfNeeded(importer);
    // The second call must do nothing, because the flag in the state was set by the first.
    gate.handleAutorunROMIfNeeded(importer);
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(imported[0], std::filesystem::path("/games/Tone.nes"));
    // No validation ran: the imported file does not exist, yet the session was handed the game.
    EXPECT_EQ(session.calls, std::vector<std::string>{"load:Auto"});
    EXPECT_TRUE(state.didHandleAutorunROM);
}

TEST_F(AutorunTest, FallsBackToTheFileAndResolvesRelativePathsInTheDataFolder) {
    // An empty variable counts as not set, so the gate goes on to the file.
    ScopedEnv empty("VESTARI_AUTORUN_ROM_PATH", "");
    // The spaces and the newline are trimmed, leaving "games/x.nes", which is then joined to the
    // folder that holds the autorun file.
    vestari::testing::write_file(autorunFile(), std::string("  games/x.nes \n"));
    gate.handleAutorunROMIfNeeded(importer);
    ASSERT_EQ(imported.size(), 1u);
    // The storage-root override (set by the fixture) does not move it.
    EXPECT_EQ(imported[0], home.path() / ".local/share/Vestari/games/x.nes");
}

TEST_F(AutorunTest, BlankConfigurationMeansNoAutorunButTheFlagIsSet) {
    // Removes any value inherited from the environment the tests run in, which would otherwise
    // take precedence over the file.
    ScopedEnv unset("VESTARI_AUTORUN_ROM_PATH", std::nullopt);
    vestari::testing::write_file(autorunFile(), std::string(" \n\t "));
    gate.handleAutorunROMIfNeeded(importer);
    EXPECT_TRUE(imported.empty());
    EXPECT_TRUE(session.calls.empty());
    EXPECT_TRUE(state.didHandleAutorunROM);
}

TEST_F(AutorunTest, ImportFailureIsShownAsAMessage) {
    ScopedEnv path("VESTARI_AUTORUN_ROM_PATH", "/games/bad.xyz");
    // The return type is spelled out because the body only throws: it would be deduced as void,
    // and the lambda would not convert to a function returning an item. The gate catches the error
    // and puts "Autorun failed: " before its text.
    gate.handleAutorunROMIfNeeded([](const std::filesystem::path&) -> ROMItem { throw Error("Unsupported ROM extension: xyz"); });
    EXPECT_EQ(session.calls, std::vector<std::string>{"message:Autorun failed: Unsupported ROM extension: xyz"});
    gate.handleAutorunROMIfNeeded(importer);
    EXPECT_TRUE(imported.empty()); // handled once, even after a failure
}

TEST_F(LaunchGateTest, ReturnToLibraryPutsThePresentationsAwayAndUnloads) {
    UserDefaults defaults(home.path() / "defaults.json");
    EmulatorAppSettings settings(defaults);
    settings.setPureEnjoyMode(true);
    settings.setScreenFloating(true);
    state.isFullScreenPlayerPresented = true;
    // Non-zero offsets, so that the zeros checked below can only come from a reset.
    state.floatingScreenOffsetWidth = 12;
    state.floatingScreenOffsetHeight = -4;
    bool exitedFullScreen = false;
    gate.returnToROMSelection(settings, [&] {
        // Checked inside the callback to pin the order: the player's flag is already cleared when
        // the window is told to leave full screen. `exitedFullScreen` proves the callback ran, as
        // this check would otherwise be skipped unnoticed.
        EXPECT_FALSE(state.isFullScreenPlayerPresented);
        exitedFullScreen = true;
    });
    EXPECT_TRUE(exitedFullScreen);
    EXPECT_FALSE(settings.isPureEnjoyMode());
    EXPECT_FALSE(settings.isScreenFloating());
    // Reads the stored default as well as the settings object, so the change must have been
    // written through and not just held in memory.
    EXPECT_EQ(defaults.boolean(EmulatorAppSettings::Keys::isPureEnjoyMode), false);
    EXPECT_EQ(state.floatingScreenOffsetWidth, 0);
    EXPECT_EQ(state.floatingScreenOffsetHeight, 0);
    EXPECT_EQ(session.calls, std::vector<std::string>{"unload"});
}

} // namespace
