/*
 * Runs the main window's cover refresh against HTTP servers inside the test process. The fixture
 * supplies a private home, storage folder and settings; servedItem writes a game with a red cached
 * cover, makeView saves the server address and token, and showing the view starts the pass. That
 * pass probes a server's service info first and then asks for covers with the stored tag. Items
 * and settings therefore have to be in place before the window is shown. The tests compare the
 * requests received with the files, the store and the pixels drawn.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/EmulatorAppView.h"
#include "app/QtMainLoop.h"
#include "app/ImageTestSupport.h"
#include "app/QtTestApplication.h"
#include "app/WindowTestSupport.h"
#include "app/StoreSessionLibrary.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPool.h"
#include "server/BramblecastCredentialStore.h"
#include "server/TestHTTPServer.h"
#include "session/EmulationSession.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

// A port nothing listens on: bound once by us, then closed.
int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero initialisation leaves the port at 0, so bind lets the kernel pick a free one, and
    // getsockname is needed afterwards to learn which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The socket address holds the port in network byte order, so it is converted before it can go
    // into a URL.
    return ntohs(address.sin_port);
}

// A cover route that answers 304 to the tag it serves and the picture otherwise.
TestHTTPServer::Handler coverRoute(Bytes picture, std::string type, std::string etag) {
    // The lambda captures by value because the server calls it long after coverRoute's parameters
    // are gone.
    return [picture, type, etag](const TestHTTPServer::Request& request) {
        TestHTTPServer::Response answer;
        // The quotes are part of the tag. A game stored with "v1" gets 304 from a route serving
        // "v1", and the full picture from one serving "v2".
        if (request.header("If-None-Match") == etag) {
            answer.status = 304;
            return answer;
        }
        answer.headers = {{"Content-Type", type}, {"ETag", etag}};
        answer.body = picture;
        return answer;
    };
}

// Members are built in declaration order, so the home folder and the environment overrides exist
// before the store, which is given no path, is constructed. Moving the store above them would let
// it start from the real environment.
class CoverRefreshWindowTest : public ::testing::Test {
protected:
    // Credentials live outside the fixture object, so they are reset on both sides of a test to
    // keep a token from passing to the next one.
    void SetUp() override { BramblecastCredentialStore::resetForTesting(); }
    void TearDown() override { BramblecastCredentialStore::resetForTesting(); }

    // A server game whose files are present, holding a red PNG as its cached cover under the tag "v1".
    ROMItem servedItem(const std::string& serverURL, std::int64_t gameID) {
        const std::string name = "served-" + std::to_string(gameID) + ".nes";
        write_file(store.storageRoot() / "ROMs" / name, std::string("rom"));
        ROMItem item = ROMItem::make("Served " + std::to_string(gameID), ConsoleKind::nes, name, 3);
        item.sourceKind = ROMSourceKind::bramblecast;
        item.sourceServerURL = serverURL;
        item.sourceGameID = gameID;
        // Only a path is stored here; it is joined to sourceServerURL, so game 1 is requested as
        // /covers/1.
        item.remoteCoverURL = "/covers/" + std::to_string(gameID);
        item.cachedCoverFileName = "Covers/" + item.id.text() + ".png";
        item.cachedCoverETag = "\"v1\"";
        // The file name is relative to the storage root. The PNG must really be there, because the
        // tests look at both the drawn cover and the bytes on disk.
        write_file(store.storageRoot() / *item.cachedCoverFileName, red);
        return item;
    }
    std::unique_ptr<EmulatorAppView> makeView(const std::string& configuredServer) {
        // The address and the token are both saved before the view is built, so the view finds
        // them from the start.
        defaults.set("vestari.bramblecast.baseURL", configuredServer);
        BramblecastCredentialStore::saveBearerToken("tok", defaults);
        auto view = std::make_unique<EmulatorAppView>(store, sessionLibrary, session, defaults);
        view->resize(1000, 700);
        return view;
    }
    // The centre colour of the row's cover as drawn, in the library panel that the browser's "管理本地游戏库" opens.
    static QColor shownCover(EmulatorAppView& view, const UUID& id) {
        // Only the first call opens the panel; later calls reuse it, so this can be polled from
        // spin_until. A missing panel, row or picture gives an invalid colour, which counts as
        // neither red nor blue.
        if (!view.libraryPanelSheet()) view.archiveBrowser().openLocalLibrary();
        LibraryPanelView* panel = view.libraryPanelSheet();
        if (!panel) return {};
        ROMRowView* row = panel->rowFor(id);
        if (!row) return {};
        auto* thumbnail = row->findChild<GameCoverThumbnailView*>();
        if (!thumbnail || thumbnail->showsPlaceholder()) return {};
        // Grabbing the widget paints it, so the test sees what a user would see and not just which
        // file is recorded.
        const QImage drawn = thumbnail->grab().toImage();
        return drawn.pixelColor(drawn.width() / 2, drawn.height() / 2);
    }
    // Looks the game up again after a refresh, since the ROMItem values held by a test are copies
    // that keep the old cover name. Gives null when the id is not in the store.
    const ROMItem* itemWith(const UUID& id) const {
        for (const ROMItem& item : store.items())
            if (item.id == id) return &item;
        return nullptr;
    }
    // Thresholds are used in place of exact colours because JPEG encoding need not return the same
    // values that went in.
    static bool isRed(QColor c) { return c.isValid() && c.red() > 200 && c.blue() < 60; }
    static bool isBlue(QColor c) { return c.isValid() && c.blue() > 200 && c.red() < 60; }

    QApplication& app = qt_application();
    ScopedHome home;
    // No Secret Service on this bus: the token lives in memory for the test, and no keyring daemon prompts.
    ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string()};
    WithoutSecretService noKeyring;
    TempDir root;
    ScopedEnv storage{"VESTARI_APP_SUPPORT_DIRECTORY", root.path().string()};
    ScopedEnv autorun{"VESTARI_AUTORUN_ROM_PATH", std::nullopt};
    UserDefaults defaults{home.path() / "defaults.json"};
    WorkerPool pool{2};
    ROMLibraryStore store;
    StoreSessionLibrary sessionLibrary{store};
    QtMainLoop loop;
    EmulationSession session{loop, pool};
    const Bytes red = encoded_image(Qt::red, "PNG");
    const Bytes blue = encoded_image(Qt::blue, "JPEG");
};

} // namespace

TEST_F(CoverRefreshWindowTest, ACachedCoverShowsWhileTheProbeWaitsAndTheWindowKeepsServing) {
    // The probe is held unanswered, then left to its 3 s time-out; meanwhile the window's timer must keep firing.
    // It is held until the timer has fired ten times, or for far longer than that takes on a busy machine.
    std::atomic<int> ticks{0}, ticksWhileHeld{-1};
    // Declared after the two counters that its handler captures by reference, so it is destroyed
    // before them. The counters are atomic because the handler waits on another thread while the
    // main loop raises ticks.
    TestHTTPServer server;
    server.route("/api/client/info", [&](const TestHTTPServer::Request&) {
        // Only ticks after the request arrived count, so those fired while the window was being
        // shown cannot hide a stall.
        const int before = ticks.load();
        const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(window_wait_ms);
        while (ticks.load() - before < 10 && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The value starts at -1, so anything from 0 up tells the main thread that a hold has
        // ended, even if no tick came.
        ticksWhileHeld = ticks.load() - before;
        return TestHTTPServer::Response::hang();
    });
    // This route would replace the red cover if it were asked, which gives the unchanged file and
    // tag at the end their meaning.
    server.route("/covers/1", coverRoute(blue, "image/jpeg", "\"v2\""));
    ROMItem item = servedItem(server.baseURL(), 1);
    store.setItems({item});
    auto view = makeView(server.baseURL());

    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // At 10 ms a tick, ten ticks need about 100 ms of a running main loop.
    timer.start(10);
    QElapsedTimer sinceShown;
    sinceShown.start();
    view->show();
    // Waiting until the request has arrived proves that the red cover is seen while the answer is
    // still outstanding.
    ASSERT_TRUE(spin_until([&] { return !server.requestsFor("/api/client/info").empty(); }));
    EXPECT_TRUE(isRed(shownCover(*view, item.id))) << "the cached cover shows before the server answers";
    ASSERT_TRUE(spin_until([&] { return ticksWhileHeld.load() >= 0; }));
    EXPECT_GE(ticksWhileHeld.load(), 10) << "the main loop stalled while the probe waited";

    ASSERT_TRUE(spin_until([&] { return !view->isRefreshingCovers(); }));
    // The probe's own 3 s time-out ends the pass, not the 12 s of a cover request.
    EXPECT_LT(sinceShown.elapsed(), 9000);
    // Hanging requests are released only after the pass is over, so its end cannot come from an
    // answer.
    server.releaseHanging();
    // One probe for the covers; the server panel asks for the same service info once as the window shows.
    const auto requests = server.requests();
    // Two requests, both for service info, means that no cover was asked for after the failed
    // probe.
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.path, "/api/client/info");
        EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    }
    EXPECT_EQ(read_file(store.storageRoot() / *item.cachedCoverFileName), red);
    EXPECT_EQ(store.items().at(0).cachedCoverETag, "\"v1\"");
}

TEST_F(CoverRefreshWindowTest, ARefreshRewritesChangedCoversPerServerAndOnlyTheConfiguredOneGetsTheToken) {
    TestHTTPServer configured, other;
    for (TestHTTPServer* server : {&configured, &other}) server->route("/api/client/info", TestHTTPServer::Response::json("{}"));
    configured.route("/covers/1", coverRoute(blue, "image/jpeg", "\"v2\""));
    // This route serves the tag the game already holds, so it answers 304 and the cached picture
    // has to stay.
    other.route("/covers/2", coverRoute(red, "image/png", "\"v1\""));
    const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort());
    ROMItem changed = servedItem(configured.baseURL(), 1);
    // The trailing slash checks the joining of address and path: the server must still see
    // /covers/2, not //covers/2.
    ROMItem unchanged = servedItem(other.baseURL() + "/", 2);
    ROMItem unreachable = servedItem(closed, 3);
    store.setItems({changed, unchanged, unreachable});
    auto view = makeView(configured.baseURL());
    view->show();
    ASSERT_TRUE(spin_until([&] { return !view->isRefreshingCovers(); }));

    // The changed cover is a JPEG now: the PNG goes, the row shows the new picture.
    const ROMItem* now = itemWith(changed.id);
    ASSERT_NE(now, nullptr);
    // The new name has the id in lower case and the extension of the new type, so the old .png
    // name is not reused.
    EXPECT_EQ(now->cachedCoverFileName, "Covers/" + QString::fromStdString(changed.id.text()).toLower().toStdString() + ".jpg");
    EXPECT_EQ(now->cachedCoverETag, "\"v2\"");
    EXPECT_FALSE(fs::exists(store.storageRoot() / *changed.cachedCoverFileName));
    EXPECT_EQ(read_file(store.storageRoot() / *now->cachedCoverFileName), blue);
    // The row may be redrawn a little after the pass ends, so the new colour is waited for.
    EXPECT_TRUE(spin_until([&] { return isBlue(shownCover(*view, changed.id)); }));
    EXPECT_TRUE(isRed(shownCover(*view, unchanged.id)));
    EXPECT_TRUE(isRed(shownCover(*view, unreachable.id)));
    EXPECT_EQ(itemWith(unreachable.id)->cachedCoverFileName, unreachable.cachedCoverFileName);

    struct Expected {
        TestHTTPServer* server;
        std::string cover;
        // An empty optional means the request carried no Authorization header at all.
        std::optional<std::string> authorization;
    };
    for (const Expected& expected : {Expected{&configured, "/covers/1", "Bearer tok"},
                                     Expected{&other, "/covers/2", std::nullopt}}) {
        // The configured server is also asked for its service info and catalogue by the server panel.
        const auto requests = expected.server->requests();
        const auto covers = expected.server->requestsFor(expected.cover);
        ASSERT_EQ(covers.size(), 1u) << expected.cover;
        EXPECT_EQ(covers[0].header("If-None-Match"), "\"v1\"") << "revalidated with the stored tag";
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0].path, "/api/client/info") << "the probe comes before any cover";
        // The other server gets exactly the probe and one cover request, and neither may carry the
        // token.
        if (expected.server == &other) {
            EXPECT_EQ(requests.size(), 2u);
        }
        for (const auto& request : requests) EXPECT_EQ(request.header("Authorization"), expected.authorization);
    }
}

TEST_F(CoverRefreshWindowTest, ClosingTheWindowWhileTheProbeWaitsAsksForNoCover) {
    TestHTTPServer server;
    // The 600 ms delay keeps the probe open long enough for the window to be destroyed before the
    // answer.
    server.route("/api/client/info", [](const TestHTTPServer::Request&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        return TestHTTPServer::Response::json("{}");
    });
    server.route("/covers/1", coverRoute(blue, "image/jpeg", "\"v2\""));
    ROMItem item = servedItem(server.baseURL(), 1);
    store.setItems({item});
    auto view = makeView(server.baseURL());
    view->show();
    ASSERT_TRUE(spin_until([&] { return !server.requestsFor("/api/client/info").empty(); }));
    view.reset();

    // Events are processed for 2000 ms, well past the 600 ms delay, so a late answer would have
    // had time to trigger a cover request.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(server.requestsFor("/covers/1").empty());
    EXPECT_EQ(store.items().at(0).cachedCoverFileName, item.cachedCoverFileName);
    EXPECT_EQ(read_file(store.storageRoot() / *item.cachedCoverFileName), red);
}
