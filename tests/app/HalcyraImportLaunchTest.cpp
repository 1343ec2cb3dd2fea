
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QImage>
#include <QScreen>
#include <QTest>

#include <filesystem>
#include <map>

#include "app/EmulatorAppView.h"
#include "app/WindowTestSupport.h"
#include "app/QtTestApplication.h"
#include "app/VestariApp.h"
#include "app/VestariMainWindow.h"
#include "views/archive/LaunchCheckSheet.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/UserDefaults.h"
#include "server/BramblecastCredentialStore.h"
#include "session/EmulationSession.h"
#include "support/TestSupport.h"
#include "support/ZipPlatformCases.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

bool showsGamePicture(EmulationSession& session) {
    return session.status()->isRunning() && EmulationSession::isVisibleFrame(session.videoOutput().frame());
}

// What the session shows for a game of the platform that did not start: the runtime it went to, named.
std::string runtimeNamedOnFailure(ConsoleKind console) {
    switch (console) {
    case ConsoleKind::cps:
    case ConsoleKind::neoGeo: return "FBNeo runtime is unavailable";
    case ConsoleKind::mame: return "MAME 0.287 is not part of this build";
    case ConsoleKind::md: return "Genesis Plus GX runtime is unavailable";
    default: return "?";
    }
}

} // namespace

// ZIPs opened as the command line and the import picker open them: each is the game inside it or the arcade set
// its name routes to, is listed so, goes to that platform's runtime (the NES game plays on Nestopia), and is still
// that platform when the library is read again.
TEST(HalcyraImportLaunch, AZipIsTheGameInsideItOrTheArcadeSetItsNameRoutesTo) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    const fs::path rom = fs::path(VESTARI_FIXTURES_DIR) / "nes" / "tone.nes";
    ASSERT_TRUE(fs::exists(rom)) << "the cc65 cartridge " << rom << " was not built";
    ASSERT_TRUE(fs::exists(nestopiaCorePath)) << "the Nestopia core is missing (tools/install-deps installs libretro-nestopia)";
    const Bytes cartridge = read_file(rom);
    TempDir picked;
    IsolatedWindow isolated;
    ASSERT_TRUE(isolated.open());
    VestariApp& app = isolated.app;
    EmulatorAppView& view = *isolated.view;
    EmulationSession& session = app.session();

    const auto& cases = zip_platform_cases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ZipPlatformCase& c = cases[i];
        SCOPED_TRACE(c.archive + " holding " + c.entries.front());
        std::vector<std::pair<std::string, std::string>> entries;
        for (const auto& name : c.entries)
            entries.emplace_back(name, c.console == ConsoleKind::nes ? std::string(cartridge.begin(), cartridge.end())
                                                                     : std::string("x\0", 2));
        const fs::path zip = picked / std::to_string(i) / c.archive;
        write_file(zip, stored_zip(entries));
        const std::size_t before = app.library().items().size();
        view.handleImport({zip});
        // An archive whose game is in the library already gives that game again.
        ASSERT_TRUE(spin_until([&] {
            const auto kind = session.status()->kind();
            return session.selectedROM()->has_value() && !session.isLoading() &&
                   (kind == EmulatorStatus::Kind::running || kind == EmulatorStatus::Kind::failed);
        })) << session.status()->displayText();
        const ROMItem imported = session.selectedROM()->value();
        const bool isNew = app.library().items().size() == before + 1;
        ASSERT_TRUE(std::any_of(app.library().items().begin(), app.library().items().end(),
                                [&](const ROMItem& item) { return item.id == imported.id; }));
        EXPECT_EQ(imported.console, c.console);
        if (c.entry.empty()) {
            EXPECT_EQ(imported.fileName, c.archive);
        } else {
            EXPECT_EQ(imported.title, fs::path(c.entry).stem().string());
            if (isNew) {
                EXPECT_EQ(fs::path(imported.fileName).extension(), fs::path(c.entry).extension());
            }
        }
        if (c.console == ConsoleKind::nes) {
            ASSERT_TRUE(spin_until([&] { return showsGamePicture(session); })) << session.status()->displayText();
            EXPECT_EQ(session.selectedROM()->value().id, imported.id);
        } else {
            EXPECT_EQ(session.status()->kind(), EmulatorStatus::Kind::failed);
            EXPECT_NE(session.status()->displayText().find(runtimeNamedOnFailure(c.console)), std::string::npos)
                << session.status()->displayText();
        }
        session.unloadCurrentROM();
    }
    const std::vector<ROMItem> listed = app.library().items();

    // Read again from the index, every game keeps the platform its import gave it.
    ROMLibraryStore reread(FileOperations::real());
    ASSERT_EQ(reread.items().size(), listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i)
        EXPECT_EQ(reread.items()[i].console, listed[i].console) << listed[i].fileName;
}

