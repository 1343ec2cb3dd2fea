// The library pane's grid over 10,000 games with placeholder covers, under an X display: the first paint of a
// new pane (target < 60 ms) and one page of scrolling repainted (target < 8 ms). Prints the medians.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "bench/BenchQtWidgets.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "views/archive/ArchiveGameListView.h"
#include "views/archive/ArchiveLibraryContent.h"
#include "views/archive/CuratedArchiveModel.h"
#include "views/archive/CuratedGameCover.h"

using namespace vestari;
namespace fs = std::filesystem;
using WallClock = std::chrono::steady_clock;

namespace {

// Measures how long the grid takes from a change to the paint that follows it, once for building a
// whole pane and once for moving the outer scroll bar by a page. Both benchmarks build a Ground,
// wait until its window is exposed, and pass their change to timedUntilPainted, which turns the Qt
// event loop and the manual loop until the paint counter moves. The time goes to the benchmark
// library as manual time, so checks between changes are not counted. A missing display, paint or
// row ends the benchmark with an error instead of a figure.
CuratedArchiveInputs tenThousandGames() {
    CuratedArchiveInputs in;
    for (int i = 0; i < 10'000; ++i) {
        ROMItem item = ROMItem::make("Game " + std::to_string(i), i % 3 ? ConsoleKind::nes : ConsoleKind::md,
                                     "game" + std::to_string(i) + ".nes", 262144);
        // The dates fall from 10,000 to 1 without a repeat, so an order by import date has no
        // ties.
        item.importedAt = Date{static_cast<double>(10'000 - i)};
        item.isFavorite = i % 7 == 0;
        in.localItems.push_back(std::move(item));
    }
    return in;
}

// The frame's arrangement: a scroll area, a page padded 30 × 26, the header, the pane.
struct Ground {
    fs::path root = fs::temp_directory_path() / ("vestari-grid-bench-" + std::to_string(::getpid()));
    // The comma expression creates the folder before the defaults are given a path inside it.
    // Members are built in the order declared, so root has to stay above this one, and clock, loop
    // and center above the model that is handed them.
    UserDefaults defaults{(fs::create_directories(root), root / "defaults.json")};
    ManualClock clock;
    ManualMainLoop loop{clock};
    NotificationCenter center;
    CuratedArchiveModel model{tenThousandGames(), {}, {}, defaults, loop, center};
    CuratedGameCoverLoader covers{loop};
    QScrollArea scroll;
    ArchiveLibraryContent* pane = nullptr;
    bench::PaintCounter counter;

    Ground() {
        scroll.setWidgetResizable(true);
        scroll.setFrameShape(QFrame::NoFrame);
        scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll.resize(1000, 800);
        // An empty page lets the window be shown and exposed before any pane exists, which keeps
        // the window's own start-up out of the first paint.
        scroll.setWidget(new QWidget());
        scroll.show();
    }
    ~Ground() {
        // Replacing the page destroys the pane while the counter, covers and model still exist.
        // Left to the members' own destruction, the counter would go before the scroll area and
        // its pane.
        scroll.setWidget(new QWidget());
        fs::remove_all(root);
    }
    void newPane() {
        auto* page = new QWidget();
        auto* stack = new QVBoxLayout(page);
        stack->setContentsMargins(30, 26, 30, 26);
        stack->setSpacing(22);
        stack->addWidget(new QLabel("游戏库", page));
        pane = new ArchiveLibraryContent({model, covers}, page);
        stack->addWidget(pane, 1);
        // The grid's items are painted on its viewport, so the filter sits there and not on the
        // view. It is installed before the page enters the scroll area, so the first paint is
        // counted too.
        pane->gameView()->viewport()->installEventFilter(&counter);
        scroll.setWidget(page); // deletes the page before
    }
    // Runs events until the grid has painted again; false when it never did.
    bool untilPainted(int before) {
        // The limit of five seconds turns a grid that never paints into a failure instead of an
        // endless wait.
        const auto deadline = WallClock::now() + std::chrono::seconds(5);
        while (counter.paints == before && WallClock::now() < deadline) {
            QApplication::processEvents();
            // Qt's event loop does not drive the manual loop, so work posted there runs only
            // through this call.
            loop.runPending();
        }
        return counter.paints > before;
    }
};

// Runs `change`, then events until the grid has painted again: the milliseconds taken, or none.
template <class F>
std::optional<double> timedUntilPainted(Ground& ground, F change) {
    // Read before the change, so that a paint made during the change itself also counts. The
    // filter sees a paint event before the widget handles it, but the count is checked only after
    // event processing returns, so the painting is inside the time.
    const int before = ground.counter.paints;
    const auto start = WallClock::now();
    change();
    if (!ground.untilPainted(before)) return std::nullopt;
    return std::chrono::duration<double, std::milli>(WallClock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

bool ready(benchmark::State& state) {
    // The application keeps this pointer in its argument list for the life of the process, hence
    // static storage.
    static char name[] = "archive_grid_bench";
    bench::qt_application(name);
    // A platform chosen through QT_QPA_PLATFORM is left in force by qt_application, so the one
    // really in use is checked here.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) return true;
    state.SkipWithError("needs an X display (run it under xvfb-run)");
    return false;
}

void BM_GridFirstPaintOfTenThousandGames(benchmark::State& state) {
    if (!ready(state)) return;
    Ground ground;
    if (!QTest::qWaitForWindowExposed(&ground.scroll)) return state.SkipWithError("the window was not shown");
    std::vector<double> times;
    for (auto _ : state) {
        // From the second iteration on, the time also includes deleting the previous page; the
        // model and the cover loader are shared by all iterations.
        const auto elapsed = timedUntilPainted(ground, [&] { ground.newPane(); });
        if (!elapsed) return state.SkipWithError("the grid never painted");
        // A quick paint of a partly filled list would give a false figure.
        if (ground.pane->gameView()->entries().rowCount() != 10'000) return state.SkipWithError("not all games listed");
        times.push_back(*elapsed);
        state.SetIterationTime(*elapsed / 1000.0);
    }
    state.counters["median_ms"] = median(times);
    state.counters["target_ms"] = 60;
    std::fprintf(stderr, "grid first paint, 10,000 games: median %.2f ms (target < 60 ms)\n", median(times));
}
BENCHMARK(BM_GridFirstPaintOfTenThousandGames)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_GridOnePageOfScrolling(benchmark::State& state) {
    if (!ready(state)) return;
    Ground ground;
    if (!QTest::qWaitForWindowExposed(&ground.scroll)) return state.SkipWithError("the window was not shown");
    ground.newPane();
    // Zero is the right starting count because the ground is new and no grid has painted in it
    // yet.
    if (!ground.untilPainted(0)) return state.SkipWithError("the grid never painted");
    QScrollBar* bar = ground.scroll.verticalScrollBar();
    // At least 100 pages of range also means that the 60 iterations, one page each, do not reach
    // the end.
    if (bar->maximum() < 100 * bar->pageStep()) return state.SkipWithError("the grid is not as tall as its rows");
    std::vector<double> times;
    for (auto _ : state) {
        // With a page step of 800 the values run 0, 800, 1600, and go back to 0 when the next step
        // would pass the maximum. The value has to change each time, since setting a scroll bar to
        // its present value causes no repaint.
        const int next = bar->value() + bar->pageStep() > bar->maximum() ? 0 : bar->value() + bar->pageStep();
        const auto elapsed = timedUntilPainted(ground, [&] { bar->setValue(next); });
        if (!elapsed) return state.SkipWithError("the scrolled grid never painted");
        times.push_back(*elapsed);
        state.SetIterationTime(*elapsed / 1000.0);
    }
    state.counters["median_ms"] = median(times);
    state.counters["target_ms"] = 8;
    std::fprintf(stderr, "grid page scroll, 10,000 games: median %.2f ms (target < 8 ms)\n", median(times));
}
BENCHMARK(BM_GridOnePageOfScrolling)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

} // namespace
