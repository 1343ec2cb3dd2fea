// One keystroke in the library panel's search and in the browser's search, on the real widgets under X, with
// 10,000 and with 100,000 games: from the key event until the view has been laid out and painted again (mean,
// target <= 16 ms), and how the figures grow between the two sizes. Wall time decides: it includes the X
// server's round trips, which callgrind does not count. Beside each mean stand the instructions of one
// keystroke and its paint, counted in a child run under callgrind.
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/BareNestopia.h"
#include "bench/BenchQtWidgets.h"
#include "bench/BenchLibraryPanel.h"
#include "bench/BenchServerPanel.h"
#include "bench/CountedWork.h"
#include "library/model/ROMItem.h"
#include "platform/NotificationCenter.h"
#include "views/archive/ArchiveGameListView.h"
#include "views/archive/ArchiveLibraryContent.h"
#include "views/archive/ArchiveToolbar.h"
#include "views/archive/CuratedArchiveModel.h"
#include "views/archive/CuratedArchiveView.h"
#include "views/sidebar/LibraryImportModel.h"
#include "views/sidebar/LibraryListModel.h"
#include "views/sidebar/LibraryPanelModel.h"
#include "views/sidebar/LibraryViews.h"

using namespace vestari;
namespace fs = std::filesystem;
using WallClock = std::chrono::steady_clock;

namespace {

constexpr double kKeystrokeTargetMs = 16;
constexpr int kKeystrokes = 20;
// The child run under callgrind: the first keystrokes bring one-time costs (glyphs, caches), then these count.
constexpr int kWarmKeystrokes = 2;
constexpr int kCountedKeystrokes = 4;

// Under callgrind everything runs tens of times slower: the waits for a paint are longer there.
std::chrono::seconds paintWait{5};
std::chrono::seconds firstShowWait{30};

std::vector<ROMItem> games(int count) {
    const ConsoleKind consoles[] = {ConsoleKind::nes, ConsoleKind::snes, ConsoleKind::gba, ConsoleKind::md,
                                    ConsoleKind::ps1, ConsoleKind::n64, ConsoleKind::cps, ConsoleKind::model3};
    const char* extensions[] = {"nes", "sfc", "gba", "md", "cue", "z64", "zip", "zip"};
    std::vector<ROMItem> items;
    items.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::size_t kind = static_cast<std::size_t>(i) % 8;
        ROMItem item = ROMItem::make("Game number " + std::to_string(i), consoles[kind],
                                     "game" + std::to_string(i) + "." + extensions[kind], 262144 + i);
        item.importedAt = Date{static_cast<double>(count - i)};
        item.isFavorite = i % 97 == 0;
        items.push_back(std::move(item));
    }
    return items;
}

double millisecondsSince(WallClock::time_point start) {
    return std::chrono::duration<double, std::milli>(WallClock::now() - start).count();
}

// What is done to the shown view's search field; `settle` runs events until the view has painted, false when a
// paint never came.
using Settle = std::function<bool()>;
using Keystrokes = std::optional<double> (*)(QLineEdit*, const Settle&);

// Alternately narrows ("7": about a third of the games) and widens to the whole library again.
bool keystroke(QLineEdit* field, int i, const Settle& settle) {
    if (i % 2 == 0) QTest::keyClick(field, '7');
    else QTest::keyClick(field, Qt::Key_Backspace);
    return settle();
}

// The mean milliseconds of a keystroke, or none when a paint never came.
std::optional<double> meanKeystroke(QLineEdit* field, const Settle& settle) {
    double total = 0;
    for (int i = 0; i < kKeystrokes; ++i) {
        const auto start = WallClock::now();
        if (!keystroke(field, i, settle)) return std::nullopt;
        total += millisecondsSince(start);
    }
    return total / kKeystrokes;
}

// The counted child's keystrokes: a few warm ones, then kCountedKeystrokes inside vestari_bench_work, each
// narrowing followed by its widening. Gives 0, or none when a paint never came.
std::optional<double> countedKeystrokes(QLineEdit* field, const Settle& settle) {
    for (int i = 0; i < kWarmKeystrokes; ++i)
        if (!keystroke(field, i, settle)) return std::nullopt;
    struct Work {
        QLineEdit* field;
        const Settle* settle;
        bool painted = true;
    } work{field, &settle};
    bench::vestari_bench_work([](void* w) {
        auto* c = static_cast<Work*>(w);
        for (int i = 0; i < kCountedKeystrokes && c->painted; ++i) c->painted = keystroke(c->field, i, *c->settle);
    }, &work);
    if (!work.painted) return std::nullopt;
    return 0.0;
}

std::optional<double> panelKeystroke(const fs::path& root, int count, Keystrokes keystrokes) {
    bench::PanelGround ground(root);
    auto& [clock, loop, workers, library, session, defaults] = ground;
    library.setItems(games(count));
    bench::ShownLibraryPanel shown(ground);
    LibraryPanelView& panel = shown.panel;
    if (!shown.exposed()) return std::nullopt;
    QApplication::processEvents();
    bench::PaintCounter counter;
    panel.installEventFilter(&counter);
    auto result = keystrokes(panel.searchField(), [&] {
        const int paints = counter.paints;
        QApplication::processEvents();
        loop.runPending();
        QApplication::processEvents();
        if (counter.paints == paints) panel.repaint();
        return true;
    });
    panel.removeEventFilter(&counter);
    return result;
}

