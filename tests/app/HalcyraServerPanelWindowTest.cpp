#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/ScreenPixels.h"
#include "app/WindowTestSupport.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/Digest.h"
#include "platform/Json.h"
#include "server/BramblecastCredentialStore.h"
#include "server/BramblecastPlayStatsCoordinator.h"
#include "server/TestHTTPServer.h"
#include "views/archive/ArchiveLibraryContent.h"
#include "views/archive/ArchiveToolbar.h"
#include "views/archive/CuratedArchiveView.h"
#include "views/game-screen/LoadingOverlay.h"
#include "views/server-panel/BramblecastCatalogSheet.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

using Response = TestHTTPServer::Response;
using SteadyTime = std::chrono::steady_clock;

// The real window over a loopback game-library server that is configured before the window opens.
class HalcyraServerPanelWindow : public ::testing::Test {
protected:
    void SetUp() override {
        qt_application(true);
        ASSERT_TRUE(has_x_display()) << "needs an X display (tools/run-tests starts one)";
        server.route("/api/client/info", Response::json(R"({"serviceName":"Bramblecast","apiVersion":"1",
            "supportedFormats":["zip","nes"],"capabilities":{}})"));
        isolated.defaults.set("vestari.bramblecast.baseURL", Json(server.baseURL()));
    }

    // Opens the window and waits for the catalogue the server offers.
    void openWithCatalogue(std::size_t games) {
        ASSERT_TRUE(isolated.open());
        view = isolated.view;
        ASSERT_TRUE(spin_until([&] {
            return view->state().bramblecastGames.size() == games && !view->state().isLoadingBramblecastCatalog;
        })) << view->state().bramblecastCatalogError.value_or("");
    }

    // The browser's connection button opens the catalogue sheet; the game's play button starts it.
    void playFromCatalogueSheet(const std::string& gameID) {
        QToolButton* connection = view->archiveView()->toolbar()->connectionButton();
        ASSERT_TRUE(spin_until([&] { return connection->text() == "已连接"; }));
        QTest::mouseClick(connection, Qt::LeftButton);
        ASSERT_TRUE(spin_until([&] { return view->bramblecastBrowserPanel() && view->bramblecastBrowserPanel()->isVisible(); }));
        auto* sheet = view->bramblecastBrowserPanel();
        ASSERT_TRUE(spin_until([&] { return !sheet->shownGameIDs().empty(); }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, window_wait_ms));
        QTest::mouseClick(sheet->list()->viewport(), Qt::LeftButton, {}, sheet->playButtonRect(gameID).center());
    }

    TestHTTPServer server;
    IsolatedWindow isolated;
    EmulatorAppView* view = nullptr;
};

std::string query_value(const TestHTTPServer::Request& request, const std::string& key) {
    for (const auto& [name, value] : request.queryItems())
        if (name == key) return value;
    return {};
}

} // namespace

// A legacy arcade game needs two firmware archives. The server holds the first lookup for a few seconds: the
// window's loop keeps running its timers all that time, with "Checking required …" on screen. The archive that
// lookup found is in the ROMs folder afterwards; the second, which the server lacks, fails the start with its name.
TEST_F(HalcyraServerPanelWindow, AHeldDependencyLookupLeavesTheWindowRunningWithTheCheckOnScreen) {
    const auto hold = std::chrono::seconds(4);
    const Json game{{"id", "9"},          {"title", "Street Fighter EX"}, {"platform", "arcade"},
                    {"format", "zip"},    {"fileName", "sfexj.zip"},      {"size", 4},
                    {"downloadUrl", "/files/sfexj.zip"}};
    auto firmware = [](const std::string& id, const std::string& name, const std::string& content) {
        return Json{{"id", id},       {"title", name},  {"platform", "arcade"},    {"format", "zip"},
                    {"fileName", name}, {"size", content.size()}, {"downloadUrl", "/files/" + name}};
    };
    // Shared with the server's thread, which may outlive the test's body.
    struct Held {
        std::mutex mutex;
        std::optional<SteadyTime::time_point> from, until;
    };
    auto held = std::make_shared<Held>();
    server.route("/api/client/games/facets", Response::json(R"({"platforms":{"arcade":1}})"));
    server.route("/api/client/games", [held, game, firmware, hold](const TestHTTPServer::Request& request) {
        const std::string name = query_value(request, "q");
        Json items = Json::array();
        if (name.empty()) items.push_back(game);
        if (name == "coh1000c") {
            {
                std::lock_guard<std::mutex> lock(held->mutex);
                held->from = SteadyTime::now();
            }
            std::this_thread::sleep_for(hold);
            {
                std::lock_guard<std::mutex> lock(held->mutex);
                held->until = SteadyTime::now();
            }
            items.push_back(firmware("21", "coh1000c.zip", "ZN1"));
        }
        return Response::json(Json{{"items", items}, {"total", items.size()}, {"hasMore", false}}.dump());
    });
    server.route("/api/client/games/9/resolve", Response::json(R"({"error":"not found"})", 404));
    server.route("/files/sfexj.zip", Response::text(200, "SFEX", "application/octet-stream"));
    server.route("/files/coh1000c.zip", Response::text(200, "ZN1", "application/octet-stream"));
    openWithCatalogue(1);

    // A timer on the window's loop, and what the loading overlay showed at each of its ticks.
    std::vector<std::pair<SteadyTime::time_point, bool>> ticks;
    QTimer timer;
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* overlay = view->loadingOverlay();
        const bool checking = overlay && overlay->isVisible() && overlay->detailLabel()->isVisible() &&
                              overlay->detailLabel()->text().startsWith("Checking required coh1000c.zip, qsound_hle.zip");
        ticks.emplace_back(SteadyTime::now(), checking);
    });
    timer.start();
    playFromCatalogueSheet("9");
    ASSERT_TRUE(spin_until([&] {
        std::lock_guard<std::mutex> lock(held->mutex);
        return held->until.has_value();
    }, 60000)) << "the firmware was never looked up";
    EmulationSession& session = isolated.app.session();
    ASSERT_TRUE(spin_until([&] {
        return session.status()->displayText().find("required emulator dependency: qsound_hle.zip") != std::string::npos;
    }, 30000)) << session.status()->displayText();
    timer.stop();
    const fs::path roms = isolated.storage.path() / "ROMs";

    std::size_t during = 0, checking = 0;
    for (const auto& [when, shown] : ticks)
        if (when > *held->from && when < *held->until) {
            ++during;
            checking += shown;
        }
    // A loop that waited on the lookup would tick not once while it is held (about 80 ticks at 50 ms).
    EXPECT_GE(during, 10u) << ticks.size() << " ticks in all";
    EXPECT_GE(checking, 10u) << "the overlay showed the dependency check at " << checking << " of " << during << " ticks";
    EXPECT_EQ(read_file(roms / "coh1000c.zip"), bytes_from_string("ZN1"));
    EXPECT_FALSE(fs::exists(roms / "qsound_hle.zip"));
}

