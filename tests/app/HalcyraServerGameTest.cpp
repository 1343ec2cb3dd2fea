#include <gtest/gtest.h>

#include <QMenuBar>
#include <QTest>
#include <QLabel>
#include <QToolButton>

#include <csignal>

#include "app/WindowTestSupport.h"
#include "views/archive/ArchiveToolbar.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/Digest.h"
#include "server/TestHTTPServer.h"
#include "app/ScreenReaderProcess.h"
#include "app/TestCartridges.h"
#include "platform/UUID.h"
#include "platform/UserDefaults.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

using Response = TestHTTPServer::Response;

} // namespace

TEST(HalcyraServerGame, TheWindowLoadsTheCatalogueAndPlaysTheServersNESGame) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    const fs::path romPath = fs::path(VESTARI_FIXTURES_DIR) / "nes" / "counter.nes";
    ASSERT_TRUE(fs::exists(romPath)) << "the cc65 cartridge " << romPath << " was not built";
    ASSERT_TRUE(fs::exists(nestopiaCorePath)) << "the Nestopia core is missing (tools/install-deps installs libretro-nestopia)";
    const Bytes rom = read_file(romPath);
    TestHTTPServer server;
    serveCounterCartridge(server, rom);

    IsolatedWindow isolated;
    isolated.defaults.set("vestari.bramblecast.baseURL", Json(server.baseURL() + "/"));
    ASSERT_TRUE(isolated.open());
    EmulatorAppView& view = *isolated.view;
    EmulationSession& session = isolated.app.session();

    // A configured server's catalogue arrives when the window shows; its address is kept normalised.
    ASSERT_TRUE(spin_until([&] { return view.state().bramblecastGames.size() == 1 && !view.state().isLoadingBramblecastCatalog; }))
        << view.state().bramblecastCatalogError.value_or("");
    EXPECT_EQ(isolated.defaults.string("vestari.bramblecast.baseURL"), server.baseURL());
    ASSERT_TRUE(view.state().bramblecastFacets);
    EXPECT_EQ(view.state().bramblecastFacets->platforms.at(0).displayTitle(), "NES");
    bool menuOpensSheet = false;
    for (QAction* menu : isolated.window->menuBar()->actions())
        if (menu->menu())
            for (QAction* action : menu->menu()->actions()) menuOpensSheet |= action == view.openServerCatalogueAction();
    EXPECT_TRUE(menuOpensSheet);

    // The browser's connection button opens the catalogue sheet; the game's play button starts it.
    ASSERT_TRUE(view.archiveView()->isVisible());
    QToolButton* connection = view.archiveView()->toolbar()->connectionButton();
    ASSERT_TRUE(spin_until([&] { return connection->text() == "已连接"; }));
    QTest::mouseClick(connection, Qt::LeftButton);
    ASSERT_TRUE(spin_until([&] { return view.bramblecastBrowserPanel() && view.bramblecastBrowserPanel()->isVisible(); }));
    auto* sheet = view.bramblecastBrowserPanel();
    ASSERT_TRUE(spin_until([&] { return sheet->shownGameIDs() == std::vector<std::string>{"7"}; }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, window_wait_ms));
    QTest::mouseClick(sheet->list()->viewport(), Qt::LeftButton, {}, sheet->playButtonRect("7").center());
    EXPECT_TRUE(spin_until([&] { return !view.bramblecastBrowserPanel(); })) << "starting a game closes the sheet";
    ASSERT_TRUE(spin_until([&] {
        return session.status()->isRunning() && EmulationSession::isVisibleFrame(session.videoOutput().frame());
    })) << session.status()->displayText();
    EXPECT_FALSE(view.state().isSyncingBramblecast);
    ASSERT_EQ(isolated.app.library().items().size(), 1u);
    const ROMItem item = isolated.app.library().items()[0];
    EXPECT_EQ(item.sourceKind, ROMSourceKind::bramblecast);
    EXPECT_EQ(item.sourceServerURL, server.baseURL());
    EXPECT_EQ(item.sourceGameID, 7);
    ASSERT_TRUE(session.selectedROM()->has_value());
    EXPECT_EQ(session.selectedROM()->value().id, item.id);
    steady_picture(session);
    expect_screen_shows_frame(view, session, "nes-server-game");

    // The game started in the full-screen player; its Exit brings back the workspace and the runtime controls,
    // which carry the save-sync row of the server game.
    leave_full_screen_player(view);
    ASSERT_TRUE(spin_until([&] { return !view.state().isFullScreenPlayerPresented; }));
    auto* saves = view.saveSyncControls();
    ASSERT_TRUE(saves);
    EXPECT_EQ(saves->parentWidget(), view.runtimeControls()->saveSyncSlot());
    EXPECT_TRUE(saves->isVisible());
    EXPECT_TRUE(saves->uploadButton()->isEnabled());
    EXPECT_TRUE(saves->downloadButton()->isEnabled());

    // Back in the library, management mode offers the server copy's re-download.
    view.returnToROMSelection();
    ASSERT_TRUE(spin_until([&] { return !session.selectedROM()->has_value(); }));
    // Management mode in the library panel (the browser's "管理本地游戏库").
    view.archiveBrowser().openLocalLibrary();
    ASSERT_TRUE(view.libraryPanelSheet());
    ASSERT_TRUE(view.bramblecastButton()) << "the panel carries the server button";
    view.state().isManagingLibrary = true;
    view.state().selectedLibraryItemIDs = {item.id};
    view.libraryPanelSheet()->refresh();
    QPushButton* redownload = view.libraryPanelSheet()->redownloadButton();
    ASSERT_TRUE(redownload->isVisible());
    ASSERT_TRUE(redownload->isEnabled());
    redownload->click();
    ASSERT_TRUE(spin_until([&] {
        return session.status()->kind() == EmulatorStatus::Kind::message &&
               session.status()->text() == "Local copy re-downloaded.";
    })) << session.status()->displayText();
    EXPECT_FALSE(view.state().isManagingLibrary);
    EXPECT_TRUE(view.state().selectedLibraryItemIDs.empty());
    ASSERT_EQ(isolated.app.library().items().size(), 1u);
    EXPECT_FALSE(isolated.app.library().items()[0].bramblecastLaunchCacheIdentity);
}

