// One rebuild of the runtime controls bar, its grid and the on-screen pad after a session publication, offscreen,
// with the save-state and battery-save file checks: target a median of at most 0.5 ms.
#include <benchmark/benchmark.h>

#if __has_include(<QApplication>)

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <memory>

#include "cores/LibretroCoreFactory.h"
#include "platform/MainLoop.h"
#include "platform/WorkerPool.h"
#include "session/EmulationSession.h"
#include "session/SessionLibrary.h"
#include "support/FolderSessionLibrary.h"
#include "support/TestSupport.h"
#include "views/game-screen/InputPadView.h"
#include "views/game-screen/RuntimeControlsBar.h"

namespace {

using namespace vestari;
using namespace std::chrono_literals;

// Holds a loaded, paused session together with the two widgets that show it. Member order matters:
// home comes before library, whose initializer reads home.path(), and clock comes before loop.
// Members are destroyed in reverse, so the pad and the bar go before the session the pad was built
// on, and the QApplication goes last, after both widgets.
struct Stage {
    std::unique_ptr<QApplication> app;
    testing::ScopedHome home;
    ManualClock clock;
    ManualMainLoop loop{clock};
    WorkerPool pool{2};
    FolderSessionLibrary library{home.path() / "ROMs"};
    std::unique_ptr<EmulationSession> session;
    std::unique_ptr<RuntimeControlsBar> bar;
    std::unique_ptr<InputPadView> pad;
    bool ready = false;

    Stage() {
        // Qt picks its platform plugin while QApplication is being constructed, so the variable
        // has to be set before that.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps a reference to argc and uses the argv array for as long as it lives,
        // hence the static storage instead of constructor locals.
        static int argc = 1;
        static char name[] = "runtime_controls_bench";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        register_libretro_cores();
        const Bytes rom = testing::read_file(std::filesystem::path(VESTARI_FIXTURES_DIR) / "nes" / "tone.nes");
        testing::write_file(home.path() / "ROMs" / "tone.nes", rom);
        const ROMItem item = ROMItem::make("Tone", ConsoleKind::nes, "tone.nes", static_cast<std::int64_t>(rom.size()));
        library.add(item);
        SessionServices services;
        services.audioOutput = std::make_shared<SessionAudioOutput>();
        session = std::make_unique<EmulationSession>(loop, pool, services);
        session->load(item, library);
        // Nothing else turns this loop, so the load advances only as posted work is run here.
        // After 20 seconds without a running status the constructor returns with ready still false
        // and with bar and pad still null.
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < limit && !session->status()->isRunning()) {
            loop.runPending();
            loop.waitForPosted(5ms);
        }
        if (!session->status()->isRunning()) return;
        session->pause();
        bar = std::make_unique<RuntimeControlsBar>(RuntimeControlsActions{});
        bar->resize(1000, 230);
        pad = std::make_unique<InputPadView>(*session);
        bar->show();
        pad->show();
        ready = true;
    }

    // Takes a fresh snapshot of the session's published values, builds both models from it and
    // hands them to the bar, then lets the pad read the session itself. It dereferences bar and
    // pad, so it may be called only when ready is true.
    void rebuild(std::int64_t slot) {
        RuntimeControlGridInputs in;
        in.selectedROM = session->selectedROM().get();
        in.status = session->status().get();
        in.isLoading = session->isLoading();
        in.canControlRuntime = session->canControlRuntime();
        in.canLoadSelectedSaveState = can_load_selected_save_state(*session, slot);
        in.cpsButtonPreset = session->cpsButtonPreset().get();
        in.saveStateSlot = slot;
        bar->present(RuntimeControlGridModel::make(in), RuntimeControlsBarModel::make(*session, in.selectedROM, slot),
                  {session->isPC98MouseCaptured().get(), session->pc98MediaFiles().get(),
                   session->pc98SelectedDiskIndex().get(), session->pc98TargetDrive().get()});
        pad->refresh();
    }
};

Stage& stage() {
    // Built on the first call and then shared by all repetitions, so the cartridge load is paid
    // once, outside the timed loop.
    static Stage s;
    return s;
}

void BM_RebuildAfterAPublication(benchmark::State& state) {
    auto& s = stage();
    if (!s.ready) return state.SkipWithError("the tone cartridge did not start in Nestopia");
    bool pressed = false;
    std::int64_t slot = 0;
    for (auto _ : state) {
        // A publication: the pad's B pressed or released, which also republishes the merged state.
        pressed = !pressed;
        s.session->setTouchButton(ControllerButton::b, pressed);
        // The slot runs 1, 2, 3, 4, 0 and round again, so consecutive rebuilds ask about different
        // save-state slots.
        slot = (slot + 1) % 5;
        s.rebuild(slot);
    }
    state.counters["target_ms"] = 0.5;
}
// With nine repetitions reported as aggregates, the output includes the median that the target is
// set against.
BENCHMARK(BM_RebuildAfterAPublication)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

} // namespace

#endif
