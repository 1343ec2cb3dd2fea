// A Dreamcast game played end to end: the factory's row, the default session mode (the service stand-in
// failing over to the helper), the fake Flycast, input out and frames in, and an unload that leaves nothing.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <sstream>

#include "cores/RuntimeCoreRegistration.h"
#include "flycast/DreamcastCore.h"
#include "flycast/FlycastFallbackSharedMemorySession.h"
#include "flycast/FlycastServiceSharedMemorySession.h"
#include "flycast/FlycastSharedMemoryHostSession.h"
#include "session/EmulatorCoreFactory.h"
#include "session/PlaceholderCore.h"
#include "session/SessionLoopFixture.h"
#include "support/XvfbDisplay.h"

namespace vestari {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// The table shows what the switch accepts: an unset variable and words outside the off list leave
// the adapter on, and off words count in any letter case ("False", "NO"). The text is compared
// untrimmed, so " no" with its leading space still means on. Registration runs once before the
// loop, so the variable has to be read at each makeCore call for the later rows to pass.
TEST(DreamcastFactoryRow, FollowsTheRuntimeSwitch) {
    register_runtime_cores();
    // The optional separates an unset variable (nullopt) from a set one. The bool tells whether
    // the real adapter is expected.
    const std::pair<std::optional<const char*>, bool> cases[] = {
        {std::nullopt, true}, {"1", true}, {"yes", true}, {"0", false}, {"False", false}, {"NO", false}, {" no", true}};
    for (const auto& [value, adapter] : cases) {
        // Scoped to one turn of the loop, so a row's value cannot reach the next row. It must
        // stand before makeCore, which reads it.
        ScopedEnv enabled("VESTARI_DREAMCAST_CORE_ENABLED", value ? std::optional<std::string>(*value) : std::nullopt);
        auto core = EmulatorCoreFactory::makeCore(ConsoleKind::dreamcast);
        EXPECT_EQ(dynamic_cast<DreamcastCore*>(core.get()) != nullptr, adapter) << value.value_or("(unset)");
        // Checked as the exact opposite of the line above: a switched-off console still gets a
        // core, the placeholder, and not a null pointer.
        EXPECT_EQ(dynamic_cast<PlaceholderCore*>(core.get()) != nullptr, !adapter);
        EXPECT_EQ(core->console(), ConsoleKind::dreamcast);
    }
}

TEST(DreamcastSession, LoadsThroughTheFactoryAndLeavesNothingAfterUnload) {
    // The fake is a separately built program. Asserting that it exists makes a missing build show
    // up here and not as a failed load further down.
    const fs::path fake = fs::path(VESTARI_FIXTURES_DIR) / "fake_flycast" / "fake_flycast";
    ASSERT_TRUE(fs::exists(fake)) << fake;
    register_runtime_cores();
    testing::SessionLoopFixture f;
    const fs::path work = f.home.path() / "dreamcast-work";
    // Passing nullopt clears what the developer's shell may have set, so the default path is what
    // gets tested. All these variables must be in place before the load, which is when the core
    // and its sessions are made.
    ScopedEnv enabled("VESTARI_DREAMCAST_CORE_ENABLED", std::nullopt);
    ScopedEnv mode("VESTARI_DREAMCAST_CORE_SESSION_MODE", std::nullopt);
    ScopedEnv strict("VESTARI_FLYCAST_XPC_STRICT", std::nullopt);
    ScopedEnv app("VESTARI_DREAMCAST_CORE_HOST_APP", fake.string());
    ScopedEnv workDir("VESTARI_DREAMCAST_CORE_WORK_DIR", work.string());
    ScopedEnv scale("VESTARI_FLYCAST_RENDER_SCALE", "Native");
    ScopedEnv fakeMode("FAKE_FLYCAST_MODE", std::nullopt);

    SessionServices services;
    services.audioOutput = std::make_shared<testing::RecordingAudioOutput>();
    services.batterySaves = std::make_shared<testing::RecordingBatteryStorage>(f.home.path() / "Saves");
    // The session makes its core through this callback, so the load goes through the same factory
    // row as in the test above.
    services.makeCore = [](ConsoleKind console) { return EmulatorCoreFactory::makeCore(console); };
    f.session = std::make_unique<EmulationSession>(f.loop, f.pool, services);
    ASSERT_TRUE(f.load(ConsoleKind::dreamcast, "crazy.gdi", "Crazy Taxi")) << "loaded and running";

    auto* core = dynamic_cast<DreamcastCore*>(f.session->core());
    ASSERT_TRUE(core);
    // With no session mode set, the core holds a pair of sessions: a primary and a fallback that
    // takes over when the primary cannot start. A null result here means the default mode has
    // changed.
    auto* pair = dynamic_cast<FlycastFallbackSharedMemorySession*>(core->session());
    ASSERT_TRUE(pair);
    // A cast to a reference throws on the wrong type, so no null check follows. The helper is the
    // half that owns the running child process.
    auto& helper = dynamic_cast<FlycastExternalSharedMemoryHelperSession&>(pair->fallback());
    // Copied now, because the helper object is not to be touched after the unload, while the pid
    // is still needed to prove that the child is gone.
    const pid_t pid = *helper.lastProcessIdentifier();
    // Signal 0 sends nothing; it only asks whether the process exists.
    ASSERT_EQ(::kill(pid, 0), 0);

    f.session->setTouchButton(ControllerButton::a, true);
    // Empty until a frame with pixels arrives. An empty optional compares unequal to 0x0020, so
    // the loop below keeps stepping through missing frames.
    std::optional<std::uint16_t> echoed;
    EmulatorFrame frame;
    // Input and frames cross a process boundary, so the echo arrives some steps late. 600 steps
    // with a 5 ms pause give it at least 3 s, and the loop ends as soon as the mask is seen. The
    // button stays held throughout.
    for (int step = 0; step < 600 && echoed != 0x0020; ++step) {
        f.session->stepOneFrame();
        frame = core->stepFrame();
        // The fake puts the input mask it received into the first two bytes of the picture, low
        // byte first: 0x20 and 0x00 give 0x20 | 0x00 << 8 = 0x0020.
        frame.withPixelBytes([&](std::span<const std::uint8_t> bytes, std::size_t) {
            if (bytes.size() >= 2) echoed = std::uint16_t(bytes[0] | bytes[1] << 8);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(echoed, 0x0020) << "holding A reaches Flycast as mask 0x0020";
    EXPECT_EQ(frame.audioSamples().size(), 1600u);
    for (float s : frame.audioSamples()) ASSERT_EQ(s, 0.0f);
    ASSERT_TRUE(frame.diagnosticText);
    // The frame's text has to name both the transport in use and why the primary was given up, so
    // a silent fallback fails the test.
    EXPECT_NE(frame.diagnosticText->find(" activeRenderer:mmap fallbackFrom:xpc-iosurface fallbackReason:Flycast XPC "
                                         "service proxy is unavailable."),
              std::string::npos)
        << *frame.diagnosticText;
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(frame.diagnosticText->rfind("Dreamcast Flycast frameIndex:", 0), 0u);
    EXPECT_NE(frame.diagnosticText->find(" transport:mmap-metal-direct "), std::string::npos);
    EXPECT_EQ(frame.width(), 640);
    EXPECT_TRUE(fs::exists(work / "sessions"));
    // The folder must hold something during play; otherwise finding it empty after the unload
    // would prove nothing.
    EXPECT_FALSE(fs::is_empty(work / "sessions"));

    f.session->unloadCurrentROM();
    // Waits up to about 4 s until both the child and its folder are gone. The loop has to be
    // pumped meanwhile so that posted work can run. An exited child that has not been waited for
    // still answers signal 0, so this also requires that it was reaped.
    for (int i = 0; i < 400 && (::kill(pid, 0) == 0 || !fs::is_empty(work / "sessions")); ++i) {
        f.loop.runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(::kill(pid, 0), -1) << "no child after unload";
    EXPECT_TRUE(fs::is_empty(work / "sessions")) << "no session folder after unload";
}

// A Dreamcast game of the given fake Flycast mode, through the factory's core and the given session mode.
struct FakeFlycastGame {
    // Members are initialised in the order they stand: the paths come first because the variables
    // below are built from them, and the fixture precedes the paths inside its home. Destruction
    // runs backwards, so the variables are restored before the fixture goes.
    fs::path fake = fs::path(VESTARI_FIXTURES_DIR) / "fake_flycast" / "fake_flycast";
    testing::SessionLoopFixture f;
    fs::path work = f.home.path() / "dreamcast-work";
    fs::path launches = f.home.path() / "launches.txt";
    ScopedEnv enabled{"VESTARI_DREAMCAST_CORE_ENABLED", std::nullopt};
    ScopedEnv strict{"VESTARI_FLYCAST_XPC_STRICT", std::nullopt};
    // Cleared here, so a test that wants a service program must set this variable again after
    // constructing the game.
    ScopedEnv service{"VESTARI_FLYCAST_RUNTIME_SERVICE", std::nullopt};
    ScopedEnv app{"VESTARI_DREAMCAST_CORE_HOST_APP", fake.string()};
    ScopedEnv workDir{"VESTARI_DREAMCAST_CORE_WORK_DIR", work.string()};
    ScopedEnv scale{"VESTARI_FLYCAST_RENDER_SCALE", "Native"};
    // The fake appends to this file at each launch, which lets a test count launches even after
    // the processes have ended.
    ScopedEnv counter{"FAKE_FLYCAST_LAUNCH_COUNTER", launches.string()};
    ScopedEnv mode, fakeMode;

    // A sessionMode of nullopt selects the default pair, while "host-session" selects the child
    // session alone. The constructor prepares the game but does not load it, so a test can watch
    // or abandon the load while it is under way.
    FakeFlycastGame(std::optional<std::string> sessionMode, const char* flycastMode)
        : mode("VESTARI_DREAMCAST_CORE_SESSION_MODE", std::move(sessionMode)), fakeMode("FAKE_FLYCAST_MODE", flycastMode) {
        register_runtime_cores();
        SessionServices services;
        services.audioOutput = std::make_shared<testing::RecordingAudioOutput>();
        services.batterySaves = std::make_shared<testing::RecordingBatteryStorage>(f.home.path() / "Saves");
        services.makeCore = [](ConsoleKind console) { return EmulatorCoreFactory::makeCore(console); };
        f.session = std::make_unique<EmulationSession>(f.loop, f.pool, services);
        // The three bytes written match the size of 3 given to the item below. The fake needs no
        // real disc image.
        testing::write_file(f.home.path() / "ROMs" / "crazy.gdi", Bytes{1, 2, 3});
        f.item = ROMItem::make("Crazy Taxi", ConsoleKind::dreamcast, "crazy.gdi", 3);
        f.library.add(f.item);
    }
    // "launch <pid>" lines of the fake.
    std::vector<pid_t> launched() const {
        std::vector<pid_t> pids;
        // No file yet means nothing has been launched, which is a normal answer while a test
        // polls.
        if (!fs::exists(launches)) return pids;
        std::istringstream lines(testing::read_text(launches));
        // The prefix "launch " has 7 characters, so "launch 4711" yields 4711. Other lines are
        // skipped.
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("launch ", 0) == 0) pids.push_back(pid_t(std::stol(line.substr(7))));
        return pids;
    }
};

// True also for a child that has exited but was not yet waited for, so a false result means ended
// and reaped.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// An abandoned load used to go on launching Flycast in the background (three attempts of the whole
// first-frame budget each), and quitting during one waited for all of them.
TEST(DreamcastSession, AnAbandonedLoadEndsItsFlycastAtOnce) {
    enum class Abandon { timeOut, cancel, sessionGone };
    const struct {
        std::optional<std::string> sessionMode;
        Abandon abandon;
        const char* name;
    } cases[] = {{"host-session", Abandon::timeOut, "child session, time-out"},
                 {"host-session", Abandon::cancel, "child session, cancelled"},
                 {std::nullopt, Abandon::sessionGone, "service falling over to the helper, session gone"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In mode "never" the fake writes no frames, so the load stays pending until it is
        // abandoned.
        FakeFlycastGame game(c.sessionMode, "never");
        auto& f = game.f;
        f.session->load(f.item, f.library);
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The load returns at once and launches in the background. The launch file shows when the
        // child is really up; abandoning earlier would miss the case under test.
        while (game.launched().empty() && std::chrono::steady_clock::now() < bound) {
            f.loop.runPending();
            f.loop.waitForPosted(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(game.launched().size(), 1u);
        const pid_t flycast = game.launched().front();
        ASSERT_TRUE(alive(flycast));
        // The load must still be open here, or the abandoning below would have nothing to end.
        ASSERT_TRUE(f.session->isLoading());

        switch (c.abandon) {
        case Abandon::timeOut:
            // Moves the loop's own clock past the limit, so the time-out fires without a real
            // wait.
            f.loop.advance(EmulationSession::loadingTimeout(ConsoleKind::dreamcast));
            EXPECT_EQ(*f.session->status(), EmulatorStatus::failed("Loading timed out: Crazy Taxi"));
            break;
        case Abandon::cancel: f.session->cancelLoading(); break;
        // Destroys the session in the middle of its load. From here on f.session is null, so the
        // checks after the switch use only the loop, the process and the files.
        case Abandon::sessionGone: f.session.reset(); break;
        }
        const auto abandoned = std::chrono::steady_clock::now();
        // Measured in real time, since the child is a real process. The 3 s limit is far shorter
        // than waiting out the remaining launch attempts.
        while (alive(flycast) && std::chrono::steady_clock::now() < abandoned + std::chrono::seconds(3)) {
            f.loop.runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_FALSE(alive(flycast)) << "Flycast still runs 3 s after the load was abandoned";
        // Longer than the pause between two attempts: nothing more is launched.
        for (int i = 0; i < 50; ++i) {
            f.loop.runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(game.launched().size(), 1u);
        // The folder may never have been created, depending on how far the load got; both outcomes
        // count as nothing left behind.
        EXPECT_TRUE(!fs::exists(game.work / "sessions") || fs::is_empty(game.work / "sessions"));
    }
}

// Loads on the loop's real-time clock, so the load's own time-out is what bounds them. A service that never
// answers the start used to be waited on for 60 s, so the working helper behind it was never reached before the
// 12 s time-out; a Flycast that writes no frames was launched a second time at 11 s only to be killed with the
// load at 12 s.
TEST(DreamcastSession, AStartThatCannotFinishGivesWayBeforeTheLoadTimesOut) {
    const fs::path service = fs::path(VESTARI_FIXTURES_DIR) / "fake_flycast_service" / "fake_flycast_service";
    ASSERT_TRUE(fs::exists(service)) << service;
    const struct {
        const char* name;
        std::optional<std::string> sessionMode;
        const char* flycastMode;
        const char* serviceMode; // none: no service program
        bool runs;
        const char* diagnostic; // of the running game's frame
    } cases[] = {
        {"service that never answers the start, helper behind it", std::nullopt, "normal", "silent-start", true,
         " activeRenderer:mmap fallbackFrom:xpc-iosurface fallbackReason:Flycast XPC launch/content staging request "
         "timed out."},
        {"child session, Flycast writes no frames", "host-session", "never", nullptr, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFlycastGame game(c.sessionMode, c.flycastMode);
        // Overrides the cleared value set by the game. It is declared later and so destroyed
        // first, which puts the variables back in the right order.
        ScopedEnv program("VESTARI_FLYCAST_RUNTIME_SERVICE", c.serviceMode ? std::optional(service.string()) : std::nullopt);
        ScopedEnv serviceMode("FAKE_FLYCAST_SERVICE_MODE",
                              c.serviceMode ? std::optional<std::string>(c.serviceMode) : std::nullopt);
        auto& f = game.f;
        f.session->load(f.item, f.library);
        // Well above the load's own time-out, so a load that hangs ends in the assertion below and
        // does not block the test run.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (f.session->isLoading() && std::chrono::steady_clock::now() < bound)
            f.runInRealTime(std::chrono::milliseconds(50));
        ASSERT_FALSE(f.session->isLoading());
        const std::string status = f.session->status()->displayText();
        // Holds for both rows: the one that cannot run must also fail for its own reason, before
        // the general time-out cuts it off.
        EXPECT_EQ(status.find("Loading timed out"), std::string::npos) << status;
        EXPECT_EQ(f.session->status()->isRunning(), c.runs) << status;
        // One launch in either row: the helper starts once behind the silent service, and the
        // Flycast without frames gets no second attempt that could not finish.
        EXPECT_EQ(game.launched().size(), 1u);
        if (c.runs) {
            auto* core = dynamic_cast<DreamcastCore*>(f.session->core());
            ASSERT_TRUE(core);
            const EmulatorFrame frame = core->stepFrame();
            ASSERT_TRUE(frame.diagnosticText);
            EXPECT_NE(frame.diagnosticText->find(c.diagnostic), std::string::npos) << *frame.diagnosticText;
        }
        f.session->unloadCurrentROM();
        f.loop.runPending();
        // Unlike the first test, nothing is polled here: the child must be gone after the unload
        // and a single pump of the loop.
        for (pid_t pid : game.launched()) EXPECT_FALSE(alive(pid));
    }
}

// A Flycast that only shows its window (no frame files) reaches the player through screenshots of it,
// within the Dreamcast loading time-out, on the loop's real-time clock.
TEST(DreamcastSession, WindowOnlyFlycastIsShownThroughScreenshotsBeforeTheLoadTimesOut) {
    // Declared before the game so that the display is there when Flycast opens its window and
    // outlives the game.
    testing::XvfbDisplay xvfb;
    FakeFlycastGame game("host-session", "window");
    ScopedEnv hz("FAKE_FLYCAST_HZ", "20");
    auto& f = game.f;
    f.session->load(f.item, f.library);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (f.session->isLoading() && std::chrono::steady_clock::now() < bound) f.runInRealTime(std::chrono::milliseconds(50));
    ASSERT_TRUE(f.session->status()->isRunning()) << f.session->status()->displayText();
    EXPECT_EQ(game.launched().size(), 1u);

    auto* core = dynamic_cast<DreamcastCore*>(f.session->core());
    ASSERT_TRUE(core);
    // In "host-session" mode the core holds the child session directly, with no pair around it.
    auto* child = dynamic_cast<FlycastSharedMemoryHostSession*>(core->session());
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->usesScreenshotFallback());
    // Every step reads a fresh screenshot: the frame numbers go on from the first one.
    for (int step = 0; step < 200 && child->screenshotFallbackFrameIndex() < 3; ++step) {
        f.session->stepOneFrame();
        f.runInRealTime(std::chrono::milliseconds(10));
    }
    EXPECT_GE(child->screenshotFallbackFrameIndex(), 3u);
    const EmulatorFrame frame = core->stepFrame();
    EXPECT_EQ(frame.width(), 640);
    EXPECT_EQ(frame.height(), 480);
    ASSERT_TRUE(frame.diagnosticText);
    EXPECT_EQ(frame.diagnosticText->rfind("Dreamcast Flycast frameIndex:", 0), 0u) << *frame.diagnosticText;
    const pid_t flycast = game.launched().front();
    f.session->unloadCurrentROM();
    f.loop.runPending();
    EXPECT_FALSE(alive(flycast));
}

} // namespace
} // namespace vestari

namespace vestari {
namespace {

// The runtime service dying in play hands the game to the fallback Flycast, which starts it again from boot:
// that used to happen without a word. The status line now says what the player lost.
TEST(DreamcastSession, AServiceThatDiesInPlayRestartsTheGameWithAWord) {
    const fs::path service = fs::path(VESTARI_FIXTURES_DIR) / "fake_flycast_service" / "fake_flycast_service";
    ASSERT_TRUE(fs::exists(service)) << service;
    // The default mode with a working service behind it: the service plays first and the fake
    // Flycast waits as the fallback.
    FakeFlycastGame game(std::nullopt, "normal");
    ScopedEnv program("VESTARI_FLYCAST_RUNTIME_SERVICE", service.string());
    ScopedEnv serviceMode("FAKE_FLYCAST_SERVICE_MODE", "normal");
    auto& f = game.f;
    f.session->load(f.item, f.library);
    const auto loadBound = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (!f.session->status()->isRunning() && std::chrono::steady_clock::now() < loadBound)
        f.runInRealTime(std::chrono::milliseconds(50));
    ASSERT_TRUE(f.session->status()->isRunning()) << f.session->status()->displayText();
    auto* core = dynamic_cast<DreamcastCore*>(f.session->core());
    ASSERT_TRUE(core);
    auto* pair = dynamic_cast<FlycastFallbackSharedMemorySession*>(core->session());
    ASSERT_TRUE(pair);
    // Throws if the primary is of another type. The pid below is what proves that the service, and
    // not the fallback, runs the game; without it, the kill would test nothing.
    auto& primary = dynamic_cast<FlycastServiceSharedMemorySession&>(pair->primary());
    const auto servicePid = primary.serviceProcessIdentifier();
    ASSERT_TRUE(servicePid) << "the game does not run on the service";
    // Playing for a moment, with no word.
    f.runInRealTime(std::chrono::milliseconds(500));
    ASSERT_TRUE(f.session->status()->isRunning()) << f.session->status()->displayText();

    ::kill(*servicePid, SIGKILL);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    // Three ways out: the notice appears, the game fails, or the time is up. Stopping on failure
    // saves the rest of the 40 s when no notice can come any more.
    while (!f.session->runNotice()->has_value() && f.session->status()->kind() != EmulatorStatus::Kind::failed &&
           std::chrono::steady_clock::now() < bound)
        f.runInRealTime(std::chrono::milliseconds(50));
    EXPECT_EQ(f.session->runNotice().get(), std::optional<std::string>("Flycast restarted; unsaved progress is lost"));
    // The word stands beside a game that still runs: the run controls stay as they were.
    EXPECT_TRUE(f.session->status()->isRunning()) << f.session->status()->displayText();
    // The same core object has to survive the switch: the fallback takes over inside the core,
    // without the session loading the game again. That also keeps the pointer taken earlier usable
    // below.
    ASSERT_EQ(f.session->core(), core);
    ASSERT_TRUE(core->session());
    // The fallback's frames go on coming: the game plays on in it.
    const auto first = core->stepFrame().sourceFrameID;
    std::optional<std::uint64_t> later;
    const auto frames = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A step can return the same frame again with the same ID, so one equal result proves nothing.
    // The loop reads at least once and goes on until the ID changes or 10 s pass; if it never
    // changes, later still equals first and the check fails.
    while (std::chrono::steady_clock::now() < frames && (!later || *later == first)) {
        later = core->stepFrame().sourceFrameID;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(later, first) << "no new frame from the fallback";
    f.session->unloadCurrentROM();
    f.loop.runPending();
    // Covers the Flycast started as the fallback: the unload must end it too, although it was not
    // the session the game began on.
    for (pid_t pid : game.launched()) EXPECT_FALSE(alive(pid));
}

} // namespace
} // namespace vestari