TEST(HalcyraImportLaunch, TheImportActionListsTheNESGameAndLaunchingItShowsItsPicture) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    const fs::path rom = fs::path(VESTARI_FIXTURES_DIR) / "nes" / "tone.nes";
    ASSERT_TRUE(fs::exists(rom)) << "the cc65 cartridge " << rom << " was not built";
    ASSERT_TRUE(fs::exists("/usr/lib/x86_64-linux-gnu/libretro/nestopia_libretro.so"))
        << "the Nestopia core is missing (tools/install-deps installs libretro-nestopia)";

    ScopedHome home;
    TempDir storage;
    ScopedEnv root("VESTARI_APP_SUPPORT_DIRECTORY", storage.path().string());
    ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
    ScopedEnv autorun("VESTARI_AUTORUN_ROM_PATH", std::nullopt);
    BramblecastCredentialStore::resetForTesting();
    UserDefaults defaults(home.path() / "defaults.json");

    VestariApp app;
    VestariMainWindow* window = app.openMainWindow(defaults);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, window_wait_ms));
    EmulatorAppView& view = *window->appView();
    EmulationSession& session = app.session();
    ASSERT_TRUE(spin_until([&] { return view.archiveView()->isVisible(); }))
        << int(view.layers().content) << " hidden=" << view.archiveView()->isHidden()
        << " viewVisible=" << view.isVisible() << " " << session.status()->displayText();

    // Import through the browser's import action and its file picker.
    ASSERT_TRUE(import_through_the_picker(view, rom));

    ASSERT_TRUE(spin_until([&] { return showsGamePicture(session); })) << session.status()->displayText();
    ASSERT_EQ(app.library().items().size(), 1u);
    const ROMItem imported = app.library().items()[0];
    EXPECT_EQ(imported.console, ConsoleKind::nes);
    EXPECT_TRUE(fs::exists(storage.path() / "ROMs" / imported.fileName));
    EXPECT_FALSE(view.archiveView()->isVisible());
    expect_screen_shows_frame(view, session, "nes-imported");

    // Back in the browser the game is listed as an NES game; its launch check's launch starts it through the gate.
    QTest::mouseClick(view.findChild<QPushButton*>("ReturnToLibraryButton"), Qt::LeftButton);
    ASSERT_TRUE(spin_until([&] { return !session.selectedROM()->has_value() && view.archiveView()->isVisible(); }));
    CuratedArchiveModel& browser = view.archiveBrowser();
    ASSERT_TRUE(spin_until([&] { return browser.isShown() && browser.selectedGame().has_value(); }));
    const auto listed = browser.filteredGames();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id(), "local:" + imported.id.text());
    EXPECT_EQ(listed[0].platformTitle(), "NES");
    EXPECT_EQ(browser.selectedGame()->id(), listed[0].id()) << "the first entry is selected as the browser shows";
    browser.requestLaunch(listed[0]);
    ASSERT_TRUE(spin_until([&] { return view.archiveView()->launchCheckSheet() && view.archiveView()->launchCheckSheet()->isVisible(); }));
    browser.launchCheckLaunch();
    ASSERT_TRUE(spin_until([&] { return showsGamePicture(session); })) << session.status()->displayText();
    EXPECT_EQ(session.selectedROM()->value().id, imported.id);
    EXPECT_EQ(app.library().items().size(), 1u); // launched, not imported again
    expect_screen_shows_frame(view, session, "nes-launched");
    app.closeMainWindow();
}

// An arcade start the build refuses (MAME is not part of it) takes back the short-name alias it made: a Model 2
// set picked as HOTD.ZIP, and a MAME set stored under a server's storage stem, leave "ROMs" as it was.
TEST(HalcyraImportLaunch, ARefusedArcadeStartLeavesTheROMsFolderAsItWas) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    TempDir picked;
    IsolatedWindow isolated;
    ASSERT_TRUE(isolated.open());
    VestariApp& app = isolated.app;
    EmulationSession& session = app.session();
    const fs::path roms = isolated.storage / "ROMs";
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(roms)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto refused = [&] {
        return spin_until([&] {
            return !session.isLoading() && session.status()->kind() == EmulatorStatus::Kind::failed;
        });
    };

    const fs::path hotd = picked / "HOTD.ZIP";
    write_file(hotd, stored_zip({{"epr-21178.ic22", "x"}, {"mpr-21167.ic1", "x"}}));
    isolated.view->handleImport({hotd});
    ASSERT_TRUE(refused()) << session.status()->displayText();
    ASSERT_EQ(app.library().items().size(), 1u);
    EXPECT_EQ(app.library().items()[0].console, ConsoleKind::model2);
    EXPECT_EQ(listing(), std::vector<std::string>{"HOTD.ZIP"}) << session.status()->displayText();
    session.unloadCurrentROM();

    const std::string stem = "bramblecast-10-0-0-5-81-3.zip";
    write_file(roms / stem, stored_zip({{"4.u46", "x"}, {"u3.bin", "x"}}));
    ROMItem set = ROMItem::make("gunbird", ConsoleKind::mame, stem, 1);
    app.library().setItems({set, app.library().items()[0]});
    const auto before = listing();
    isolated.view->loadLibraryItem(set, false);
    ASSERT_TRUE(refused()) << session.status()->displayText();
    // The start went to the set under its short name, and that name is gone again.
    EXPECT_NE(session.status()->displayText().find("gunbird.zip"), std::string::npos) << session.status()->displayText();
    EXPECT_EQ(listing(), before);
}