// The platform facets come from the server a moment after the browser is on screen: the filter bar then shows
// "全部" and one button per facet at their height, and keeps them after a platform button is clicked.
TEST_F(HalcyraServerPanelWindow, PlatformFacetsThatArriveWhileTheBrowserIsShownCanBeChosen) {
    // Shared with the server's thread, which may still answer a reload after the test's end.
    auto facetsAnswered = std::make_shared<std::atomic<bool>>(false);
    server.route("/api/client/games/facets", [facetsAnswered](const TestHTTPServer::Request&) {
        if (!*facetsAnswered) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        *facetsAnswered = true;
        return Response::json(R"({"platforms":{"nes":1,"snes":1}})");
    });
    const std::string games = R"({"items":[{"id":"1","title":"Alpha","platform":"nes","format":"nes"},)"
                              R"({"id":"2","title":"Beta","platform":"snes","format":"sfc"}],"total":2,"hasMore":false})";
    server.route("/api/client/games", Response::json(games));
    ASSERT_TRUE(isolated.open());
    view = isolated.view;
    auto* pane = dynamic_cast<ArchiveLibraryContent*>(view->archiveView()->pane(ArchiveSection::library));
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(spin_until([&] { return pane->isVisible(); }));
    EXPECT_FALSE(*facetsAnswered) << "the facets were to come after the browser was shown";

    auto barIsUsable = [&]() -> ::testing::AssertionResult {
        const auto buttons = pane->platformButtons();
        std::vector<std::string> titles;
        for (auto* button : buttons) {
            titles.push_back(button->filter().title);
            const QRect shown = button->visibleRegion().boundingRect();
            if (!button->isVisible() || button->height() <= 0 || shown.height() < button->sizeHint().height())
                return ::testing::AssertionFailure() << titles.back() << " is " << button->height() << " high, "
                                                     << shown.height() << " of it shown";
        }
        if (titles != std::vector<std::string>{"全部", "NES", "SNES"}) {
            std::string shown;
            for (const auto& title : titles) shown += "[" + title + "]";
            return ::testing::AssertionFailure() << "buttons " << shown;
        }
        return ::testing::AssertionSuccess();
    };
    ASSERT_TRUE(spin_until([&] { return bool(barIsUsable()); })) << barIsUsable().message();
    QTest::mouseClick(pane->platformButtons()[2], Qt::LeftButton);
    ASSERT_TRUE(spin_until([&] { return view->archiveBrowser().filteredGames().size() == 1; }));
    QTest::qWait(200);
    EXPECT_TRUE(barIsUsable());
    EXPECT_TRUE(pane->platformButtons()[2]->filter().isCurrent);
    EXPECT_EQ(view->archiveBrowser().filteredGames().at(0).title(), "Beta");
    // What the X server shows: each button's title reads on the bar.
    for (auto* button : pane->platformButtons())
        EXPECT_GE(textContrast(on_screen(button, "halcyra-platform-bar.png")), 3.0) << button->filter().title;
    EXPECT_TRUE(spin_until([&] { return !view->state().isLoadingBramblecastCatalog; }));
}

// Typing a token into the catalogue sheet saves it once, whole, when the typing has settled, on a worker.
TEST_F(HalcyraServerPanelWindow, ATypedTokenIsSavedOnceWholeOffTheWindowsThread) {
    // No Secret Service: the save keeps the token for this run instead of waiting on a keyring's unlock prompt
    // (which would hold the worker, and this process, until someone answered it).
    ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vestari-no-session-bus");
    WithoutSecretService noKeyring;
    server.route("/api/client/games/facets", Response::json(R"({"platforms":{"nes":1}})"));
    server.route("/api/client/games", Response::json(
        R"({"items":[{"id":"1","title":"Alpha","platform":"nes","format":"nes"}],"total":1,"hasMore":false})"));
    openWithCatalogue(1);
    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> saves; // token, on the window's thread
    BramblecastCredentialStore::observeSavesForTesting([&](std::string_view token) {
        std::lock_guard<std::mutex> lock(mutex);
        saves.emplace_back(std::string(token), QThread::currentThread() == qApp->thread());
    });
    QToolButton* connection = view->archiveView()->toolbar()->connectionButton();
    ASSERT_TRUE(spin_until([&] { return connection->text() == "已连接"; }));
    QTest::mouseClick(connection, Qt::LeftButton);
    ASSERT_TRUE(spin_until([&] { return view->bramblecastBrowserPanel() && view->bramblecastBrowserPanel()->isVisible(); }));
    QLineEdit* field = view->bramblecastBrowserPanel()->tokenField();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->bramblecastBrowserPanel(), window_wait_ms));
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(field, "s3cr3t-42", Qt::NoModifier, 30);
    ASSERT_TRUE(spin_until([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !saves.empty();
    })) << "the token was never saved";
    QTest::qWait(2000); // nothing more follows
    BramblecastCredentialStore::observeSavesForTesting(nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].first, "s3cr3t-42");
    EXPECT_FALSE(saves[0].second) << "saved on the window's thread";
}

