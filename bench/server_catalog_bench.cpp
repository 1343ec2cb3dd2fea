// A 500-game catalogue load (three pages of 200, 200 and 100) from a loopback server through the server
// panel: the time from the request to the loaded catalogue (target < 50 ms) and the longest single piece of
// main-loop work on the way (target < 4 ms: paging and decoding run on the worker pool).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "bench/BenchServerPanel.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPool.h"
#include "server/TestHTTPServer.cpp"
#include "views/server-panel/BramblecastServerPanelModel.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;
using WallClock = std::chrono::steady_clock;

namespace {

// Full pages with catalogue records as a server sends them, made once.
std::map<std::string, std::string> pages() {
    // Maps the offset, as the text found in the query string, to a ready JSON body. Serializing up
    // front keeps that cost out of the measured load; while it runs, the server just looks the
    // text up.
    std::map<std::string, std::string> out;
    for (int offset : {0, 200, 400}) {
        Json items = Json::array();
        // Offsets 0 and 200 give 200 records each and 400 gives 100, which makes the 500 games
        // checked after each load.
        const int count = offset == 400 ? 100 : 200;
        for (int i = 0; i < count; ++i) {
            const int id = offset + i;
            items.push_back(Json{{"id", std::to_string(id)}, {"title", "Game number " + std::to_string(id)},
                                 {"platform", i % 3 ? "nes" : "genesis"}, {"romSetName", "set" + std::to_string(id)},
                                 {"format", i % 3 ? "nes" : "md"}, {"size", 262144 + id}, {"sha1", std::string(40, 'a')},
                                 {"coverUrl", "/covers/" + std::to_string(id) + ".png"},
                                 {"manifestUrl", "/api/client/games/" + std::to_string(id) + "/manifest"}});
        }
        out[std::to_string(offset)] = Json{{"items", items}, {"total", 731}, {"hasMore", true}}.dump();
    }
    return out;
}

// Each iteration gives a new panel model the server's address, starts a load and turns the main
// loop by hand until the loading flag clears. Two figures come out of that: the wall time of the
// whole load, and the longest single runPending call within it.
void BM_CatalogueLoadOfFiveHundredGames(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("vestari-catalog-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    ::setenv("VESTARI_APP_SUPPORT_DIRECTORY", root.c_str(), 1);
    // The route handler below keeps a reference to this map. Declared before the server, it is
    // destroyed after it and so outlives the handler.
    const auto bodies = pages();
    TestHTTPServer server;
    server.route("/api/client/info", TestHTTPServer::Response::json(
                                         R"({"serviceName":"B","apiVersion":"1","supportedFormats":[],"capabilities":{}})"));
    server.route("/api/client/games/facets", TestHTTPServer::Response::json(R"({"platforms":{"nes":333,"genesis":167}})"));
    server.route("/api/client/games", [&bodies](const TestHTTPServer::Request& request) {
        // A request without an offset gets the first page.
        std::string offset = "0";
        for (const auto& [name, value] : request.queryItems())
            if (name == "offset") offset = value;
        // An offset with no page, such as 500 or 600, is answered with an empty list and hasMore
        // false, so asking further adds no games to the 500.
        auto found = bodies.find(offset);
        return TestHTTPServer::Response::json(found == bodies.end() ? R"({"items":[],"hasMore":false})" : found->second);
    });

    bench::PanelGround ground(root);
    // These names are bound to the parts of ground, not to copies, so ground must stay alive as
    // long as the models that use them.
    auto& [clock, loop, workers, library, session, defaults] = ground;
    double worstStall = 0, worstLoad = 0;
    for (auto _ : state) {
        // A new state and model for each iteration make each load start from an empty catalogue.
        // Building them happens before the clock starts.
        BramblecastPanelState panel;
        BramblecastServerPanelModel model(panel, library, session, defaults, loop, workers, "", {});
        model.setBramblecastBaseURL(server.baseURL());
        const auto start = WallClock::now();
        model.loadBramblecastCatalog();
        double stall = 0;
        while (panel.isLoadingBramblecastCatalog) {
            const auto before = WallClock::now();
            loop.runPending();
            // Only the time inside runPending counts as a stall. Waiting for the workers blocks no
            // main-loop work and is left out.
            stall = std::max(stall, std::chrono::duration<double, std::milli>(WallClock::now() - before).count());
            // The flag is checked again because runPending may just have finished the load;
            // waiting then could add up to 5 ms to the measured time.
            if (panel.isLoadingBramblecastCatalog) loop.waitForPosted(std::chrono::milliseconds(5));
        }
        const double elapsed = std::chrono::duration<double, std::milli>(WallClock::now() - start).count();
        if (panel.bramblecastGames.size() != 500) state.SkipWithError("the load did not give 500 games");
        if (std::getenv("VESTARI_BENCH_VERBOSE")) std::fprintf(stderr, "load %.2f ms, stall %.2f ms\n", elapsed, stall);
        worstStall = std::max(worstStall, stall);
        worstLoad = std::max(worstLoad, elapsed);
        // The library expects seconds, so a load of 42 ms is passed as 0.042.
        state.SetIterationTime(elapsed / 1000.0);
    }
    // This counter and the stall counter keep the worst of the 20 iterations, whereas the
    // benchmark's own time is their average.
    state.counters["worst_load_ms"] = worstLoad;
    state.counters["target_load_ms"] = 50;
    state.counters["worst_main_loop_stall_ms"] = worstStall;
    state.counters["target_stall_ms"] = 4;
    fs::remove_all(root);
}
BENCHMARK(BM_CatalogueLoadOfFiveHundredGames)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