// A server that answers the game's file without end (claiming 4 GiB, or streaming with no length): the download
// stops within the manifest's size, and the window shows the size mismatch.
TEST(HalcyraServerGame, AnEndlessAnswerStopsAtTheManifestsSizeAndIsShown) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    const fs::path romPath = fs::path(VESTARI_FIXTURES_DIR) / "nes" / "counter.nes";
    ASSERT_TRUE(fs::exists(romPath)) << "the cc65 cartridge " << romPath << " was not built";
    const Bytes rom = read_file(romPath);
    constexpr std::uint64_t endless = 512ull << 20; // what a server without end would go on sending
    struct Case {
        const char* name;
        std::optional<std::uint64_t> claimed;
    };
    for (const Case c : {Case{"claims 4 GiB", 4ull << 30}, Case{"streams", std::nullopt}}) {
        TestHTTPServer server;
        serveCounterCartridge(server, rom);
        Response file = c.claimed ? Response::generated(endless, *c.claimed) : Response::generated(endless);
        file.smallSendBuffer = true; // what was sent is then close to what Halcyra took
        server.route("/files/counter.nes", file);

        IsolatedWindow isolated;
        isolated.defaults.set("vestari.bramblecast.baseURL", Json(server.baseURL() + "/"));
        ASSERT_TRUE(isolated.open());
        EmulatorAppView& view = *isolated.view;
        ASSERT_TRUE(spin_until([&] { return view.state().bramblecastGames.size() == 1; })) << c.name;
        QToolButton* connection = view.archiveView()->toolbar()->connectionButton();
        ASSERT_TRUE(spin_until([&] { return connection->text() == "已连接"; })) << c.name;
        QTest::mouseClick(connection, Qt::LeftButton);
        ASSERT_TRUE(spin_until([&] { return view.bramblecastBrowserPanel() && view.bramblecastBrowserPanel()->isVisible(); }));
        auto* sheet = view.bramblecastBrowserPanel();
        ASSERT_TRUE(spin_until([&] { return sheet->shownGameIDs() == std::vector<std::string>{"7"}; }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, window_wait_ms));
        QTest::mouseClick(sheet->list()->viewport(), Qt::LeftButton, {}, sheet->playButtonRect("7").center());

        auto shownFailure = [&] {
            std::string texts;
            if (view.failureOverlay() && view.failureOverlay()->isVisible())
                for (QLabel* label : view.failureOverlay()->findChildren<QLabel*>()) texts += label->text().toStdString() + "\n";
            return texts;
        };
        ASSERT_TRUE(spin_until([&] { return shownFailure().find("Downloaded ROM size mismatch. Expected " +
                                                               std::to_string(rom.size())) != std::string::npos; }, 120000))
            << c.name << ": " << isolated.app.session().status()->displayText();
        EXPECT_LE(server.generatedBytesSent(), rom.size() + (1u << 20)) << c.name;
        EXPECT_TRUE(isolated.app.library().items().empty()) << c.name;
    }
}

