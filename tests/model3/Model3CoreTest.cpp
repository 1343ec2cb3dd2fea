/*
 * Tests the Model 3 adapter core from its static input mapping up to full runs under an
 * EmulationSession. The mapping tests need no runtime, and the contract tests check what the core
 * answers without a session. The live tests give the core a factory that builds a
 * Model3HostSession from the harness's services, so that loading a ROM starts a fake runtime as a
 * real child process. Frames, the child's input log and its process id then show whether data
 * flows both ways and whether the child ends when it should.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "cores/Model3Core.h"
#include "cores/RuntimeCoreRegistration.h"
#include "platform/Process.h"
#include "model3/Model3SessionFixture.h"
#include "session/EmulatorCoreFactory.h"
#include "session/NESCoreError.h"
#include "session/SessionLoopFixture.h"

namespace vestari {
namespace {

using P = Model3CabinetControlProfile;

// A file that does not exist yet reads as empty, so a polling loop can start before the child has
// created its log.
std::string text_or_empty(const std::filesystem::path& path) {
    return std::filesystem::exists(path) ? testing::read_text(path) : std::string();
}

// Starts from a default state, so a case differs from idle input just in the fields its lambda
// sets.
ControllerState pressed(std::function<void(ControllerState&)> change) {
    ControllerState s;
    change(s);
    return s;
}

TEST(Model3CoreInput, WordsByLayout) {
    const struct {
        const char* name;
        P profile;
        ControllerState state;
        std::uint32_t word;
    } cases[] = {
        {"keyboard L", P::standard, pressed([](auto& s) { s.l = true; }), 0x4},
        {"L from a physical shoulder", P::standard,
         pressed([](auto& s) { s.l = true; s.physicalLeftShoulderPressed = true; }), 0},
        {"R from a physical trigger, test switch", P::standard,
         pressed([](auto& s) { s.r = true; s.physicalRightTriggerPressed = true; s.mameTest = true; }), 0x8},
        {"buttons", P::standard, pressed([](auto& s) { s.a = s.b = s.x = s.y = s.start = s.select = s.up = true; }),
         0xF13},
        {"trigger 0.2 beats the physical flag", P::sequentialWithView,
         pressed([](auto& s) { s.rightTriggerValue = 0.2f; s.physicalRightTriggerPressed = false; }), 0x1000},
        {"trigger 0.1", P::sequentialWithView,
         pressed([](auto& s) { s.rightTriggerValue = 0.1f; s.physicalRightTriggerPressed = true; }), 0},
        {"brake from L, shift down, view", P::sequentialWithView, pressed([](auto& s) { s.l = true; s.a = true; }),
         0x4 | 0x2000 | 0x2000000 | 0x4000000},
        {"right stick (0.5, 0.5)", P::fourSpeedWithFourViews,
         pressed([](auto& s) { s.rightStickX = 0.5f; s.rightStickY = 0.5f; }), 0x400000 | 0x200000},
        {"right stick left, Y absent", P::fourSpeedWithFourViews, pressed([](auto& s) { s.rightStickX = -0.5f; }),
         0x100000},
        {"gears together", P::fourSpeedWithFourViews, pressed([](auto& s) { s.a = s.y = true; }), 0x80000 | 0x10000},
        {"sequential four views: ABXY silent", P::sequentialWithFourViews,
         pressed([](auto& s) { s.a = s.b = s.x = s.y = true; s.rightStickY = -0.9f; }), 0x800000},
        {"harley", P::harley,
         pressed([](auto& s) { s.a = s.b = s.x = true; s.physicalRightShoulderPressed = true; }),
         0x4000000 | 0x8000000 | 0x10000000 | 0x1000000},
        {"handbrake and view", P::fourSpeedWithViewAndHandbrake,
         pressed([](auto& s) { s.physicalLeftShoulderPressed = true; s.physicalRightShoulderPressed = true; s.b = true; }),
         0x8000000 | 0x4000000 | 0x40000},
        {"ski", P::ski, pressed([](auto& s) { s.a = s.b = s.x = s.y = s.r = true; }),
         0x8 | 0x100 | 0x200 | 0x20000000 | 0x40000000 | 0x80000000},
    };
    // The name is printed on a mismatch, and the loop goes on to the remaining cases.
    for (const auto& c : cases) EXPECT_EQ(Model3Core::inputWord(c.state, c.profile), c.word) << c.name;
}

// This layout drives two levers, so the d-pad's up sets one bit for each: 0x10 and 0x1000, plus
// 0x2 for start. The analogue sticks act separately, and pushing them apart gives 0x40 from one
// and 0x800 from the other.
TEST(Model3CoreInput, VirtualOnUsesTheTwinSticks) {
    const struct {
        const char* name;
        ControllerState state;
        std::uint32_t word;
    } cases[] = {
        {"d-pad up moves both levers, start", pressed([](auto& s) { s.up = true; s.start = true; }), 0x10 | 0x1000 | 0x2},
        {"sticks apart", pressed([](auto& s) { s.leftStickX = -0.9f; s.rightStickX = 0.9f; s.rightStickY = 0.0f; }),
         0x40 | 0x800},
        {"triggers and thumb buttons", pressed([](auto& s) { s.a = s.b = s.x = true; }), 0x100 | 0x200 | 0x4000},
        {"Y is the right thumb button, select kept", pressed([](auto& s) { s.y = true; s.select = true; }), 0x1 | 0x8000},
    };
    for (const auto& c : cases) EXPECT_EQ(Model3Core::inputWord(c.state, P::virtualOn), c.word) << c.name;
}

TEST(Model3CoreInput, RacingValues) {
    // Profiles without racing controls give an empty result, which tests as false, rather than a
    // set of zeros.
    EXPECT_FALSE(Model3Core::racingInput(ControllerState{}, P::ski));
    EXPECT_FALSE(Model3Core::racingInput(ControllerState{}, P::standard));
    // A stick offset of 0.0005 counts as centred, so the d-pad's right takes over and steers fully
    // to 1.0.
    auto r = Model3Core::racingInput(pressed([](auto& s) { s.leftStickX = 0.0005f; s.right = true; }), P::harley);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->steering, 1.0f);
    // Steering is clamped to -1..1, so -2.0 becomes -1.0, while a trigger value inside the range
    // passes through as 0.4.
    r = Model3Core::racingInput(pressed([](auto& s) { s.leftStickX = -2.0f; s.rightTriggerValue = 0.4f; }), P::harley);
    EXPECT_EQ(r->steering, -1.0f);
    EXPECT_FLOAT_EQ(r->accelerator, 0.4f);
    // Opposite d-pad directions cancel to 0. R with no physical flag and no trigger value means
    // full throttle.
    r = Model3Core::racingInput(pressed([](auto& s) { s.left = s.right = true; s.r = true; s.l = true; s.x = true; }),
                                P::fourSpeedWithFourViews);
    EXPECT_EQ(r->steering, 0.0f);
    EXPECT_EQ(r->accelerator, 1.0f);
    EXPECT_EQ(r->brake, 0.0f) << "X held blocks the L brake";
    // The physical right shoulder keeps R from acting as the accelerator, and a left trigger value
    // of 3 is clamped to a full brake of 1.
    r = Model3Core::racingInput(pressed([](auto& s) { s.r = true; s.physicalRightShoulderPressed = true; s.leftTriggerValue = 3; }),
                                P::sequentialWithView);
    EXPECT_EQ(r->accelerator, 0.0f);
    EXPECT_EQ(r->brake, 1.0f);
}

TEST(Model3CoreContract, FixedAnswersAndMissingSession) {
    Model3Core core;
    EXPECT_EQ(core.console(), ConsoleKind::model3);
    EXPECT_DOUBLE_EQ(core.nominalFrameRate(), 60.0988);
    // Neither 7999 nor NaN is accepted: the rate stays at 48000 until the valid 44100 is set.
    core.setAudioSampleRate(7999);
    core.setAudioSampleRate(NAN);
    EXPECT_EQ(core.audioSampleRate(), 48000);
    core.setAudioSampleRate(44100);
    EXPECT_EQ(core.audioSampleRate(), 44100);
    try {
        core.load({}, std::nullopt);
        // Reached just when load did not throw, which would otherwise let the test pass unnoticed.
        ADD_FAILURE();
    } catch (const NESCoreError& e) {
        EXPECT_EQ(e.text(), "Missing Model 3 ROM file path.");
    }
    try {
        core.stepFrame();
        ADD_FAILURE();
    } catch (const NESCoreError& e) {
        EXPECT_EQ(e.text(), "Upstream Supermodel host session is not running.");
    }
    // Without a session, saving state is an error, but asking for save RAM gives empty data and a
    // reset is harmless.
    EXPECT_THROW(core.serializeState(), NESCoreError);
    EXPECT_TRUE(core.saveRAMData().empty());
    EXPECT_NO_THROW(core.reset());
}

TEST(Model3CoreContract, WithoutARuntimeTheLoadSaysWhereItLooked) {
    testing::ScopedHome home;
    testing::ScopedEnv solo("VESTARI_MODEL3_HOST_EXECUTABLE", std::nullopt);
    // Registration comes before the factory is used, so that the route is the adapter and makeCore
    // gives a Model3Core.
    register_runtime_cores();
    EXPECT_EQ(EmulatorCoreFactory::route(ConsoleKind::model3), EmulatorCoreFactory::Route::adapter);
    auto core = EmulatorCoreFactory::makeCore(ConsoleKind::model3);
    ASSERT_TRUE(dynamic_cast<Model3Core*>(core.get()));
    // With no override in the environment, the search ends beside the running test program, and
    // the error must name that full path.
    const auto bundle = executable_directory() / "Supermodel" / "bin" / "supermodel";
    try {
        core->load({}, home.path() / "scud.zip");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.description(), "Supermodel executable was not found at " + bundle.string() + ".");
    }
}

class Model3CoreLiveTest : public ::testing::Test {
protected:
    // Declared before the core, whose factory reaches it through this. Members are destroyed in
    // reverse order, so the core and its session go while the harness still exists.
    testing::Model3SessionHarness h;
    Model3Core core{[this](const std::filesystem::path& rom) {
        return std::make_unique<Model3HostSession>(rom, h.services());
    }};
};

TEST_F(Model3CoreLiveTest, FramesInputAndResets) {
    // The child takes its settings from the environment when it is launched, so these must be set
    // before load.
    h.setEnv("FAKE_MODEL3_INPUT_LOG", (h.home.path() / "input.log").string());
    h.setEnv("FAKE_MODEL3_FPS", "200");
    core.load({}, h.rom);
    EXPECT_EQ(core.cabinetControlProfile(), P::fourSpeedWithFourViews);
    EmulatorFrame frame = core.stepFrame();
    EXPECT_EQ(frame.width(), 496);
    EXPECT_EQ(frame.height(), 384);
    EXPECT_TRUE(frame.isVerticallyFlipped);
    EXPECT_EQ(frame.pixelFormat, EmulatorFramePixelFormat::rgba8);
    ASSERT_TRUE(frame.sourceFrameID);
    // The fake runtime's first pixel byte is the frame number modulo 251, which ties the picture
    // to its id: frame 300 would start with 49.
    EXPECT_EQ(frame.pixels()[0], *frame.sourceFrameID % 251);
    EXPECT_EQ(frame.diagnosticText, "Upstream Supermodel mmap frame " + std::to_string(*frame.sourceFrameID) +
                                        " \u00B7 NetBoard Solo");
    EXPECT_DOUBLE_EQ(*frame.displayAspectRatio, 496.0 / 384.0);
    EXPECT_EQ(core.hostVideoSize(), std::make_pair(496, 384));

    // Start belongs to player 1 here and select to player 0. If player 1 leaked into the mapping,
    // bit 0x2 would show up in the log.
    core.setControllerState(pressed([](auto& s) { s.start = true; }), 1);
    core.setControllerState(pressed([](auto& s) { s.select = true; s.leftStickX = 0.5f; }), 0);
    const std::string log = (h.home.path() / "input.log").string();
    // The child logs input in its own time, so this polls for up to 200 × 5 ms, about one second.
    for (int i = 0; i < 200 && text_or_empty(log).find("word=1 ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string input = testing::read_text(log);
    // A half-right stick arrives as 191, which is 0.75 × 255 rounded down.
    EXPECT_NE(input.find("word=1 flag=1 steering=191 accelerator=0 brake=0"), std::string::npos) << input;
    EXPECT_EQ(input.find("word=2 "), std::string::npos) << "player 1 never reaches the mapping";

    // Kept so that the later checks can show that reset started a different process and that the
    // first one is gone.
    const int first = *core.hostSession()->childProcessID();
    core.reset();
    ASSERT_TRUE(core.hostSession()->childProcessID());
    EXPECT_NE(*core.hostSession()->childProcessID(), first);
    core.shutdown();
    // Signal 0 sends nothing and just tests whether the process exists.
    EXPECT_EQ(::kill(first, 0), -1);
    // Shutdown also forgets what the ROM had set: the control profile returns to standard and the
    // video size is empty.
    EXPECT_EQ(core.cabinetControlProfile(), P::standard);
    EXPECT_FALSE(core.hostVideoSize());
}

TEST(Model3CoreSession, HeadlessLoadOfScudRunsAgainstTheFakeRuntime) {
    testing::Model3SessionHarness h;
    h.setEnv("FAKE_MODEL3_INPUT_LOG", (h.home.path() / "input.log").string());
    h.setEnv("FAKE_MODEL3_FPS", "240");
    testing::SessionLoopFixture f;
    SessionServices services;
    services.audioOutput = std::make_shared<testing::RecordingAudioOutput>();
    services.batterySaves = std::make_shared<testing::RecordingBatteryStorage>(f.home.path() / "Saves");
    int pid = 0;
    services.makeCore = [&](ConsoleKind) -> std::unique_ptr<EmulatorCore> {
        return std::make_unique<Model3Core>([&](const std::filesystem::path& rom) {
            auto session = std::make_unique<Model3HostSession>(rom, h.services());
            return session;
        });
    };
    f.session = std::make_unique<EmulationSession>(f.loop, f.pool, services);
    ASSERT_TRUE(f.load(ConsoleKind::model3, "scud.zip", "Scud Race")) << "loaded and running";
    auto* core = dynamic_cast<Model3Core*>(f.session->core());
    ASSERT_TRUE(core);
    pid = *core->hostSession()->childProcessID();
    // The button goes in through the session, so the word must travel from there through the core
    // to the child. Start is bit 0x2, hence "word=2 " in the log.
    f.session->setTouchButton(ControllerButton::start, true);
    // A set counts distinct frames, since a step with no newer frame can return the same id again.
    std::set<std::uint64_t> ids;
    std::string status;
    // The sleeps alone add up to 600 ms, in which 240 frames per second give about 144 frames.
    // Asking for more than 50 leaves room for a slow machine.
    for (int step = 0; step < 300; ++step) {
        f.session->stepOneFrame();
        const auto frame = core->stepFrame();
        ids.insert(*frame.sourceFrameID);
        status = *frame.diagnosticText;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GT(ids.size(), 50u) << "new frames keep coming";
    EXPECT_EQ(status.rfind("Upstream Supermodel mmap frame ", 0), 0u);
    EXPECT_NE(testing::read_text(h.home.path() / "input.log").find("word=2 "), std::string::npos)
        << "the start button's word reached the runtime";
    // Unloading needs the loop to run its pending work, so the test keeps pumping it for up to 400
    // × 5 ms. A child that has exited but has not been waited for still answers signal 0, so the
    // final -1 proves that it was reaped too.
    f.session->unloadCurrentROM();
    for (int i = 0; i < 400 && ::kill(pid, 0) == 0; ++i) {
        f.loop.runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(::kill(pid, 0), -1) << "unload stops and reaps the child";
}

// A cabinet link may wait 120 s for its first frame, longer than the session's 90 s load time-out: the
// time-out wins, and the start's late success is dropped with its core shut down, which ends the child.
TEST(Model3CoreSession, ALinkStartOutlastingTheLoadTimeOutIsDroppedAndItsChildStopped) {
    testing::Model3SessionHarness h;
    h.defaults.set(Model3CabinetNetworkPreferences::key("scud", "mode"), Json("cabinetA"));
    h.defaults.set(Model3CabinetNetworkPreferences::key("scud", "peerAddress"), Json("192.168.1.20"));
    h.setEnv("FAKE_MODEL3_BEHAVIOUR", "never-publish");
    testing::SessionLoopFixture f;
    ASSERT_EQ(EmulationSession::loadingTimeout(ConsoleKind::model3), std::chrono::seconds(90));

    // These are atomic because the sleep hook runs on the starting thread while the test thread
    // reads the pid and sets the flag.
    std::atomic<int> pid{0};
    std::atomic<bool> timedOut{false};
    // Not an owner: the session belongs to the core that the factory's result goes to.
    Model3HostSession* host = nullptr;
    // The host's first-frame wait runs on its own manual clock: past 95 s it waits for the session's
    // time-out, then the test publishes the frame the wait was after.
    h.onSleep = [&] {
        if (host && !pid) pid = host->childProcessID().value_or(0);
        // Up to 95 s the hook returns at once, so the host's clock runs ahead with little real
        // waiting.
        if (h.clock.now() < std::chrono::seconds(95)) return;
        while (!timedOut) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The hand writes into the runtime's shared file, so the host takes its frame for one from
        // the child. It is created once and publishes when the mapping is ready.
        if (!h.hand) h.hand = std::make_unique<testing::MappingHand>(h.runtimeDirectory() / "model3-shared-state.mmap");
        if (h.hand->ready()) h.hand->publish(1);
    };
    SessionServices services;
    services.audioOutput = std::make_shared<testing::RecordingAudioOutput>();
    services.batterySaves = std::make_shared<testing::RecordingBatteryStorage>(f.home.path() / "Saves");
    services.makeCore = [&](ConsoleKind) -> std::unique_ptr<EmulatorCore> {
        return std::make_unique<Model3Core>([&](const std::filesystem::path& rom) {
            auto session = std::make_unique<Model3HostSession>(rom, h.services());
            host = session.get();
            return session;
        });
    };
    f.session = std::make_unique<EmulationSession>(f.loop, f.pool, services);
    testing::write_file(f.home.path() / "ROMs" / "scud.zip", Bytes{1, 2, 3});
    f.item = ROMItem::make("Scud Race", ConsoleKind::model3, "scud.zip", 3);
    f.library.add(f.item);
    // Loading is started directly and not awaited, because the test needs it still pending.
    f.session->load(f.item, f.library);

    // The child is up and the host waits (its clock well past the solo 60 s) when the session gives up.
    for (int i = 0; i < 20000 && h.clock.now() < std::chrono::seconds(95); ++i) {
        f.loop.runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(h.clock.now(), std::chrono::seconds(95)) << "the link start waits past 60 s";
    ASSERT_GT(pid.load(), 0);
    EXPECT_TRUE(f.session->isLoading());
    // The session's loop has a clock of its own, so this fires the load time-out without moving
    // the host's wait.
    f.loop.advance(std::chrono::seconds(90));
    EXPECT_EQ(f.session->status().get(), EmulatorStatus::failed("Loading timed out: Scud Race"));
    // Releases the sleep hook, which now publishes the late frame.
    timedOut = true;

    // The late first frame ends the start; its result must not load the game, and the child goes.
    for (int i = 0; i < 4000 && ::kill(pid, 0) == 0; ++i) {
        f.loop.runPending();
        f.loop.waitForPosted(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(::kill(pid, 0), -1) << "the dropped start's child is stopped and reaped";
    EXPECT_FALSE(f.session->core());
    EXPECT_FALSE(f.session->status()->isRunning());
    // The late success must not replace the failure that the user was already shown.
    EXPECT_EQ(f.session->status().get(), EmulatorStatus::failed("Loading timed out: Scud Race"));
}

} // namespace
} // namespace vestari
