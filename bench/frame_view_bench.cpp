// The game picture's cost per frame under Xvfb with Mesa's llvmpipe: a 640 x 480 upload and draw (target at most
// 3 ms), and a redraw of an unchanged presentation, which must not upload at all.
#include <benchmark/benchmark.h>

#if __has_include(<QOpenGLWidget>)

#include <QApplication>
#include <QImage>
#include <QTest>

#include <cstdlib>
#include <memory>

#include "library/model/EmulationVideoOutput.h"
#include "views/game-screen/FrameView.h"

namespace {

using namespace vestari;

struct Stage {
    std::unique_ptr<QApplication> app;
    std::unique_ptr<FrameView> view;
    EmulationVideoOutput output;
    bool ready = false;

    Stage() {
        if (!std::getenv("DISPLAY")) return;
        qputenv("QT_QPA_PLATFORM", "xcb");
        static int argc = 1;
        static char name[] = "frame_view_bench";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        if (!FrameView::isOpenGLAvailable()) return;
        view = std::make_unique<FrameView>();
        view->resize(640, 480);
        view->setFrameStore(output.liveFrameStore());
        view->show();
        ready = QTest::qWaitForWindowExposed(view.get());
    }
    // Renders one frame now; reading the result back waits for the GPU, so its work is counted (the read-back
    // of 1.2 MB is included in the time).
    void drawNow() { benchmark::DoNotOptimize(view->grabFramebuffer()); }
};

Stage& stage() {
    static Stage s;
    return s;
}

EmulatorFrame frame640(std::uint8_t seed) {
    Bytes pixels(640 * 480 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return EmulatorFrame(640, 480, std::move(pixels));
}

void BM_Upload640x480AndDraw(benchmark::State& state) {
    auto& s = stage();
    if (!s.ready) return state.SkipWithError("needs an X display with OpenGL (xvfb-run)");
    const EmulatorFrame frames[2] = {frame640(1), frame640(2)};
    int i = 0;
    for (auto _ : state) {
        s.output.present(frames[i++ & 1], false);
        s.drawNow();
    }
    state.counters["uploads"] = static_cast<double>(s.view->coordinator().counters().uploads);
}
BENCHMARK(BM_Upload640x480AndDraw)->Unit(benchmark::kMillisecond);

void BM_RedrawUnchangedPresentation(benchmark::State& state) {
    auto& s = stage();
    if (!s.ready) return state.SkipWithError("needs an X display with OpenGL (xvfb-run)");
    s.output.present(frame640(3), false);
    s.drawNow();
    const auto before = s.view->coordinator().counters().uploads;
    for (auto _ : state) s.drawNow();
    const auto uploads = s.view->coordinator().counters().uploads - before;
    state.counters["uploads"] = static_cast<double>(uploads);
    if (uploads != 0) state.SkipWithError("an unchanged presentation was uploaded again");
}
BENCHMARK(BM_RedrawUnchangedPresentation)->Unit(benchmark::kMillisecond);

} // namespace

#else

// Built without the application library (bench/CMakeLists.txt must link vestari_app for this one).
static void BM_FrameViewNotLinked(benchmark::State& state) {
    for (auto _ : state) {
    }
    state.SkipWithError("frame_view_bench needs vestari_app and Qt: link it against vestari_app");
}
BENCHMARK(BM_FrameViewNotLinked);

#endif