// A quit (a logout's SIGTERM) while a server game downloads, from a server that trickles its file or one that has
// stopped sending: Halcyra ends at once with status 0, and no download folder is left behind; one that a killed
// run left is swept at the start.
TEST(HalcyraServerGame, AQuitDuringADownloadEndsAtOnceAndLeavesNoDownloadFolder) {
    qt_application(true);
    ASSERT_TRUE(canStartScreenReadHalcyra());
    const fs::path romPath = fs::path(VESTARI_FIXTURES_DIR) / "nes" / "counter.nes";
    ASSERT_TRUE(fs::exists(romPath)) << "the cc65 cartridge " << romPath << " was not built";
    const Bytes rom = read_file(romPath);
    struct Case {
        const char* name;
        bool stalls;
    };
    for (const Case c : {Case{"trickling", false}, Case{"stalled", true}}) {
        TestHTTPServer server;
        serveCounterCartridge(server, rom);
        Response file;
        file.headers = {{"Content-Type", "application/octet-stream"}};
        file.chunks = std::vector<Bytes>();
        for (std::size_t at = 0; at < rom.size(); at += 64)
            file.chunks->emplace_back(rom.begin() + static_cast<std::ptrdiff_t>(at),
                                      rom.begin() + static_cast<std::ptrdiff_t>(std::min(at + 64, rom.size())));
        if (c.stalls) {
            file.chunks->resize(8); // then nothing more, the connection open
            file.stallAfterBody = true;
        } else {
            file.chunkInterval = 0.5; // 64 bytes every half second
        }
        server.route("/files/counter.nes", file);

        TempDir dir;
        UserDefaults(dir.path() / "config" / "Vestari" / "defaults.json").set("vestari.bramblecast.baseURL", Json(server.baseURL()));
        // What a killed run leaves: a folder no process holds, with its partial file.
        const fs::path abandoned = dir.path() / "tmp" / ("Vestari-Bramblecast-" + UUID::random().text());
        write_file(abandoned / ".download.partial.AbCdEf.download", std::string(100, 'x'));
        auto child = startScreenReadHalcyra(dir.path());
        ASSERT_NE(child, nullptr);
        const fs::path log = dir.path() / "atspi.log";

        // As a user does: the browser shows the server's game; its launch button opens the launch check, whose
        // own launch button starts the download.
        ASSERT_EQ(runAtspiClient({"press", "准备并启动", "60"}, log), 0) << c.name << read_text(log) << read_text(dir.path() / "halcyra.log");
        ASSERT_EQ(runAtspiClient({"press", "准备并启动", "30", "2"}, log), 0) << c.name << read_text(log);
        ASSERT_TRUE(spin_until([&] { return !server.requestsFor("/files/counter.nes").empty(); }, 60000))
            << c.name << ": the download never started\n" << read_text(log) << read_text(dir.path() / "halcyra.log");
        EXPECT_FALSE(fs::exists(abandoned)) << c.name << ": the folder a killed run left was not swept";
        // A few reports into the transfer.
        QTest::qWait(1500);
        ASSERT_FALSE(downloadFolders(dir.path() / "tmp").empty()) << c.name << ": no transfer under way";
        ASSERT_TRUE(child->isRunning()) << c.name << read_text(dir.path() / "halcyra.log");

        const auto asked = std::chrono::steady_clock::now();
        ::kill(child->pid(), SIGTERM);
        // Far below the transfer's 300 s idle limit (and the trickle's 8 minutes); a quit without the cancel waits
        // for one of them.
        const bool ended = waitForExit(*child, std::chrono::seconds(30));
        const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        std::printf("%s: SIGTERM to exit %.2f s\n", c.name, took);
        ASSERT_TRUE(ended) << c.name << ": Halcyra still runs " << took << " s after SIGTERM";
        EXPECT_EQ(child->terminatingSignal(), std::nullopt) << c.name << read_text(dir.path() / "halcyra.log");
        EXPECT_EQ(child->exitStatus(), std::optional<int>(0)) << c.name << read_text(dir.path() / "halcyra.log");
        EXPECT_TRUE(downloadFolders(dir.path() / "tmp").empty()) << c.name << ": a download folder was left";
    }
}
