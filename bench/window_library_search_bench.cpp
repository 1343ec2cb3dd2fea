// One keystroke in the library panel's search and in the browser's search, on the real widgets under X, with
// 10,000 and with 100,000 games: from the key event until the view has been laid out and painted again (mean,
// target <= 16 ms), and how the figures grow between the two sizes. Wall time: the figures include the X
// server's round trips, which callgrind does not count.
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/BareNestopia.h"
#include "bench/BenchQtWidgets.h"
#include "bench/BenchServerPanel.h"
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

// Alternately narrows ("7": about a third of the games) and widens to the whole library again; `settle` runs
// events until the view has painted. The mean milliseconds of a keystroke, or none when a paint never came.
template <class Settle>
std::optional<double> meanKeystroke(QLineEdit* field, Settle settle) {
    double total = 0;
    for (int i = 0; i < kKeystrokes; ++i) {
        const auto start = WallClock::now();
        if (i % 2 == 0) QTest::keyClick(field, '7');
        else QTest::keyClick(field, Qt::Key_Backspace);
        if (!settle()) return std::nullopt;
        total += millisecondsSince(start);
    }
    return total / kKeystrokes;
}

std::optional<double> panelKeystroke(const fs::path& root, int count) {
    bench::PanelGround ground(root);
    auto& [clock, loop, workers, library, session, defaults] = ground;
    library.setItems(games(count));
    LibraryViewState view;
    CabinetLinkState cabinet;
    LibraryListModel list(view, library, session, [](const ROMItem&, bool) {});
    LibraryImportModel importer(view, library, session, loop);
    LibraryPanelModel panelModel(view, cabinet, library, session, defaults, {});
    LibraryPanelView panel(panelModel, list, importer, view, nullptr);
    panel.resize(520, 720);
    panel.show();
    if (!QTest::qWaitForWindowExposed(&panel)) return std::nullopt;
    QApplication::processEvents();
    bench::PaintCounter counter;
    panel.installEventFilter(&counter);
    auto result = meanKeystroke(panel.searchField(), [&] {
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

std::optional<double> browserKeystroke(const fs::path& root, int count) {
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
    const auto shown = WallClock::now() + std::chrono::seconds(30);
    while ((counter.paints == 0 || grid->entries().rowCount() != count) && WallClock::now() < shown) {
        QApplication::processEvents();
        loop.runPending();
    }
    if (grid->entries().rowCount() != count) {
        std::fprintf(stderr, "window_library_search_bench: the browser's grid lists %d of %d games\n",
                     static_cast<int>(grid->entries().rowCount()), count);
        return std::nullopt;
    }
    auto result = meanKeystroke(browser.toolbar()->searchField(), [&] {
        const int paints = counter.paints;
        const auto deadline = WallClock::now() + std::chrono::seconds(5);
        while (counter.paints == paints && WallClock::now() < deadline) {
            QApplication::processEvents();
            loop.runPending();
        }
        return counter.paints > paints;
    });
    grid->viewport()->removeEventFilter(&counter);
    return result;
}

} // namespace

int main() {
    static char name[] = "window_library_search_bench";
    bench::qt_application(name);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "window_library_search_bench: needs an X display (run it under xvfb-run)\n");
        return 1;
    }
    const fs::path root = fs::temp_directory_path() / ("vestari-search-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    ::setenv("VESTARI_APP_SUPPORT_DIRECTORY", root.c_str(), 1);
    struct Figure {
        const char* what;
        std::optional<double> (*measure)(const fs::path&, int);
        double mean[2] = {0, 0};
    };
    Figure figures[] = {{"library panel search keystroke", panelKeystroke}, {"browser search keystroke", browserKeystroke}};
    const int counts[] = {10000, 100000};
    int status = 0;
    for (Figure& figure : figures) {
        for (int s = 0; s < 2; ++s) {
            const auto mean = figure.measure(root, counts[s]);
            if (!mean) {
                std::fprintf(stderr, "window_library_search_bench: %s, %d games: the view never painted\n", figure.what,
                             counts[s]);
                status = 1;
                continue;
            }
            figure.mean[s] = *mean;
            std::printf("%s, %d games: mean %.2f ms of %d (wall time) (target <= %.0f ms) %s\n", figure.what,
                        counts[s], *mean, kKeystrokes, kKeystrokeTargetMs, bench::verdict(*mean <= kKeystrokeTargetMs));
        }
        if (figure.mean[0] > 0 && figure.mean[1] > 0) {
            const double growth = figure.mean[1] / figure.mean[0];
            std::printf("%s growth, 10,000 -> 100,000 games: %.2fx (target <= 10x: %s)\n", figure.what, growth,
                        bench::verdict(growth <= 10));
        }
    }
    fs::remove_all(root);
    return status;
}
