// The library panel under Xvfb with 10,000 games in the library: one character typed into its search field,
// from the key event until the panel has been laid out and painted again (target < 16 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench/BenchQtWidgets.h"
#include "bench/BenchLibraryPanel.h"
#include "bench/BenchServerPanel.h"
#include "library/model/ROMItem.h"
#include "views/sidebar/LibraryImportModel.h"
#include "views/sidebar/LibraryListModel.h"
#include "views/sidebar/LibraryPanelModel.h"
#include "views/sidebar/LibraryViews.h"

using namespace vestari;
namespace fs = std::filesystem;
using WallClock = std::chrono::steady_clock;

namespace {

// Fills a library with 10,000 generated games, shows the panel over it and times key presses in
// the search field, typing and deleting a single "7" in turn. Each sample runs from the key event
// through the event loop to a paint and reaches the benchmark as manual time. The games are set
// before the panel is built, and the run is skipped unless Qt uses the xcb platform.
QApplication& application() {
    static char name[] = "library_panel_search_bench";
    return bench::qt_application(name);
}

// Consoles and extensions are paired by index and repeat every eight games: game 10 has kind 2, so
// it is a GBA title with the file "game10.gba" and size 262154. Every 97th game from 0 is a
// favourite, 104 in all. The number in the name is what the search matches: 10,000 - 9^4 = 3,439
// names contain a 7.
std::vector<ROMItem> tenThousandGames() {
    const ConsoleKind consoles[] = {ConsoleKind::nes, ConsoleKind::snes, ConsoleKind::gba, ConsoleKind::md,
                                    ConsoleKind::ps1, ConsoleKind::n64, ConsoleKind::cps, ConsoleKind::model3};
    const char* extensions[] = {"nes", "sfc", "gba", "md", "cue", "z64", "zip", "zip"};
    std::vector<ROMItem> items;
    items.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
        const std::size_t kind = static_cast<std::size_t>(i) % 8;
        ROMItem item = ROMItem::make("Game number " + std::to_string(i), consoles[kind],
                                     "game" + std::to_string(i) + "." + extensions[kind], 262144 + i);
        item.isFavorite = i % 97 == 0;
        items.push_back(std::move(item));
    }
    return items;
}

void BM_OneCharacterTypedIntoThePanelSearchOfTenThousandGames(benchmark::State& state) {
    QApplication& app = application();
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        state.SkipWithError("needs an X display (run it under xvfb-run)");
        return;
    }
    const fs::path root = fs::temp_directory_path() / ("vestari-panel-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    ::setenv("VESTARI_APP_SUPPORT_DIRECTORY", root.c_str(), 1);
    {
        bench::PanelGround ground(root);
        // Bound by reference, so setting the items changes the library inside the ground that the
        // panel is then built on.
        auto& [clock, loop, workers, library, session, defaults] = ground;
        library.setItems(tenThousandGames());
        bench::ShownLibraryPanel shown(ground);
        LibraryPanelView& panel = shown.panel;
        if (!shown.exposed()) {
            state.SkipWithError("the panel was not shown");
            return;
        }
        // Handles what is still queued from showing the panel, so the first key press isn't
        // charged for it.
        app.processEvents();
        bench::PaintCounter counter;
        panel.installEventFilter(&counter);
        double worst = 0;
        int i = 0;
        for (auto _ : state) {
            // Alternately narrow ("7": about a third of the games) and widen to the whole library again.
            const bool narrowing = i++ % 2 == 0;
            const auto start = WallClock::now();
            if (narrowing) QTest::keyClick(panel.searchField(), '7');
            else QTest::keyClick(panel.searchField(), Qt::Key_Backspace);
            // Read after the key event, so the comparison below tells whether processEvents()
            // itself painted. If it did not, repaint() paints at once and the sample still
            // includes a paint.
            const int paints = counter.paints;
            app.processEvents();
            if (counter.paints == paints) panel.repaint();
            if (std::getenv("VESTARI_BENCH_VERBOSE"))
                std::fprintf(stderr, "%.2f ms, %zu rows\n",
                             std::chrono::duration<double, std::milli>(WallClock::now() - start).count(),
                             static_cast<std::size_t>(panel.findChildren<ROMRowView*>().size()));
            const double elapsed = std::chrono::duration<double, std::milli>(WallClock::now() - start).count();
            // The slowest refresh is kept because the benchmark's own figure is an average, which
            // can hide a single slow one.
            worst = std::max(worst, elapsed);
            // The benchmark expects seconds: 12 ms is passed as 0.012.
            state.SetIterationTime(elapsed / 1000.0);
        }
        panel.removeEventFilter(&counter);
        state.counters["worst_refresh_ms"] = worst;
        state.counters["target_refresh_ms"] = 16;
        std::fprintf(stderr, "panel search refresh: worst %.2f ms (target < 16 ms), %zu rows built\n", worst,
                     static_cast<std::size_t>(panel.findChildren<ROMRowView*>().size()));
    }
    // Runs after the inner block has closed, so the panel and library are destroyed before their
    // folder is deleted.
    fs::remove_all(root);
}
// Twenty fixed iterations make ten narrowing and ten widening refreshes.
BENCHMARK(BM_OneCharacterTypedIntoThePanelSearchOfTenThousandGames)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
