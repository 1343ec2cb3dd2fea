/*
 * Supplies a fixed library of thirteen games and a fixture that joins the panel model to real
 * stores, settings and cabinet code. SetUp puts the games in the store and binds the panel's hooks
 * to the fixture's own members, so an action on the panel ends in the settings, the cabinet
 * settings or the server model. Tests look games up by file name, and select() puts one in the
 * session before the cabinet state is loaded for it.
 */
#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/EmulatorAppSettings.h"
#include "app/EmulatorAppViewState.h"
#include "app/LaunchTestSupport.h"
#include "app/Model3CabinetSettings.h"
#include "app/NaomiCabinetSettings.h"
#include "app/QtTestApplication.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPool.h"
#include "support/TestSupport.h"
#include "views/server-panel/BramblecastServerPanelModel.h"
#include "views/sidebar/LibraryImportModel.h"
#include "views/sidebar/LibraryListModel.h"
#include "views/sidebar/LibraryPanelModel.h"
#include "views/sidebar/SidebarTestSupport.h"

namespace vestari::testing {

// A library of every platform the panel treats apart, the Model 3 and NAOMI 2 sets on either side of the
// cabinet-link rules, and two games that came from a server.
inline std::vector<ROMItem> panelFixtureLibrary() {
    // File names must stay unique, because the fixture's item() returns the first match.
    std::vector<ROMItem> items{
        libraryItem("Super Mario Bros.", ConsoleKind::nes, "smb.nes"),
        libraryItem("Ridge Racer", ConsoleKind::psp, "ridge.iso"),
        libraryItem("Metroid Prime", ConsoleKind::gameCube, "metroid.iso"),
        libraryItem("Battle Heat", ConsoleKind::pcfx, "battleheat.cue"),
        libraryItem("Mario 64", ConsoleKind::n64, "mario64.z64"),
        libraryItem("Daytona USA", ConsoleKind::model2, "daytona.zip"),
        libraryItem("Scud Race", ConsoleKind::model3, "scud.zip"),
        libraryItem("SpikeOut", ConsoleKind::model3, "spikeout.zip"),
        libraryItem("Virtua Fighter 3", ConsoleKind::model3, "vf3.zip"),
        libraryItem("Initial D Ver.3", ConsoleKind::naomi2, "initdv3j.zip"),
        libraryItem("Virtua Fighter 4", ConsoleKind::naomi2, "vf4.zip"),
        libraryItem("Served One", ConsoleKind::nes, "served1.nes"),
        libraryItem("Served Two", ConsoleKind::gba, "served2.gba"),
    };
    // These positions are the last two entries, served1.nes and served2.gba, which get game IDs 11
    // and 12. A game added above them shifts the positions, so put new entries after them or
    // change the bounds.
    for (std::size_t i = 11; i < 13; ++i) {
        items[i].sourceKind = ROMSourceKind::bramblecast;
        items[i].sourceServerURL = "http://127.0.0.1:9/";
        items[i].sourceGameID = static_cast<std::int64_t>(i);
    }
    return items;
}

// The panel's parts as the window puts them together, over a real store on a temporary root, the real
// defaults file, the manual main loop and a session stand-in that can select Model 3 and NAOMI 2 games.
class LibraryPanelFixture : public ::testing::Test {
protected:
    QApplication& app = qt_application();
    ScopedHome home;
    TempDir root;
    // Members are built in the order they are declared. The store below takes no path, so this
    // variable has to be set before the store is constructed.
    ScopedEnv storage{"VESTARI_APP_SUPPORT_DIRECTORY", root.path().string()};
    ManualClock clock;
    ManualMainLoop loop{clock};
    WorkerPool workers{1};
    ROMLibraryStore store;
    UserDefaults defaults{home.path() / ".config" / "Vestari" / "defaults.json"};
    EmulatorAppSettings settings{defaults};
    EmulatorAppViewState state;
    RecordingSessionControls session;
    std::vector<std::string> launched;
    // A launch is recorded by title instead of starting anything, so a test can compare the list
    // with what it expects.
    LibraryListModel list{state, store, session, [this](const ROMItem& item, bool) { launched.push_back(item.title); }};
    LibraryImportModel importer{state, store, session, loop};
    BramblecastServerPanelModel server{state, store, session, defaults, loop, workers, "tok",
                                       [](const ROMItem&, bool) {}};
    // Left empty, this gives the panel an empty address list, the same as a set but empty vector
    // would.
    std::optional<std::vector<std::string>> addresses;
    // Built in SetUp, once its hooks exist. Declared last, it is destroyed first, before the
    // members it was given.
    std::unique_ptr<LibraryPanelModel> panel;

    void SetUp() override {
        store.setItems(panelFixtureLibrary());
        server.setLibraryViewState(&state);
        // The hooks capture the fixture and not values, so a test may change addresses after SetUp
        // and the next call sees the change.
        LibraryPanelModel::Hooks hooks;
        hooks.writeSetting = [this](const std::string& key, const std::string& raw) { settings.setDisplaySetting(key, raw); };
        hooks.applyModel3 = [this] { Model3CabinetSettings::applySelected(state, session, defaults); };
        hooks.applyNaomi = [this] { NaomiCabinetSettings::applySelected(state, session, defaults); };
        hooks.setNaomiMode = [this](NaomiCabinetNetworkMode mode) {
            NaomiCabinetSettings::setSelectedMode(state, session, mode, defaults);
        };
        hooks.canRedownloadSelectedBramblecastROMs = [this] { return server.canRedownloadSelectedBramblecastROMs(); };
        hooks.redownloadSelectedBramblecastROMs = [this] { server.redownloadSelectedBramblecastROMs(); };
        hooks.localAddresses = [this] { return addresses.value_or(std::vector<std::string>{}); };
        // The same state object is passed twice, once as the library's view state and once as the
        // cabinet link state.
        panel = std::make_unique<LibraryPanelModel>(state, state, store, session, defaults, std::move(hooks));
    }

    // The reference comes from the store's list, so do not hold it across setItems. An unknown
    // name throws, which fails the test at once.
    const ROMItem& item(const std::string& fileName) const {
        for (const auto& i : store.items())
            if (i.fileName == fileName) return i;
        throw std::runtime_error("no fixture item " + fileName);
    }
    // The session selects the game, and the window fills the cabinet state from the stored settings.
    void select(const std::string& fileName) {
        // This has to come first: both loads below take their short name from the session's
        // selection. Both run whatever the game's platform is.
        session.selected = item(fileName);
        Model3CabinetSettings::load(state, Model3CabinetSettings::selectedShortName(session.selected), defaults);
        NaomiCabinetSettings::load(state, NaomiCabinetSettings::selectedShortName(session.selected), defaults);
    }
};

} // namespace vestari::testing