// A play report left from the last run reaches the server once when the window starts, although the start asks
// for it as the address, the token and the window's showing each arrive.
TEST_F(HalcyraServerPanelWindow, APendingPlayReportIsSentOnceAtStart) {
    server.route("/api/client/info", Response::json(R"({"serviceName":"Bramblecast","apiVersion":"1",
        "supportedFormats":["nes"],"capabilities":{"gamePlayStats":true}})"));
    server.route("/api/client/games/facets", Response::json(R"({"platforms":{"nes":1}})"));
    server.route("/api/client/games", Response::json(
        R"({"items":[{"id":"7","title":"Counter","platform":"nes","format":"nes"}],"total":1,"hasMore":false})"));
    server.route("/api/client/games/7/play-stats", Response::text(200, "{}", "application/json"));
    BramblecastPlayStatsCoordinator::PendingSession pending;
    pending.serverURL = server.baseURL();
    pending.gameID = 7;
    pending.report.sessionId = "A3C1E1B0-0000-4000-8000-000000000001";
    pending.report.startedAt = Date{1000};
    pending.report.elapsedSeconds = 42;
    pending.report.endedAt = Date{1042};
    isolated.defaults.set(BramblecastPlayStatsCoordinator::pendingSessionsKey,
                          Json(BramblecastPlayStatsCoordinator::encodePendingSessions({pending})));
    openWithCatalogue(1);
    auto puts = [&] {
        std::vector<TestHTTPServer::Request> out;
        for (const auto& request : server.requestsFor("/api/client/games/7/play-stats"))
            if (request.method == "PUT") out.push_back(request);
        return out;
    };
    ASSERT_TRUE(spin_until([&] { return !puts().empty(); })) << "the report was never sent";
    ASSERT_TRUE(spin_until([&] { return !isolated.defaults.string(BramblecastPlayStatsCoordinator::pendingSessionsKey); }));
    QTest::qWait(3000); // the start's other requests for a retry have come and gone
    ASSERT_EQ(puts().size(), 1u);
    const Json body = json_parse(string_from_bytes(puts()[0].body));
    EXPECT_EQ(body.at("sessionId"), pending.report.sessionId);
    EXPECT_EQ(body.at("elapsedSeconds"), 42);
}

// After an import the window asks for the game's cover with the validators of the cover it holds: the server's
// "not modified" keeps that cover. The first import fetches it; the re-download of the local copy asks again,
// conditionally.
TEST_F(HalcyraServerPanelWindow, ACoverAskedForAgainAfterAnImportIsKeptOnNotModified) {
    const fs::path romPath = fs::path(VESTARI_FIXTURES_DIR) / "nes" / "counter.nes";
    ASSERT_TRUE(fs::exists(romPath)) << "the cc65 cartridge " << romPath << " was not built";
    ASSERT_TRUE(fs::exists(nestopiaCorePath)) << "the Nestopia core is missing (tools/install-deps installs libretro-nestopia)";
    const Bytes rom = read_file(romPath);
    const std::string game = R"({"id":"7","title":"Counter","platform":"nes","format":"nes","size":)" +
                             std::to_string(rom.size()) + R"(,"sha1":")" + sha1_hex(rom) +
                             R"(","coverUrl":"/covers/7.png","manifestUrl":"/api/client/games/7/manifest"})";
    const std::string manifest = R"({"game":)" + game + R"(,"entryFile":"counter.nes","files":[{"name":"counter.nes",)"
                                 R"("url":"/files/counter.nes","role":"entry","size":)" + std::to_string(rom.size()) +
                                 R"(,"checksum":"sha1:)" + sha1_hex(rom) + R"("}]})";
    server.route("/api/client/games/facets", Response::json(R"({"platforms":{"nes":1}})"));
    server.route("/api/client/games", Response::json(R"({"items":[)" + game + R"(],"total":1,"hasMore":false})"));
    server.route("/api/client/games/7/manifest", Response::json(manifest));
    server.route("/api/client/games/7/details", Response::json(R"({"game":)" + game + "}"));
    server.route("/api/client/games/7/resolve", Response::json(R"({"launchProfileId":"p-7","profileRevision":1,)"
                                                               R"("runtime":{"id":"libretro"},"manifest":)" + manifest + "}"));
    Response file;
    file.headers = {{"Content-Type", "application/octet-stream"}};
    file.body = rom;
    server.route("/files/counter.nes", file);
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    Response cover;
    cover.headers = {{"Content-Type", "image/png"}, {"ETag", "\"cover-1\""}};
    cover.body = Bytes(png.begin(), png.end());
    server.route("/covers/7.png", [cover](const TestHTTPServer::Request& request) {
        if (request.header("If-None-Match") == std::optional<std::string>("\"cover-1\"")) {
            Response unchanged;
            unchanged.status = 304;
            unchanged.headers = {{"ETag", "\"cover-1\""}};
            return unchanged;
        }
        return cover;
    });
    openWithCatalogue(1);
    EmulationSession& session = isolated.app.session();
    playFromCatalogueSheet("7");
    ASSERT_TRUE(spin_until([&] { return session.status()->isRunning(); })) << session.status()->displayText();
    ASSERT_EQ(isolated.app.library().items().size(), 1u);
    const ROMItem first = isolated.app.library().items()[0];
    ASSERT_TRUE(first.cachedCoverFileName);
    EXPECT_EQ(first.cachedCoverETag, "\"cover-1\"");
    const fs::path coverFile = isolated.storage.path() / *first.cachedCoverFileName;
    ASSERT_EQ(read_file(coverFile), cover.body);
    // The browser's own cover views load the picture too; what matters is what comes after the re-download.
    const std::size_t before = server.requestsFor("/covers/7.png").size();

    leave_full_screen_player(*view);
    ASSERT_TRUE(spin_until([&] { return !view->state().isFullScreenPlayerPresented; }));
    view->returnToROMSelection();
    ASSERT_TRUE(spin_until([&] { return !session.selectedROM()->has_value(); }));
    view->archiveBrowser().openLocalLibrary();
    ASSERT_TRUE(view->libraryPanelSheet());
    view->state().isManagingLibrary = true;
    view->state().selectedLibraryItemIDs = {first.id};
    view->libraryPanelSheet()->refresh();
    QPushButton* redownload = view->libraryPanelSheet()->redownloadButton();
    ASSERT_TRUE(spin_until([&] { return redownload->isVisible() && redownload->isEnabled(); }));
    QTest::mouseClick(redownload, Qt::LeftButton);
    ASSERT_TRUE(spin_until([&] {
        return session.status()->kind() == EmulatorStatus::Kind::message &&
               session.status()->text() == "Local copy re-downloaded.";
    })) << session.status()->displayText();

    const auto asked = server.requestsFor("/covers/7.png");
    std::size_t conditional = 0;
    for (std::size_t i = before; i < asked.size(); ++i)
        conditional += asked[i].header("If-None-Match") == std::optional<std::string>("\"cover-1\"");
    EXPECT_EQ(conditional, 1u) << asked.size() - before << " cover requests after the re-download";
    ASSERT_EQ(isolated.app.library().items().size(), 1u);
    const ROMItem again = isolated.app.library().items()[0];
    ASSERT_TRUE(again.cachedCoverFileName);
    EXPECT_EQ(again.cachedCoverETag, "\"cover-1\"");
    EXPECT_EQ(read_file(isolated.storage.path() / *again.cachedCoverFileName), cover.body);
}