std::optional<double> browserKeystroke(const fs::path& root, int count, Keystrokes keystrokes) {
    UserDefaults defaults(root / "browser-defaults.json");
    ManualClock clock;
    ManualMainLoop loop(clock);
    NotificationCenter center;
    CuratedArchiveInputs inputs;
    inputs.localItems = games(count);
    CuratedArchiveModel model(std::move(inputs), {}, {}, defaults, loop, center);
    CuratedArchiveView browser(model, loop);
    browser.resize(1200, 800);
    browser.show();
    if (!QTest::qWaitForWindowExposed(&browser)) return std::nullopt;
    auto* pane = dynamic_cast<ArchiveLibraryContent*>(browser.pane(ArchiveSection::library));
    if (!pane) return std::nullopt;
    ArchiveGameListView* grid = pane->gameView();
    bench::PaintCounter counter;
    grid->viewport()->installEventFilter(&counter);
    // Until the grid has painted the whole library once.
    const auto shown = WallClock::now() + firstShowWait;
    while ((counter.paints == 0 || grid->entries().rowCount() != count) && WallClock::now() < shown) {
        QApplication::processEvents();
        loop.runPending();
    }
    if (grid->entries().rowCount() != count) {
        std::fprintf(stderr, "window_library_search_bench: the browser's grid lists %d of %d games\n",
                     static_cast<int>(grid->entries().rowCount()), count);
        return std::nullopt;
    }
    auto result = keystrokes(browser.toolbar()->searchField(), [&] {
        const int paints = counter.paints;
        const auto deadline = WallClock::now() + paintWait;
        while (counter.paints == paints && WallClock::now() < deadline) {
            QApplication::processEvents();
            loop.runPending();
        }
        return counter.paints > paints;
    });
    grid->viewport()->removeEventFilter(&counter);
    return result;
}

using Measure = std::optional<double> (*)(const fs::path&, int, Keystrokes);

struct View {
    const char* what;
    const char* flag; // the child run's name of it
    Measure measure;
};
const View kViews[] = {{"library panel search keystroke", "panel", panelKeystroke},
                       {"browser search keystroke", "browser", browserKeystroke}};
const int kCounts[] = {10000, 100000};

fs::path benchRoot() {
    const fs::path root = fs::temp_directory_path() / ("vestari-search-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    ::setenv("VESTARI_APP_SUPPORT_DIRECTORY", root.c_str(), 1);
    return root;
}

// Child mode "--count-keystrokes panel|browser COUNT": the keystrokes of one view, counted under callgrind.
int countChild(const std::string& flag, int count) {
    paintWait = std::chrono::seconds(300);
    firstShowWait = std::chrono::seconds(600);
    const fs::path root = benchRoot();
    std::optional<double> done;
    for (const View& view : kViews)
        if (flag == view.flag) done = view.measure(root, count, countedKeystrokes);
    fs::remove_all(root);
    if (!done) std::fprintf(stderr, "window_library_search_bench: %s, %d games: the view never painted\n", flag.c_str(), count);
    return done ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    static char name[] = "window_library_search_bench";
    bench::qt_application(name);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "window_library_search_bench: needs an X display (run it under xvfb-run)\n");
        return 1;
    }
    if (argc == 4 && std::string(argv[1]) == "--count-keystrokes") return countChild(argv[2], std::atoi(argv[3]));
    const fs::path root = benchRoot();
    double means[2][2] = {};
    int status = 0;
    for (int v = 0; v < 2; ++v)
        for (int s = 0; s < 2; ++s) {
            const auto mean = kViews[v].measure(root, kCounts[s], meanKeystroke);
            if (!mean) {
                std::fprintf(stderr, "window_library_search_bench: %s, %d games: the view never painted\n",
                             kViews[v].what, kCounts[s]);
                status = 1;
                continue;
            }
            means[v][s] = *mean;
        }
    fs::remove_all(root);
    // Counted after the timings, so that the children's load does not land on them; the four at once.
    std::vector<std::vector<std::string>> runs;
    for (const View& view : kViews)
        for (int count : kCounts) runs.push_back({"--count-keystrokes", view.flag, std::to_string(count)});
    std::vector<double> perKeystroke; // by view, then count
    try {
        for (std::uint64_t total : bench::countWork(runs, "vestari-search-bench"))
            perKeystroke.push_back(static_cast<double>(total) / kCountedKeystrokes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window_library_search_bench: the count under callgrind failed: %s\n", e.what());
        status = 1;
    }
    for (int v = 0; v < 2; ++v) {
        const double* counted = perKeystroke.empty() ? nullptr : &perKeystroke[static_cast<std::size_t>(v * 2)];
        for (int s = 0; s < 2; ++s) {
            if (means[v][s] <= 0) continue;
            std::printf("%s, %d games: mean %.2f ms of %d (wall time) (target <= %.0f ms) %s; %s\n", kViews[v].what,
                        kCounts[s], means[v][s], kKeystrokes, kKeystrokeTargetMs,
                        bench::verdict(means[v][s] <= kKeystrokeTargetMs),
                        counted ? (bench::instructionsText(counted[s]) + " a keystroke, mean of " +
                                   std::to_string(kCountedKeystrokes)).c_str()
                                : "instructions not counted");
        }
        if (means[v][0] > 0 && means[v][1] > 0) {
            const double growth = means[v][1] / means[v][0];
            std::printf("%s growth, 10,000 -> 100,000 games: %.2fx (target <= 10x: %s)", kViews[v].what, growth,
                        bench::verdict(growth <= 10));
            if (counted) std::printf("; instructions %.2fx", counted[1] / std::max(1.0, counted[0]));
            std::printf("\n");
        }
    }
    return status;
}
