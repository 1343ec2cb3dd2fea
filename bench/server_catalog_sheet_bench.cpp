// The catalogue sheet under Xvfb with 500 games loaded from a loopback server, each with its own cover: one
// character typed into the search field, from the key press until the list has been laid out and painted
// again (target < 8 ms), and the cover requests that the typing caused (target 0: rows shown before keep
// their pictures).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "bench/BenchQtWidgets.h"
#include "bench/BenchServerPanel.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPool.h"
#include "server/TestHTTPServer.cpp"
#include "views/server-panel/BramblecastCatalogSheet.h"
#include "views/server-panel/BramblecastServerPanelModel.h"
#include "views/sidebar/CoverImageLoader.h"
#include "views/sidebar/LibraryViews.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;
using WallClock = std::chrono::steady_clock;

namespace {

QApplication& application() {
    // Static, so the buffer handed on as the program name is still valid after this call returns.
    static char name[] = "server_catalog_sheet_bench";
    return bench::qt_application(name);
}

// Encodes a small single-colour picture as PNG in memory: the image writes through the buffer into
// the byte array, which is then copied into the returned Bytes.
Bytes coverPNG() {
    QImage image(54, 54, QImage::Format_RGB32);
    image.fill(QColor(30, 160, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(bytes.begin(), bytes.end());
}

// Adds one for each request whose path begins with /covers/, since the comparison converts to 0 or
// 1. The count covers the server's recorded requests so far, so callers compare two readings to
// learn what happened in between.
std::size_t coverRequests(const TestHTTPServer& server) {
    std::size_t n = 0;
    for (const auto& request : server.requests()) n += request.path.starts_with("/covers/");
    return n;
}

// Loads the catalogue through the panel model, opens the sheet and waits for the covers, and only
// then types. Each timed step is one key press followed by the list's repaint. Cover requests are
// counted before and after the whole typing phase.
void BM_OneCharacterTypedIntoTheSearchOfFiveHundredGames(benchmark::State& state) {
    QApplication& app = application();
    // The platform name is known only once the application object exists, so this check has to
    // follow application().
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        state.SkipWithError("needs an X display (run it under xvfb-run)");
        return;
    }
    const fs::path root = fs::temp_directory_path() / ("vestari-sheet-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    ::setenv("VESTARI_APP_SUPPORT_DIRECTORY", root.c_str(), 1);

    Json items = Json::array();
    for (int id = 0; id < 500; ++id)
        items.push_back(Json{{"id", std::to_string(id)}, {"title", "Game number " + std::to_string(id)},
                             {"platform", id % 3 ? "nes" : "genesis"}, {"romSetName", "set" + std::to_string(id)},
                             {"format", id % 3 ? "nes" : "md"}, {"size", 262144 + id},
                             {"coverUrl", "/covers/" + std::to_string(id) + ".png"}});
    TestHTTPServer server;
    server.route("/api/client/info", TestHTTPServer::Response::json(
                                         R"({"serviceName":"B","apiVersion":"1","supportedFormats":[],"capabilities":{}})"));
    // The handler owns its copy of the records and cuts each page out of it. With offset 400 and
    // limit 200 it returns records 400 to 499 and hasMore false, because 600 is not below 500. An
    // offset of 500 or more gives an empty page.
    server.route("/api/client/games", [items](const TestHTTPServer::Request& request) {
        std::size_t limit = 200, offset = 0;
        for (const auto& [name, value] : request.queryItems()) {
            if (name == "limit") limit = std::stoul(value);
            if (name == "offset") offset = std::stoul(value);
        }
        Json page = Json::array();
        for (std::size_t i = offset; i < std::min(items.size(), offset + limit); ++i) page.push_back(items[i]);
        const bool more = offset + limit < items.size();
        return TestHTTPServer::Response::json(Json{{"items", page}, {"total", 500}, {"hasMore", more}}.dump());
    });
    const Bytes png = coverPNG();
    // Each game has a route of its own, so no two games share a cover address.
    for (int id = 0; id < 500; ++id) {
        TestHTTPServer::Response cover;
        cover.headers = {{"Content-Type", "image/png"}};
        cover.body = png;
        server.route("/covers/" + std::to_string(id) + ".png", cover);
    }

    bench::PanelGround ground(root);
    auto& [clock, loop, workers, library, session, defaults] = ground;
    BramblecastPanelState panel;
    BramblecastServerPanelModel model(panel, library, session, defaults, loop, workers, "", {});
    model.setBramblecastBaseURL(server.baseURL());
    CoverImageLoader loader(loop, workers);
    CoverPixmapCache covers(&loader);
    // Turns two loops in step: the application's own loop, which runs work posted to it, and Qt's,
    // which delivers events and paints. Running just one would leave the other's work waiting. The
    // condition is tested once more on return, so a result that arrives right at the deadline
    // still counts.
    auto pump = [&](auto done, int milliseconds) {
        const auto deadline = WallClock::now() + std::chrono::milliseconds(milliseconds);
        while (!done() && WallClock::now() < deadline) {
            loop.runPending();
            app.processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    };
    model.loadBramblecastCatalog();
    // The size is looked at only when the load has ended within 30 seconds; a timeout and a wrong
    // number of games are reported alike.
    if (!pump([&] { return !panel.isLoadingBramblecastCatalog; }, 30000) || panel.bramblecastGames.size() != 500) {
        state.SkipWithError("the catalogue did not load 500 games");
        return;
    }
    {
        // The enclosing block ends the sheet's life before the temporary folder is removed, and
        // before the model and the cover cache it uses are destroyed.
        BramblecastCatalogSheet sheet(model, &covers, {});
        sheet.show();
        if (!QTest::qWaitForWindowExposed(&sheet)) {
            state.SkipWithError("the sheet was not shown");
            return;
        }
        // Every row asks for its cover once; wait until all have arrived.
        pump([&] {
            const auto ids = sheet.shownGameIDs();
            return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return sheet.showsCoverPicture(id); });
        }, 60000);
        // Read after the wait for the covers, so the requests made by opening the sheet are not
        // charged to the typing.
        const std::size_t before = coverRequests(server);
        bench::PaintCounter counter;
        sheet.list()->viewport()->installEventFilter(&counter);
        // The first narrowing paints rows never drawn before; timed on its own, then the search is cleared.
        const auto firstStart = WallClock::now();
        QTest::keyClick(sheet.searchField(), '1');
        app.processEvents();
        // repaint draws at once instead of queueing an update, so the drawing falls inside the
        // measured time.
        sheet.list()->viewport()->repaint();
        const double first = std::chrono::duration<double, std::milli>(WallClock::now() - firstStart).count();
        // Empties the field again, so the timed loop begins with the full list and its first key
        // press narrows it.
        QTest::keyClick(sheet.searchField(), Qt::Key_Backspace);
        app.processEvents();
        double worst = 0;
        int i = 0;
        for (auto _ : state) {
            // Alternately narrow ("1": 176 games) and widen again, so every typed character refreshes the list.
            const bool narrowing = i++ % 2 == 0;
            const auto start = WallClock::now();
            // The 176 titles are those whose number contains a 1: all 100 from 100 to 199, plus 19
            // in each of the other four hundreds, so 100 + 4 × 19. In 40 iterations the list is
            // narrowed 20 times and widened 20 times, and the field ends up empty.
            if (narrowing) QTest::keyClick(sheet.searchField(), '1');
            else QTest::keyClick(sheet.searchField(), Qt::Key_Backspace);
            const auto typed = WallClock::now();
            // The list's reset posts its layout and paint: both run here.
            const int paints = counter.paints;
            app.processEvents();
            // If handling the events painted nothing, a paint is forced here, so each sample
            // includes at least one. If the list has already been painted, no second paint is
            // added to the time.
            if (counter.paints == paints) sheet.list()->viewport()->repaint();
            if (std::getenv("VESTARI_BENCH_VERBOSE"))
                std::fprintf(stderr, "key %.2f ms, events and paint %.2f ms\n",
                             std::chrono::duration<double, std::milli>(typed - start).count(),
                             std::chrono::duration<double, std::milli>(WallClock::now() - typed).count());
            const double elapsed = std::chrono::duration<double, std::milli>(WallClock::now() - start).count();
            worst = std::max(worst, elapsed);
            state.SetIterationTime(elapsed / 1000.0);
            // Work posted to the application's loop during the key press is run here, after the
            // sample has been taken, so it neither counts in this iteration nor piles up over the
            // following ones.
            loop.runPending();
        }
        sheet.list()->viewport()->removeEventFilter(&counter);
        const std::size_t after = coverRequests(server);
        state.counters["first_refresh_ms"] = first;
        state.counters["worst_refresh_ms"] = worst;
        state.counters["target_refresh_ms"] = 8;
        // The difference of the two readings: requests for covers that reached the server during
        // the first refresh and the 40 timed ones.
        state.counters["new_cover_requests"] = static_cast<double>(after - before);
        state.counters["target_new_cover_requests"] = 0;
        std::fprintf(stderr,
                     "search refresh: first %.2f ms, worst after it %.2f ms (target < 8 ms), new cover requests %zu "
                     "(target 0)\n",
                     first, worst, after - before);
    }
    fs::remove_all(root);
}
// Manual time is needed because the clean-up at the end of each iteration is not part of the
// refresh; just the span passed to SetIterationTime is reported.
BENCHMARK(BM_OneCharacterTypedIntoTheSearchOfFiveHundredGames)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace
