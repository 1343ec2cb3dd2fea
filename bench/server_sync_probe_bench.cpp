// The server synchronisation probe's catalogue mode over 10,000 games (200 pages of 50) from a loopback
// server, measured from the start of the Halcyra process to its exit (target <= 1.0 s). The cost of one
// page is the difference to a run over an empty catalogue, divided by the 199 pages more.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "platform/Json.h"
#include "platform/Process.h"
#include "server/TestHTTPServer.cpp"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;
using WallClock = std::chrono::steady_clock;

namespace {

// The facets reply below spells out this product, 200 * 50 = 10000, as a literal, so a change to
// either constant has to be made there too.
constexpr int kPages = 200;
constexpr int kPageSize = 50;

// Maps each page's offset, as decimal text, to its finished JSON: page 3 is stored under "150" and
// holds the ids 150 to 199. The pages are serialised once up front, so the server's handler only
// has to look one up during a timed run.
std::map<std::string, std::string> catalogue() {
    std::map<std::string, std::string> out;
    for (int page = 0; page < kPages; ++page) {
        Json items = Json::array();
        for (int i = 0; i < kPageSize; ++i) {
            const int id = page * kPageSize + i;
            items.push_back(Json{{"id", std::to_string(id)}, {"title", "Game number " + std::to_string(id)},
                                 {"platform", "nes"}, {"format", "nes"}, {"fileName", "game" + std::to_string(id) + ".nes"},
                                 {"size", 262144 + id}, {"sha1", std::string(40, 'a')},
                                 {"coverUrl", "/covers/" + std::to_string(id) + ".png"},
                                 {"manifestUrl", "/api/client/games/" + std::to_string(id) + "/manifest"}});
        }
        // hasMore turns false on the last page alone: page 199, offset 9950, where 199 + 1 < 200
        // fails.
        out[std::to_string(page * kPageSize)] =
            Json{{"items", items}, {"total", kPages * kPageSize}, {"hasMore", page + 1 < kPages}}.dump();
    }
    return out;
}

// Milliseconds from spawn to exit of one catalogue run; -1 when it did not succeed.
double catalogueRun(const TestHTTPServer& server, const fs::path& home, const std::string& platform) {
    ProcessOptions options;
    options.executable = fs::path(VESTARI_BINARY_DIR) / "app" / "Halcyra";
    options.environment = std::map<std::string, std::string>{
        {"PATH", "/usr/bin:/bin"},
        {"HOME", home.string()},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"VESTARI_APP_SUPPORT_DIRECTORY", (home / "support").string()},
        {"VESTARI_BRAMBLECAST_SYNC_PROBE", "1"},
        {"VESTARI_BRAMBLECAST_SYNC_CATALOG_ONLY", "1"},
        {"VESTARI_BRAMBLECAST_SYNC_SERVER_URL", server.baseURL()},
        {"VESTARI_BRAMBLECAST_SYNC_PLATFORM", platform},
    };
    options.stdoutPath = home / "out";
    options.stderrPath = home / "err";
    // Done before the clock starts, so the deletion is not timed and an output file found later
    // comes from this run.
    fs::remove(home / "out");
    const auto start = WallClock::now();
    const int status = ChildProcess::spawn(options)->wait();
    const double elapsed = std::chrono::duration<double, std::milli>(WallClock::now() - start).count();
    // An elapsed time on a steady clock is never negative, so the caller can tell a failure by
    // testing for < 0.
    return status == 0 ? elapsed : -1;
}

void BM_CatalogueModeOverTenThousandGames(benchmark::State& state) {
    const fs::path home = fs::temp_directory_path() / ("vestari-sync-bench-" + std::to_string(::getpid()));
    fs::create_directories(home);
    // Declared before the server because the games route holds a reference to it: locals are
    // destroyed in reverse order, so the server goes first.
    const auto pages = catalogue();
    TestHTTPServer server;
    server.route("/api/client/info", TestHTTPServer::Response::json(
                                         R"({"serviceName":"B","apiVersion":"1","supportedFormats":[],"capabilities":{}})"));
    server.route("/api/client/games/facets", TestHTTPServer::Response::json(R"({"platforms":{"nes":10000}})"));
    server.route("/api/client/games", [&pages](const TestHTTPServer::Request& request) {
        // A request without an offset gets the first page; one without a platform leaves the text
        // empty and gets the empty page.
        std::string offset = "0", platform;
        for (const auto& [name, value] : request.queryItems()) {
            if (name == "offset") offset = value;
            if (name == "platform") platform = value;
        }
        auto found = pages.find(offset);
        // The offset must equal a key exactly: "50" finds the second page, "25" finds none. The
        // run for platform "none" ends up here as well and is told at once that there is no more.
        if (platform != "nes" || found == pages.end()) return TestHTTPServer::Response::json(R"({"items":[],"hasMore":false})");
        return TestHTTPServer::Response::json(found->second);
    });
    double worst = 0, bestFull = 1e9, bestEmpty = 1e9;
    for (auto _ : state) {
        // Both runs happen in every iteration, so full and empty catalogues are timed under
        // similar machine load.
        const double full = catalogueRun(server, home, "nes");
        const double empty = catalogueRun(server, home, "none");
        if (full < 0 || empty < 0) {
            state.SkipWithError("the catalogue probe failed");
            break;
        }
        worst = std::max(worst, full);
        bestFull = std::min(bestFull, full);
        bestEmpty = std::min(bestEmpty, empty);
        // Only the full run counts as the iteration's time. The library expects seconds: 850 ms is
        // passed as 0.85.
        state.SetIterationTime(full / 1000.0);
    }
    state.counters["worst_start_to_exit_ms"] = worst;
    state.counters["target_start_to_exit_ms"] = 1000;
    state.counters["empty_catalogue_ms"] = bestEmpty;
    // The two bests may come from different iterations. With 700 ms full and 103 ms empty, 597 /
    // 199 gives 3 ms a page.
    state.counters["per_page_ms"] = (bestFull - bestEmpty) / (kPages - 1);
    std::printf("catalogue mode, %d games in %d pages: best %.1f ms, worst %.1f ms (target <= 1000 ms: %s); "
                "per page %.3f ms\n",
                kPages * kPageSize, kPages, bestFull, worst, worst <= 1000 ? "met" : "NOT met",
                (bestFull - bestEmpty) / (kPages - 1));
    fs::remove_all(home);
}
// Manual time keeps the empty run out of the reported figure. Ten iterations start the process
// twenty times.
BENCHMARK(BM_CatalogueModeOverTenThousandGames)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
