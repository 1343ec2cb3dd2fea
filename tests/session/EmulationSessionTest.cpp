/*
 * Drives an EmulationSession from loading a game to running, resetting, failing and unloading it,
 * and checks what it tells the outside world. Fakes stand in for controller mapping, battery
 * storage and audio, and scripted cores note the calls they receive, so a test compares records
 * after the fact. Loading happens on a worker pool while its results arrive through a hand-driven
 * main loop with a manual clock, so a test must run that loop before it can see a load finish.
 * Gates hold a core inside its load, which lets a test time out, cancel or replace the load at a
 * known point. The PC-98 tests do the same for disks, drives and mouse capture, and a few tests
 * call the session's static rules directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>

#include "ScriptedCore.h"
#include "library/model/ROMImportError.h"
#include "platform/FileOperations.h"
#include "session/EmulationSession.h"
#include "session/EmulatorCoreFactory.h"
#include "session/NESCoreError.h"
#include "session/PlaceholderCore.h"
#include "support/FolderSessionLibrary.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;
using namespace std::chrono_literals;

namespace {

// Keeps the contexts in the order they were set, the empty ones included, so a test can tell how
// often the mapping changed as well as what it holds now.
class RecordingMapping final : public ControllerMappingContext {
public:
    void setMappingContext(std::optional<ConsoleKind> console, std::optional<std::string> game) override {
        contexts.emplace_back(console, game);
    }
    std::vector<std::pair<std::optional<ConsoleKind>, std::optional<std::string>>> contexts;
};

// Storage whose writes can be made to fail. The throw comes before the entry is added, so `saved`
// holds only the writes that succeeded, in order.
class RecordingBatterySaves final : public BatterySaveStorage {
public:
    explicit RecordingBatterySaves(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::filesystem::path batterySavesDirectory() const override { return folder_; }
    void save(const Bytes& data, const ROMItem& item) override {
        if (failing) throw Error("disk full");
        saved.emplace_back(item.id, data);
    }
    std::vector<std::pair<UUID, Bytes>> saved;
    bool failing = false;

private:
    std::filesystem::path folder_;
};

// Counts calls and makes no sound. Tests compare against a count taken earlier, since loading and
// running may use the output too.
class CountingAudio final : public SessionAudioOutput {
public:
    void reset() override { ++resets; }
    void stop() override { ++stops; }
    int resets = 0, stops = 0;
};

// Shared set-up for the session tests. The order of the members matters: the folder comes first
// because the library and the battery storage take paths from it, the clock comes before the loop
// built on it, and the session comes last because it uses nearly everything above it.
class EmulationSessionTest : public ::testing::Test {
protected:
    EmulationSessionTest()
        : loop(clock),
          library(home.path() / "ROMs"),
          mapping(std::make_shared<RecordingMapping>()),
          batteries(std::make_shared<RecordingBatterySaves>(home.path() / "BatterySaves")),
          audio(std::make_shared<CountingAudio>()) {
        // addGame writes its files straight into this folder, so it has to exist before the first
        // game is added.
        std::filesystem::create_directories(home.path() / "ROMs");
    }

    ~EmulationSessionTest() override {
        // A test that ended early on a failed assertion can leave a worker waiting inside a closed
        // gate. Opening the gates first gives such a load a way to end before the session, and
        // after it the pool, is destroyed.
        for (auto& gate : gates) gate->open();
        session.reset();
    }

    // Scripted cores: each load takes the next script; without one, the factory decides.
    void useScriptedCores() {
        // The services are copied together at this moment, so a test that wants other file
        // operations must set `files` before calling this. The queue of scripts is read later, at
        // load time, so scripts may be added after it.
        SessionServices services;
        services.controllerMapping = mapping;
        services.batterySaves = batteries;
        services.audioOutput = audio;
        services.files = files;
        // Runs when the session needs a core, which can be on a pool thread while the test thread
        // adds scripts; hence the lock. Scripts are handed out first in, first out, so they must
        // be queued in the order in which the loads will ask for cores.
        services.makeCore = [this](ConsoleKind console) -> std::unique_ptr<EmulatorCore> {
            std::lock_guard<std::mutex> guard(scriptsMutex);
            if (scripts.empty()) return EmulatorCoreFactory::makeCore(console);
            // A plain `auto` copies the pair out of the queue. With a reference, pop_front would
            // destroy the script and record still in use below.
            auto [script, record] = scripts.front();
            scripts.pop_front();
            // The script takes the console of the game being loaded, so tests going through the
            // session need not set it.
            script.console = console;
            return std::make_unique<ScriptedCore>(script, record);
        };
        session = std::make_unique<EmulationSession>(loop, pool, services);
    }

    // Sets neither file operations nor a core maker, so the session works with the defaults of
    // SessionServices. Used where the real factory's choice of core is what is being checked.
    void useFactory() {
        SessionServices services;
        services.controllerMapping = mapping;
        services.batterySaves = batteries;
        services.audioOutput = audio;
        session = std::make_unique<EmulationSession>(loop, pool, services);
    }

    // Queues one script and returns its record. The record is shared with the core, so it can
    // still be read after the session has shut the core down and dropped it, which is how the
    // shutdown counts are checked.
    std::shared_ptr<CoreRecord> script(CoreScript s = {}) {
        auto record = std::make_shared<CoreRecord>();
        std::lock_guard<std::mutex> guard(scriptsMutex);
        scripts.emplace_back(std::move(s), record);
        return record;
    }

    // The fixture keeps a share of the gate, so its destructor can open it even if the test
    // returns before doing so itself.
    std::shared_ptr<Gate> gate() {
        gates.push_back(std::make_shared<Gate>());
        return gates.back();
    }

    // Puts a real file on disk and registers a matching item, its size taken from the bytes. The
    // returned copy is the item as it was before any load, so later changes such as the
    // last-played date appear only in the session's own selected item.
    ROMItem addGame(ConsoleKind console, std::string title, std::string fileName, Bytes bytes = Bytes{1, 2, 3}) {
        write_file(home.path() / "ROMs" / fileName, bytes);
        ROMItem item = ROMItem::make(std::move(title), console, fileName, static_cast<std::int64_t>(bytes.size()));
        library.add(item);
        return item;
    }

    // Runs the main loop until the condition holds; the real-time limit only stops a broken test.
    template <class Condition>
    bool drive(Condition condition) {
        // The limit is measured on the real clock, while the session's timers follow the manual
        // one, which this loop does not advance. Waiting here for a slow worker therefore cannot
        // set off a loading time-out.
        auto limit = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            // Pending work runs before the condition is looked at, so a condition that is already
            // true still lets queued callbacks through once.
            loop.runPending();
            if (condition()) return true;
            if (std::chrono::steady_clock::now() > limit) return false;
            // Sleeps until a worker posts something or 5 ms pass, which saves spinning and still
            // rechecks conditions that change without a post, such as a gate being entered.
            loop.waitForPosted(5ms);
        }
    }

    // Suited to a load that starts with nothing running. While a running game is being replaced
    // its status stays `running`, so this would return at once; tests of a second load wait for
    // the selected game's id or for isLoading to turn false instead.
    bool driveUntilRunning() {
        return drive([&] { return session->status()->kind() == EmulatorStatus::Kind::running; });
    }

    ScopedHome home;
    ManualClock clock;
    ManualMainLoop loop;
    WorkerPool pool{2};
    FolderSessionLibrary library;
    std::shared_ptr<RecordingMapping> mapping;
    std::shared_ptr<RecordingBatterySaves> batteries;
    std::shared_ptr<CountingAudio> audio;
    // Copied into the services by useScriptedCores; changing it afterwards has no effect on a
    // session that already exists.
    FileOperations* files = &FileOperations::real();
    std::mutex scriptsMutex;
    std::deque<std::pair<CoreScript, std::shared_ptr<CoreRecord>>> scripts;
    std::vector<std::shared_ptr<Gate>> gates;
    std::unique_ptr<EmulationSession> session;
};

} // namespace

TEST_F(EmulationSessionTest, PlaceholderGameLoadsToRunningWithItsPattern) {
    useFactory();
    ROMItem item = addGame(ConsoleKind::nds, "Pattern", "pattern.nds");
    std::vector<std::optional<LoadingIndicatorState>> states;
    std::vector<EmulatorStatus> statuses;
    // Connecting does not deliver the current value: the first state received is "Reading file"
    // and the first status is `loaded`, not the idle one from before the load. The counts below
    // rely on that.
    auto c1 = session->loadingState().connect([&](const auto& s) { states.push_back(s); });
    auto c2 = session->status().connect([&](const auto& s) { statuses.push_back(s); });

    session->load(item, library);
    EXPECT_TRUE(session->isLoading());
    ASSERT_TRUE(driveUntilRunning());

    // Three steps of progress and then an empty state that takes the indicator away. A further
    // step in the loading sequence changes this count.
    ASSERT_EQ(states.size(), 4u);
    EXPECT_EQ(states[0]->title, "Loading ROM");
    EXPECT_EQ(states[0]->detail, "Reading file");
    EXPECT_EQ(states[0]->progress, 0.15);
    EXPECT_EQ(states[1]->detail, "Starting Nintendo DS core");
    EXPECT_EQ(states[1]->progress, 0.35);
    EXPECT_EQ(states[2]->detail, "Preparing first frame");
    EXPECT_EQ(states[2]->progress, 0.75);
    // The start time stays the same from step to step, so it marks the start of the whole load and
    // not of the step being shown.
    EXPECT_EQ(states[0]->startedAt, states[2]->startedAt);
    EXPECT_FALSE(states[3].has_value());
    EXPECT_EQ(statuses, (std::vector<EmulatorStatus>{EmulatorStatus::loaded(ConsoleKind::nds),
                                                      EmulatorStatus::running(ConsoleKind::nds)}));
    EXPECT_EQ(session->status()->displayText(), "Nintendo DS running");

    auto frame = session->videoOutput().frame();
    EXPECT_EQ(frame.width(), 256);
    // The two 256 by 192 screens of the Nintendo DS stacked in one frame: 2 × 192 = 384.
    EXPECT_EQ(frame.height(), 384);
    EXPECT_EQ(frame.presentationID, 1u);
    EXPECT_EQ(frame.pixels()[0], 82);
    EXPECT_EQ(frame.pixels()[2], 42); // bytes 01 02 03: digest 0, first frame

    auto* core = dynamic_cast<PlaceholderCore*>(session->core());
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->frameIndex(), 2); // the first frame was already visible; the run stepped once at once
    ASSERT_TRUE(session->selectedROM()->has_value());
    EXPECT_TRUE((*session->selectedROM())->lastPlayedAt.has_value()); // the store's marked record
    EXPECT_TRUE(session->isFrameLoopActive());
    EXPECT_EQ(session->runStartCount(), 1u);
    // One context for the whole load: the mapping is switched to the new game once and not cleared
    // first.
    ASSERT_EQ(mapping->contexts.size(), 1u);
    EXPECT_EQ(mapping->contexts[0].first, ConsoleKind::nds);
    EXPECT_EQ(mapping->contexts[0].second, item.id.text());
}

TEST_F(EmulationSessionTest, PathLoadedPlatformsGetEmptyBytesAndTheURL) {
    useScriptedCores();
    auto record = script();
    ROMItem item = addGame(ConsoleKind::mame, "Arcade", "sfiii3.zip", Bytes{9, 9, 9});
    session->load(item, library);
    ASSERT_TRUE(driveUntilRunning());
    // The file holds three bytes, yet the core received none: for this platform the session passes
    // the path and leaves the reading to the core.
    EXPECT_TRUE(record->rom.empty());
    EXPECT_EQ(record->url, home.path() / "ROMs" / "sfiii3.zip");
    EXPECT_EQ(record->count("stepFrame"), 2); // first-frame platform, then the run's first step

    ROMItem cart = addGame(ConsoleKind::nes, "Cart", "cart.nes", Bytes{4, 5});
    auto nes = script();
    session->load(cart, library);
    // Waits for the id because the status already says `running` for the arcade game, so
    // driveUntilRunning would return before the cartridge had loaded.
    ASSERT_TRUE(drive([&] { return (*session->selectedROM())->id == cart.id; }));
    EXPECT_EQ(nes->rom, (Bytes{4, 5}));
    EXPECT_EQ(record->count("shutdown"), 1); // the previous game's core
}

TEST_F(EmulationSessionTest, CoreCallsInLoadOrder) {
    useScriptedCores();
    auto record = script();
    ROMItem item = addGame(ConsoleKind::nes, "Order", "order.nes");
    // Battery files are found by the item's id, not by its title or ROM name. The item must
    // therefore exist before the file can be named, and the file must be there before the load
    // starts.
    write_file(home.path() / "BatterySaves" / (item.id.text() + ".sav"), Bytes{0xAA, 0xBB});
    session->load(item, library);
    ASSERT_TRUE(driveUntilRunning());
    // The order is the contract. Launch profiles come before `load`, even for a NES game, and
    // battery memory follows it. The first `stepFrame` finds the picture to show; from
    // `resetRuntimeAudio` before `resume` onwards the calls belong to starting the run, which ends
    // with its own first step. A single step before the run also shows that the default script's
    // picture is visible at once.
    EXPECT_EQ(record->snapshot(),
              (std::vector<std::string>{"setPC98DOSLaunchProfile", "setDOSLaunchProfile", "load", "loadSaveRAMData",
                                        "setCPSButtonPreset", "stepFrame", "resetRuntimeAudio", "resume",
                                        "resetRuntimeAudio", "setAudioSampleRate", "setCPSButtonPreset",
                                        "stepFrame"}));
    EXPECT_EQ(record->saveRAMLoaded, (Bytes{0xAA, 0xBB})); // handed back after the load
}

TEST_F(EmulationSessionTest, NewerLoadDropsTheOlderOnesResults) {
    useScriptedCores();
    auto slow = gate();
    CoreScript first;
    // The first load will stay inside its core until the gate opens, so the second is certain to
    // be requested while the first is under way.
    first.loadGate = slow;
    auto firstRecord = script(first);
    CoreScript second;
    // 160 by 144 with 2000 coloured pixels in five colours: enough to count as visible at the
    // first step, and a size that tells the second game's picture from the first's.
    second.frame = [](int step) { return make_frame(160, 144, 2000, 5, step); };
    auto secondRecord = script(second);

    ROMItem a = addGame(ConsoleKind::nes, "First", "first.nes");
    ROMItem b = addGame(ConsoleKind::gb, "Second", "second.gb");
    session->load(a, library);
    ASSERT_TRUE(drive([&] { return slow->entered(); }));

    session->load(b, library);
    loop.runPending();
    // The second load waits for the first worker; it shows its own loading state meanwhile.
    EXPECT_EQ(session->loadingState()->value().detail, "Reading file");
    EXPECT_EQ(secondRecord->count("load"), 0);

    slow->open();
    ASSERT_TRUE(driveUntilRunning());
    // The older core finished its load after it had been replaced. It is shut down once and not
    // stepped, so nothing of it can reach the screen.
    EXPECT_EQ(firstRecord->count("shutdown"), 1);
    EXPECT_EQ(firstRecord->count("stepFrame"), 0);
    EXPECT_EQ((*session->selectedROM())->id, b.id);
    EXPECT_EQ(session->status().get(), EmulatorStatus::running(ConsoleKind::gb));
    EXPECT_EQ(session->videoOutput().frame().width(), 160);
    // The first presentation of the session is the second game's frame; neither the replaced load
    // nor a blank picture came before it.
    EXPECT_EQ(session->videoOutput().frame().presentationID, 1u);
    EXPECT_EQ(session->runStartCount(), 1u);
}

TEST_F(EmulationSessionTest, LoadingTimesOutPerPlatform) {
    // The limits grow with the platform, from 12 s for cartridges to 90 s. The tests below choose
    // their clock steps to fall on either side of these values.
    EXPECT_EQ(EmulationSession::loadingTimeout(ConsoleKind::nes), 12s);
    EXPECT_EQ(EmulationSession::loadingTimeout(ConsoleKind::mame), 12s);
    EXPECT_EQ(EmulationSession::loadingTimeout(ConsoleKind::dos), 30s);
    EXPECT_EQ(EmulationSession::loadingTimeout(ConsoleKind::pc98), 30s);
    EXPECT_EQ(EmulationSession::loadingTimeout(ConsoleKind::model2), 45s);
    EXPECT_EQ(EmulationSession::loadingTimeout(ConsoleKind::psp), 60s);
    EXPECT_EQ(EmulationSession::loadingTimeout(ConsoleKind::naomi), 75s);
    EXPECT_EQ(EmulationSession::loadingTimeout(ConsoleKind::model3), 90s);

    useScriptedCores();
    auto slow = gate();
    CoreScript s;
    s.loadGate = slow;
    auto record = script(s);
    ROMItem item = addGame(ConsoleKind::nes, "Slow Cart", "slow.nes");
    session->load(item, library);
    ASSERT_TRUE(drive([&] { return slow->entered(); }));

    // 11.9 s is still inside the NES limit of 12 s; 200 ms more makes 12.1 s and passes it. The
    // time-out fires although the worker is still held in the gate.
    loop.advance(11900ms);
    EXPECT_TRUE(session->isLoading());
    loop.advance(200ms);
    EXPECT_FALSE(session->isLoading());
    EXPECT_EQ(session->status().get(), EmulatorStatus::failed("Loading timed out: Slow Cart"));

    // The core that finishes later is shut down without being shown.
    slow->open();
    ASSERT_TRUE(drive([&] { return record->count("shutdown") == 1; }));
    // Lets through whatever the worker posted along with the shutdown; without it the checks below
    // could pass merely because the late result had not been handled yet.
    loop.runPending();
    EXPECT_EQ(record->count("stepFrame"), 0);
    EXPECT_EQ(session->core(), nullptr);
    // Still 0, so the time-out presents no picture of its own. A load that fails in the core
    // differs here: it presents a blank frame.
    EXPECT_EQ(session->videoOutput().frame().presentationID, 0u);
    EXPECT_EQ(session->status()->kind(), EmulatorStatus::Kind::failed);
}

TEST_F(EmulationSessionTest, SlowGameCubeLoadWithinItsTimeOut) {
    useScriptedCores();
    auto slow = gate();
    CoreScript s;
    s.loadGate = slow;
    script(s);
    ROMItem item = addGame(ConsoleKind::gameCube, "Disc", "disc.iso");
    session->load(item, library);
    ASSERT_TRUE(drive([&] { return slow->entered(); }));
    // 50 s would be far beyond the 12 s of a cartridge, so this platform must have a longer limit
    // of its own.
    loop.advance(50s);
    EXPECT_TRUE(session->isLoading());
    slow->open();
    ASSERT_TRUE(driveUntilRunning());
    loop.advance(60s); // the cancelled time-out never fires
    EXPECT_EQ(session->status().get(), EmulatorStatus::running(ConsoleKind::gameCube));
}

TEST(FirstVisibleFrameTest, StepsUntilAFrameIsVisible) {
    struct Case {
        ConsoleKind console;
        // Steps are numbered from 1, which leaves 0 free to mean that no step matches.
        int visibleAt; // 0: never
        int expectedSteps;
    };
    // With a picture that stays black, the expected count is the platform's limit: 181 steps for
    // NES and Model 2, 19 for 3DS, and a single step where no search is made. The cases visible at
    // 19 and 181 show that the last permitted step still counts.
    const Case cases[] = {
        {ConsoleKind::nes, 0, 181},   {ConsoleKind::threeDS, 0, 19}, {ConsoleKind::model2, 0, 181},
        {ConsoleKind::mame, 0, 1},    {ConsoleKind::dos, 0, 1},      {ConsoleKind::model3, 0, 1},
        {ConsoleKind::nes, 5, 5},     {ConsoleKind::nes, 1, 1},      {ConsoleKind::threeDS, 19, 19},
        {ConsoleKind::nes, 181, 181},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(console_kind::rawValue(c.console)) + " " + std::to_string(c.visibleAt));
        auto record = std::make_shared<CoreRecord>();
        CoreScript script;
        script.console = c.console;
        const int visibleAt = c.visibleAt;
        script.frame = [visibleAt](int step) {
            // 1001 coloured pixels in three colours is just above the threshold for visibility;
            // the other frames are wholly black. Both carry the step number as their id.
            return step == visibleAt ? make_frame(64, 64, 1001, 3, step) : make_frame(64, 64, 0, 0, step);
        };
        ScriptedCore core(script, record);
        auto frame = EmulationSession::firstVisibleFrame(core);
        EXPECT_EQ(core.steps(), c.expectedSteps);
        // The id equals the number of steps, so the frame returned is the last one stepped, also
        // when the search gave up without finding a visible one.
        EXPECT_EQ(frame.sourceFrameID, static_cast<std::uint64_t>(c.expectedSteps));
    }

    auto record = std::make_shared<CoreRecord>();
    CoreScript failing;
    // The frames are black, so the search does reach step 3. The error must then come out of the
    // search; the frames of steps 1 and 2 are not returned in its place.
    failing.stepErrorAt = 3;
    failing.frame = [](int step) { return make_frame(8, 8, 0, 0, step); };
    ScriptedCore core(failing, record);
    EXPECT_THROW(EmulationSession::firstVisibleFrame(core), NESCoreError);
}

TEST(FirstVisibleFrameTest, VisibilityNeedsThreeColoursAnd1001Pixels) {
    // make_frame colours its first pixels with (10 + c, 3c, 0); the rest stay black.
    EXPECT_TRUE(EmulationSession::isVisibleFrame(make_frame(64, 64, 1001, 2, 1))); // two colours + black
    // Both conditions are tested at their edge. 1001 non-black pixels pass and 1000 do not,
    // however many colours there are; and at least three different colours are needed, black being
    // one of them if it occurs.
    EXPECT_FALSE(EmulationSession::isVisibleFrame(make_frame(64, 64, 1000, 5, 1)));
    EXPECT_FALSE(EmulationSession::isVisibleFrame(make_frame(64, 64, 3000, 1, 1))); // one colour + black
    // 32 × 32 = 1024, so the coloured pixels fill the frame and black is absent. Two colours then
    // stay two, where the same two colours on a larger frame make three.
    EXPECT_FALSE(EmulationSession::isVisibleFrame(make_frame(32, 32, 1024, 2, 1))); // no black: two keys
    EXPECT_TRUE(EmulationSession::isVisibleFrame(make_frame(32, 32, 1024, 3, 1)));
    EXPECT_FALSE(EmulationSession::isVisibleFrame(EmulatorFrame()));
    EXPECT_FALSE(EmulationSession::isVisibleFrame(EmulatorFrame::blank()));
}

TEST_F(EmulationSessionTest, GameThatStaysBlackIsShownWithIts181stFrame) {
    useScriptedCores();
    CoreScript s;
    s.frame = [](int step) { return make_frame(16, 16, 0, 0, step); };
    auto record = script(s);
    session->load(addGame(ConsoleKind::snes, "Dark", "dark.sfc"), library);
    ASSERT_TRUE(driveUntilRunning());
    EXPECT_EQ(record->count("stepFrame"), 182); // 181 to find the picture, one by the run
    // The picture shown is the one the search ended with. The run's step has been made, but its
    // frame is not yet presented at this point.
    EXPECT_EQ(session->videoOutput().frame().sourceFrameID, 181u);
}

TEST_F(EmulationSessionTest, LoadFailures) {
    useScriptedCores();
    // The store cannot give a path: no loading state is ever shown.
    ROMItem missing = ROMItem::make("Gone", ConsoleKind::nes, "gone.nes", 3);
    int loadingShown = 0;
    // Counts only states that hold a value, since clearing the indicator is also reported and
    // would otherwise look like a loading state.
    auto watch = session->loadingState().connect([&](const auto& s) { loadingShown += s.has_value(); });
    session->load(missing, library);
    EXPECT_EQ(loadingShown, 0);
    EXPECT_EQ(session->status().get(),
              EmulatorStatus::failed(ROMImportError::missingImportedFile("gone.nes").description()));

    struct Case {
        CoreScript script;
        std::string description;
        bool shutDown;
    };
    CoreScript refusing;
    refusing.loadError = "Missing PS1 disc image path.";
    CoreScript stepping;
    stepping.stepErrorAt = 2;
    // Black frames make the search go on to step 2, where the error waits. A visible first frame
    // would end the search before it and the load would succeed.
    stepping.frame = [](int step) { return make_frame(16, 16, 0, 0, step); };
    const Case cases[] = {{refusing, "Unsupported ROM format: Missing PS1 disc image path.", true},
                          {stepping, "Unsupported ROM format: step failed", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        auto record = script(c.script);
        ROMItem item = addGame(ConsoleKind::nes, "Broken", "broken.nes");
        session->load(item, library);
        ASSERT_TRUE(session->isLoading());
        ASSERT_TRUE(drive([&] { return !session->isLoading(); }));
        EXPECT_EQ(session->status()->text(), c.description);
        EXPECT_FALSE(session->isLoading());
        EXPECT_EQ(session->core(), nullptr);
        // The game that failed stays selected although it has no core, so code that finds a
        // selected game cannot conclude that there is a core to use.
        EXPECT_EQ((*session->selectedROM())->id, item.id);
        // A core whose `load` threw is shut down as well, exactly once.
        EXPECT_EQ(record->count("shutdown"), c.shutDown ? 1 : 0);
        auto frame = session->videoOutput().frame();
        EXPECT_EQ(frame.width(), 256);
        EXPECT_GT(frame.presentationID, 0u); // a blank frame was presented
    }
}

TEST_F(EmulationSessionTest, MediaFailuresShutTheHalfLoadedCoreDownOnce) {
    useScriptedCores();
    for (auto name : {"game-disk1.fdi", "game-disk2.fdi"}) write_file(home.path() / "ROMs" / name, "x");
    // Two disks are needed for the second case below: with a single disk the session inserts
    // nothing during the load, so an error on selecting a disk would not be met.
    ROMItem item = ROMItem::make("Two Disks", ConsoleKind::pc98, "game-disk1.fdi", 1);
    item.mediaFiles = {{"game-disk1.fdi", "disk", std::nullopt, 1, std::nullopt},
                       {"game-disk2.fdi", "disk", std::nullopt, 1, std::nullopt}};
    library.add(item);
    CoreScript badMedia;
    badMedia.mediaError = "no drive";
    CoreScript badSelect;
    badSelect.selectError = "no disk";
    // The same item is loaded again with a new script and record, so the count of one shutdown
    // applies to that core alone.
    for (const auto& s : {badMedia, badSelect}) {
        auto record = script(s);
        session->load(item, library);
        ASSERT_TRUE(drive([&] { return !session->isLoading(); }));
        EXPECT_EQ(session->status()->kind(), EmulatorStatus::Kind::failed);
        EXPECT_EQ(session->core(), nullptr);
        EXPECT_EQ(record->count("shutdown"), 1);
    }
}

TEST_F(EmulationSessionTest, RunWithoutACoreLeavesTheStatusAndStartsNothing) {
    useScriptedCores();
    const ROMItem first = addGame(ConsoleKind::nes, "First", "first.nes");
    const ROMItem second = addGame(ConsoleKind::nes, "Second", "second.nes");
    enum class Ending { failed, cancelled, timedOut };
    // Three ways for a load to end without a core: an error from the core, a cancel, and the
    // time-out. In each, a game is selected while the core is null, the state in which `run` must
    // do nothing.
    for (Ending ending : {Ending::failed, Ending::cancelled, Ending::timedOut}) {
        SCOPED_TRACE(static_cast<int>(ending));
        // A game ran before, so one is still selected when the next load ends without a core.
        script();
        session->load(first, library);
        ASSERT_TRUE(driveUntilRunning());
        CoreScript s;
        if (ending == Ending::failed) s.loadError = "bad dump";
        auto slow = gate();
        // The failing load gets no gate, as it has to end by itself. The other two are held so
        // that the cancel or the time-out comes while the core is still loading.
        if (ending != Ending::failed) s.loadGate = slow;
        script(s);
        session->load(second, library);
        if (ending == Ending::failed) {
            ASSERT_TRUE(drive([&] { return !session->isLoading(); }));
        } else {
            ASSERT_TRUE(drive([&] { return slow->entered(); }));
            if (ending == Ending::cancelled) session->cancelLoading();
            else loop.advance(EmulationSession::loadingTimeout(ConsoleKind::nes));
            slow->open();
        }
        ASSERT_FALSE(session->isLoading());
        ASSERT_TRUE(session->selectedROM()->has_value());
        ASSERT_EQ(session->core(), nullptr);
        // The status differs between the three endings, so it is compared with what it was just
        // before `run` and not with a fixed value.
        const EmulatorStatus before = session->status().get();
        const auto starts = session->runStartCount();
        session->run();
        EXPECT_EQ(session->status().get(), before);
        EXPECT_FALSE(session->isFrameLoopActive());
        EXPECT_EQ(session->runStartCount(), starts);
    }
}

TEST_F(EmulationSessionTest, UnreadableFileFailsTheLoad) {
    FaultInjectingFileOperations faults;
    // Has to come before useScriptedCores, which copies the pointer into the session's services.
    files = &faults;
    useScriptedCores();
    ROMItem item = addGame(ConsoleKind::nes, "Unreadable", "bad.nes");
    faults.failNext("readFile", home.path() / "ROMs" / "bad.nes");
    auto record = script();
    session->load(item, library);
    ASSERT_TRUE(drive([&] { return session->status()->kind() == EmulatorStatus::Kind::failed; }));
    // The message names the file, so the user can tell which one could not be read.
    EXPECT_NE(session->status()->text().find("bad.nes"), std::string::npos);
    EXPECT_EQ(record->count("load"), 0);
}

TEST_F(EmulationSessionTest, PlatformsWithoutACoreOrRuntime) {
    useFactory();
    session->load(addGame(ConsoleKind::saturn, "Disc", "disc.cue"), library);
    ASSERT_TRUE(drive([&] { return session->status()->kind() == EmulatorStatus::Kind::failed; }));
    EXPECT_NE(session->status()->text().find("Sega Saturn"), std::string::npos);
    EXPECT_NE(session->status()->text().find("unavailable"), std::string::npos);

    // Switches the core off through the environment, so the result does not depend on whether the
    // machine running the test has a runtime installed.
    ScopedEnv off("VESTARI_DREAMCAST_CORE_ENABLED", "0");
    session->load(addGame(ConsoleKind::dreamcast, "DC", "dc.gdi"), library);
    // The status is still `failed` from the Saturn game, so waiting for a failure would end at
    // once; the end of loading is the signal that belongs to this load.
    ASSERT_TRUE(drive([&] { return !session->isLoading(); }));
    // `rfind` with position 0 matches only at the start, so this checks the beginning of the
    // message and leaves the rest open.
    EXPECT_EQ(session->status()->text().rfind("Unsupported ROM format: Dreamcast requires a Flycast runtime", 0), 0u);
}

TEST_F(EmulationSessionTest, ThreeDSGamesLoadFromThePath) {
    useFactory();
    session->load(addGame(ConsoleKind::threeDS, "Handheld", "game.3ds", Bytes{0x42}), library);
    ASSERT_TRUE(driveUntilRunning());
    auto* core = dynamic_cast<PlaceholderCore*>(session->core());
    ASSERT_NE(core, nullptr);
    // The file holds the byte 0x42, but the core computed its digest without it, since the
    // platform is given the path and an empty buffer.
    EXPECT_EQ(core->romDigest(), 0);
    EXPECT_EQ(session->videoOutput().frame().width(), 400);
}

TEST_F(EmulationSessionTest, ResetShowsThePowerOnFrameAndStops) {
    useScriptedCores();
    auto record = script();
    session->load(addGame(ConsoleKind::nes, "Reset Me", "reset.nes"), library);
    ASSERT_TRUE(driveUntilRunning());
    // Compared relative to the present value, as only the one frame added by the reset matters
    // here.
    const auto before = session->videoOutput().frame().presentationID;

    // Reset works within the call: it steps once to get a picture, presents it and stops the frame
    // loop. The status goes back to `loaded`, and the game goes on only after another `run`.
    session->reset();
    EXPECT_EQ(record->count("reset"), 1);
    EXPECT_EQ(session->status().get(), EmulatorStatus::loaded(ConsoleKind::nes));
    EXPECT_EQ(session->status()->displayText(), "NES loaded");
    EXPECT_FALSE(session->isFrameLoopActive());
    EXPECT_EQ(session->videoOutput().frame().presentationID, before + 1);
    EXPECT_EQ(session->videoOutput().frame().sourceFrameID, 3u); // load, the run's first step, reset

    session->run();
    EXPECT_EQ(session->status().get(), EmulatorStatus::running(ConsoleKind::nes));
    EXPECT_EQ(session->runStartCount(), 2u);
}

TEST_F(EmulationSessionTest, ResetWhoseStepFailsReportsAndKeepsTheCore) {
    useScriptedCores();
    CoreScript s;
    s.stepErrorAt = 3; // after the load's step and the run's first
    script(s);
    session->load(addGame(ConsoleKind::nes, "Fragile", "fragile.nes"), library);
    ASSERT_TRUE(driveUntilRunning());
    session->reset();
    EXPECT_EQ(session->status().get(), EmulatorStatus::failed("Unsupported ROM format: step failed"));
    // Unlike a step that fails during a load, this one leaves the core and the selection in place;
    // only the status reports it.
    EXPECT_NE(session->core(), nullptr);
    EXPECT_TRUE(session->selectedROM()->has_value());
}

TEST_F(EmulationSessionTest, ResetDuringALoadOrWithoutAGameOnlyFlushes) {
    useScriptedCores();
    // With no game there is nothing to reset, and the status stays idle rather than turning into a
    // failure.
    session->reset();
    EXPECT_EQ(session->status().get(), EmulatorStatus::idle());

    CoreScript battery;
    battery.saveRAM = Bytes{7, 7};
    script(battery);
    ROMItem gb = addGame(ConsoleKind::gb, "Pocket", "pocket.gb");
    session->load(gb, library);
    ASSERT_TRUE(driveUntilRunning());

    auto slow = gate();
    CoreScript s;
    s.loadGate = slow;
    script(s);
    session->load(addGame(ConsoleKind::nes, "Next", "next.nes"), library);
    // Checked straight after `load` without running the loop: the flush happens inside the call,
    // while the old core still exists to give its battery memory.
    ASSERT_EQ(batteries->saved.size(), 1u); // the running game's battery is flushed before its core goes
    EXPECT_EQ(batteries->saved[0].second, (Bytes{7, 7}));
    // The old game's picture and status stay while the new one loads.
    EXPECT_EQ(session->status().get(), EmulatorStatus::running(ConsoleKind::gb));
    // During a load a reset must leave the indicator and the old game's status alone; the load
    // then finishes as if nothing had been asked.
    session->reset();
    EXPECT_TRUE(session->isLoading());
    EXPECT_EQ(session->status().get(), EmulatorStatus::running(ConsoleKind::gb));
    slow->open();
    ASSERT_TRUE(drive([&] { return !session->isLoading(); }));
}

TEST_F(EmulationSessionTest, BatterySaveFlushOnUnloadAndItsFailure) {
    useScriptedCores();
    CoreScript battery;
    battery.saveRAM = Bytes{1, 2, 3, 4};
    auto record = script(battery);
    ROMItem gb = addGame(ConsoleKind::gba, "Advance", "advance.gba");
    session->load(gb, library);
    ASSERT_TRUE(driveUntilRunning());
    batteries->failing = true;
    // Reporting an error also tries to save the battery memory. The failed attempt must not lose
    // the data: the unload below tries again and succeeds.
    session->report(Error("first")); // a failing write is only printed
    EXPECT_TRUE(batteries->saved.empty());
    batteries->failing = false;
    session->unloadCurrentROM();
    ASSERT_EQ(batteries->saved.size(), 1u);
    EXPECT_EQ(batteries->saved[0].first, gb.id);

    // A NES cartridge's battery memory is kept as the others' is; a Super NES core is never asked for its own.
    auto nes = script(battery);
    const ROMItem cart = addGame(ConsoleKind::nes, "Cart", "cart.nes");
    session->load(cart, library);
    ASSERT_TRUE(driveUntilRunning());
    session->unloadCurrentROM();
    ASSERT_EQ(batteries->saved.size(), 2u);
    EXPECT_EQ(batteries->saved[1].first, cart.id);
    auto snes = script(battery);
    session->load(addGame(ConsoleKind::snes, "Console", "console.sfc"), library);
    ASSERT_TRUE(driveUntilRunning());
    session->unloadCurrentROM();
    // Looks at the call and not just at the storage: the script does offer battery memory, so no
    // saved entry alone would not show that the core was left unasked.
    EXPECT_EQ(snes->count("saveRAMData"), 0);
    EXPECT_EQ(batteries->saved.size(), 2u);
}

TEST_F(EmulationSessionTest, UnloadReturnsToIdle) {
    useScriptedCores();
    auto record = script();
    ROMItem item = addGame(ConsoleKind::nes, "Bye", "bye.nes");
    session->load(item, library);
    ASSERT_TRUE(driveUntilRunning());
    // Taken after the game is running, so that stops made during loading or starting do not count
    // towards the unload.
    const int stopsBefore = audio->stops;
    session->unloadCurrentROM();
    EXPECT_EQ(record->count("shutdown"), 1);
    EXPECT_EQ(session->core(), nullptr);
    EXPECT_FALSE(session->selectedROM()->has_value());
    EXPECT_EQ(session->status().get(), EmulatorStatus::idle());
    EXPECT_FALSE(session->isFrameLoopActive());
    EXPECT_EQ(audio->stops, stopsBefore + 1);
    auto frame = session->videoOutput().frame();
    // The picture after unloading is a black 256 by 240 frame, so the last image of the game does
    // not stay on screen.
    EXPECT_EQ(frame.width(), 256);
    EXPECT_EQ(frame.height(), 240);
    EXPECT_EQ(frame.pixels()[0], 0);
    // One context for the load and one empty one for the unload, which returns the controller to
    // no console and no game.
    ASSERT_EQ(mapping->contexts.size(), 2u);
    EXPECT_EQ(mapping->contexts[1].first, std::nullopt);
    EXPECT_EQ(mapping->contexts[1].second, std::nullopt);
}

TEST_F(EmulationSessionTest, UnloadDuringALoadShutsTheLateCoreDown) {
    useScriptedCores();
    auto slow = gate();
    CoreScript s;
    s.loadGate = slow;
    auto record = script(s);
    session->load(addGame(ConsoleKind::nes, "Late", "late.nes"), library);
    ASSERT_TRUE(drive([&] { return slow->entered(); }));
    // The worker is still inside the core's load, which cannot be broken off. The session gives
    // the load up at once and leaves the core to be shut down when it comes out of the gate.
    session->unloadCurrentROM();
    EXPECT_FALSE(session->isLoading());
    slow->open();
    ASSERT_TRUE(drive([&] { return record->count("shutdown") == 1; }));
    loop.runPending();
    EXPECT_EQ(record->count("stepFrame"), 0);
    EXPECT_EQ(session->status().get(), EmulatorStatus::idle());
    EXPECT_EQ(session->videoOutput().frame().width(), 256);
    // 20 s is beyond the 12 s limit for NES, so a timer that had survived the unload would have
    // turned the idle status into a failure.
    loop.advance(20s); // no time-out is left behind
    EXPECT_EQ(session->status().get(), EmulatorStatus::idle());
}

TEST_F(EmulationSessionTest, ReportShowMessageAndClearTransientStatus) {
    useScriptedCores();
    auto record = script();
    session->load(addGame(ConsoleKind::nes, "Msg", "msg.nes"), library);
    ASSERT_TRUE(driveUntilRunning());

    session->report(Error("first"));
    // A later report replaces the earlier one. Both stop the frame loop but leave the core loaded
    // and not shut down.
    session->report(NESCoreError::invalidSaveState());
    EXPECT_EQ(session->status().get(), EmulatorStatus::failed("Save state does not match the loaded NES cartridge."));
    EXPECT_FALSE(session->isFrameLoopActive());
    EXPECT_NE(session->core(), nullptr);
    EXPECT_EQ(record->count("shutdown"), 0);
    session->clearTransientStatus(); // a game is selected: the failure stays
    EXPECT_EQ(session->status()->kind(), EmulatorStatus::Kind::failed);

    // With the game gone the same kind of failure can be cleared. The selection, not the kind of
    // status, decides between this case and the one above.
    session->unloadCurrentROM();
    // An exception that is not one of the program's own types is reported by the text of its
    // `what()`.
    session->report(std::make_exception_ptr(std::runtime_error("plain")));
    EXPECT_EQ(session->status()->text(), "plain");
    session->clearTransientStatus();
    EXPECT_EQ(session->status()->displayText(), "No ROM loaded");
    session->showMessage("Hello");
    EXPECT_EQ(session->status().get(), EmulatorStatus::message("Hello"));
    session->clearTransientStatus();
    EXPECT_EQ(session->status().get(), EmulatorStatus::idle());
}

TEST_F(EmulationSessionTest, ShowMessageDuringALoadCancelsTheTimeOutOnly) {
    useScriptedCores();
    auto slow = gate();
    CoreScript s;
    s.loadGate = slow;
    script(s);
    session->load(addGame(ConsoleKind::nes, "Patient", "patient.nes"), library);
    ASSERT_TRUE(drive([&] { return slow->entered(); }));
    // The message takes the place of the loading indicator and ends the timer, but the load itself
    // goes on. That is the difference from cancelLoading, after which the finished core is thrown
    // away.
    session->showMessage("Still working");
    EXPECT_FALSE(session->isLoading());
    // 30 s is past the 12 s limit; the message would have been replaced by a time-out failure if
    // the timer were still set.
    loop.advance(30s);
    EXPECT_EQ(session->status().get(), EmulatorStatus::message("Still working"));
    slow->open();
    ASSERT_TRUE(driveUntilRunning());
}

TEST_F(EmulationSessionTest, CancelLoading) {
    useScriptedCores();
    auto slow = gate();
    CoreScript s;
    s.loadGate = slow;
    auto record = script(s);
    session->load(addGame(ConsoleKind::nes, "Cancelled", "cancel.nes"), library);
    ASSERT_TRUE(drive([&] { return slow->entered(); }));
    // With no earlier game the status goes back to idle and not to a failure, and the core that
    // finishes later must not change that.
    session->cancelLoading();
    EXPECT_FALSE(session->isLoading());
    EXPECT_EQ(session->status().get(), EmulatorStatus::idle());
    slow->open();
    ASSERT_TRUE(drive([&] { return record->count("shutdown") == 1; }));
    loop.runPending();
    EXPECT_EQ(session->status().get(), EmulatorStatus::idle());
    EXPECT_EQ(session->core(), nullptr);
}

TEST_F(EmulationSessionTest, PC98DisksInDiskOrder) {
    useScriptedCores();
    auto record = script();
    for (auto name : {"game-disk10.fdi", "game-disk2.fdi", "extra.fdi"}) write_file(home.path() / "ROMs" / name, "x");
    ROMItem item = ROMItem::make("Three Disks", ConsoleKind::pc98, "game-disk10.fdi", 1);
    // The number before the drive hint sorts first, which puts "extra.fdi" with its 2 at the end.
    // The two with 1 are ordered by name with numbers read as numbers: disk2 before disk10, where
    // plain text order would give the reverse.
    item.mediaFiles = {{"extra.fdi", "disk", std::nullopt, 2, std::nullopt},
                       {"game-disk10.fdi", "disk", std::nullopt, 1, std::nullopt},
                       {"game-disk2.fdi", "disk", std::nullopt, 1, std::nullopt}};
    library.add(item);
    session->load(item, library);
    ASSERT_TRUE(driveUntilRunning());

    const auto folder = home.path() / "ROMs";
    EXPECT_EQ(record->media, (std::vector<std::filesystem::path>{folder / "game-disk2.fdi", folder / "game-disk10.fdi",
                                                                 folder / "extra.fdi"}));
    ASSERT_TRUE(record->selected.has_value());
    EXPECT_EQ(record->selected->first, 0); // the primary disk is index 1, the second the lowest other
    EXPECT_EQ(record->selected->second, RemovableMediaDrive::fdd2);
    EXPECT_TRUE(record->rom.empty());
    ASSERT_EQ(session->pc98MediaFiles()->size(), 3u);
    EXPECT_EQ(session->pc98MediaFiles().get()[0].relativePath, "game-disk2.fdi");
    // Index and drive describe the same thing: FDD2 is the target, and disk 0 is the one that went
    // into it, though the game's own file is at index 1.
    EXPECT_EQ(session->pc98SelectedDiskIndex().get(), 0);
    EXPECT_EQ(session->pc98TargetDrive().get(), RemovableMediaDrive::fdd2);

    session->setPC98MouseCapture(true);
    EXPECT_TRUE(session->isPC98MouseCaptured().get());
    session->unloadCurrentROM();
    EXPECT_FALSE(session->isPC98MouseCaptured().get());
    EXPECT_TRUE(session->pc98MediaFiles()->empty());
    EXPECT_EQ(record->count("setMouseInput"), 1); // capture off releases the emulated mouse
}

TEST_F(EmulationSessionTest, SingleDiskDriveHint) {
    useScriptedCores();
    script();
    write_file(home.path() / "ROMs" / "only.fdi", "x");
    ROMItem item = ROMItem::make("One Disk", ConsoleKind::pc98, "only.fdi", 1);
    // The hint is accepted with spaces around it and in mixed case, and makes FDD2 the target
    // although there is only one disk.
    item.mediaFiles = {{"only.fdi", "disk", std::nullopt, 1, std::string(" Drive2 ")}};
    library.add(item);
    session->load(item, library);
    ASSERT_TRUE(driveUntilRunning());
    EXPECT_EQ(session->pc98TargetDrive().get(), RemovableMediaDrive::fdd2);
    EXPECT_EQ(session->pc98SelectedDiskIndex().get(), 0);
}

TEST(EmulationSessionRulesTest, DefaultCPSButtonPresets) {
    auto cps = [](std::string file) { return ROMItem::make("x", ConsoleKind::cps, std::move(file), 1); };
    auto naomi = [](std::string file) { return ROMItem::make("x", ConsoleKind::naomi, std::move(file), 1); };
    // A preset that none of the name rules below returns, so getting it back proves that the
    // current choice was passed through unchanged.
    const auto keep = CPSButtonPreset::soccer3;
    EXPECT_EQ(EmulationSession::defaultCPSButtonPreset(cps("sfiii3.zip"), keep), CPSButtonPreset::fighter6);
    EXPECT_EQ(EmulationSession::defaultCPSButtonPreset(cps("sf2ce.zip"), keep), CPSButtonPreset::fighter6);
    EXPECT_EQ(EmulationSession::defaultCPSButtonPreset(cps("jojoba.zip"), keep), CPSButtonPreset::arcade4);
    EXPECT_EQ(EmulationSession::defaultCPSButtonPreset(cps("ddtod.zip"), keep), keep);
    EXPECT_EQ(EmulationSession::defaultCPSButtonPreset(naomi("capsnk.zip"), keep), CPSButtonPreset::arcade4);
    // NAOMI games without a rule of their own get a fixed preset and do not keep the current one,
    // unlike the CPS game with no rule above.
    EXPECT_EQ(EmulationSession::defaultCPSButtonPreset(naomi("other.zip"), CPSButtonPreset::fighter6),
              CPSButtonPreset::beatEmUp2);
    // The same name as the first case but on another console: the rules look at the console as
    // well as the file name.
    EXPECT_EQ(EmulationSession::defaultCPSButtonPreset(ROMItem::make("x", ConsoleKind::nes, "sfiii3.nes", 1), keep),
              keep);

    using P = AudioBufferingProfile;
    // Names select a profile within the console: two CPS-3 games get different ones. Without a
    // game, or on a console with no rule, the result is the standard profile.
    EXPECT_EQ(EmulationSession::audioBufferingProfile(cps("redearth.zip")), P::cps3Heavy);
    EXPECT_EQ(EmulationSession::audioBufferingProfile(cps("sfiii3.zip")), P::cps3);
    EXPECT_EQ(EmulationSession::audioBufferingProfile(cps("ssf2t.zip")), P::cps2Heavy);
    EXPECT_EQ(EmulationSession::audioBufferingProfile(ROMItem::make("x", ConsoleKind::model2, "daytona.zip", 1)),
              P::mameNamco3D);
    EXPECT_EQ(EmulationSession::audioBufferingProfile(ROMItem::make("x", ConsoleKind::nes, "a.nes", 1)), P::standard);
    EXPECT_EQ(EmulationSession::audioBufferingProfile(std::nullopt), P::standard);
}

namespace {

// A PC-98 game of `count` disks "disk1.fdi" … in disk order, its own file the first.
ROMItem pc98Game(const std::filesystem::path& roms, int count) {
    // `count` must be at least 1, since the item's own file is disk1.fdi. The files are written
    // here, but adding the item to the library is left to the caller.
    ROMItem item = ROMItem::make("Disks", ConsoleKind::pc98, "disk1.fdi", 1);
    for (int i = 1; i <= count; ++i) {
        const std::string name = "disk" + std::to_string(i) + ".fdi";
        write_file(roms / name, "x");
        // The number gives the disk order and the label is what the banner shows, so the disk at
        // index 0 appears as "Disk 1".
        item.mediaFiles.push_back({name, "disk", "Disk " + std::to_string(i), i, std::nullopt});
    }
    return item;
}

} // namespace

TEST_F(EmulationSessionTest, PC98DiskOperations) {
    // Each case: disks, the target drive chosen first (if any), the operation, the selected index and the banner
    // after it, and the disks the core was asked to insert after the load.
    using Op = std::function<void(EmulationSession&)>;
    // With three disks a case begins with disk 0 in FDD1, disk 1 in FDD2 and FDD2 as the target,
    // so the selected index starts at 1. That is the value expected wherever an operation must
    // change nothing.
    struct Case {
        const char* name;
        int disks;
        Op op;
        std::int64_t selected;
        std::optional<std::string> banner;
        std::vector<std::pair<std::int64_t, RemovableMediaDrive>> inserted;
        std::optional<std::int64_t> refused = std::nullopt; // the core throws for this disk
    };
    const auto fdd1 = RemovableMediaDrive::fdd1, fdd2 = RemovableMediaDrive::fdd2;
    const std::vector<Case> cases = {
        {"next wraps from the last", 3,
         [](EmulationSession& s) {
             // Moves to the last disk first, so the next one wraps round: index 2 of three goes on
             // to 0, which the banner calls "Disk 1".
             s.selectPC98Disk(2);
             s.selectNextPC98Disk();
         },
         0, "FDD2: Disk 1", {{2, fdd2}, {0, fdd2}}},
        {"previous wraps from the first", 3,
         [](EmulationSession& s) {
             s.selectPC98Disk(0);
             s.selectPreviousPC98Disk();
         },
         2, "FDD2: Disk 3", {{0, fdd2}, {2, fdd2}}},
        {"one disk: next and previous do nothing", 1,
         [](EmulationSession& s) {
             s.selectNextPC98Disk();
             s.selectPreviousPC98Disk();
         },
         0, std::nullopt, {}},
        {"an index out of range does nothing", 3,
         [](EmulationSession& s) {
             // One index past the end and one below zero. Neither reaches the core, and no banner
             // appears.
             s.selectPC98Disk(5);
             s.selectPC98Disk(-1);
         },
         1, std::nullopt, {}},
        {"a refused disk changes nothing", 3, [](EmulationSession& s) { s.selectPC98Disk(2); }, 1,
         NESCoreError::unsupportedFormat("disk refused").what(), {}, 2},
        {"the target drive shows its disk", 3, [](EmulationSession& s) { s.setPC98TargetDrive(RemovableMediaDrive::fdd1); },
         0, "Target drive: FDD1", {}},
        {"a disk into FDD1 is FDD1's when it is chosen again", 3,
         [](EmulationSession& s) {
             // FDD1 starts with disk 0 and is given disk 2. Going to FDD2 and back must show 2
             // again, so the disk is remembered for its drive. Only one insertion is expected,
             // because changing the target inserts nothing.
             s.setPC98TargetDrive(RemovableMediaDrive::fdd1);
             s.selectPC98Disk(2);
             s.setPC98TargetDrive(RemovableMediaDrive::fdd2);
             s.setPC98TargetDrive(RemovableMediaDrive::fdd1);
         },
         2, "Target drive: FDD1", {{2, fdd1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useScriptedCores();
        CoreScript s;
        s.refusedDisk = c.refused;
        auto record = script(s);
        ROMItem item = pc98Game(home.path() / "ROMs", c.disks);
        library.add(item);
        session->load(item, library);
        ASSERT_TRUE(driveUntilRunning());
        // The load may already have inserted a disk; remembering the count lets the comparison
        // below look only at what the operation itself did.
        const auto atLoad = record->selections.size();
        EXPECT_EQ(atLoad, c.disks > 1 ? 1u : 0u); // the second disk goes into FDD2 during the load
        c.op(*session);
        EXPECT_EQ(session->pc98SelectedDiskIndex().get(), c.selected);
        EXPECT_EQ(session->pc98DiskHUDMessage().get(), c.banner);
        EXPECT_EQ(std::vector(record->selections.begin() + static_cast<std::ptrdiff_t>(atLoad), record->selections.end()),
                  c.inserted);
        // Dropped before the next round, since useScriptedCores builds the new session before its
        // assignment would destroy the old one, and for that moment two sessions would share the
        // loop and the pool.
        session.reset();
    }
}

TEST_F(EmulationSessionTest, PC98DiskBannerStaysForItsTimeAfterTheLastMessage) {
    useScriptedCores();
    script();
    ROMItem item = pc98Game(home.path() / "ROMs", 3);
    library.add(item);
    session->load(item, library);
    ASSERT_TRUE(driveUntilRunning());
    // Stops the frame loop, so that moving the clock concerns the banner and not the stepping of
    // frames.
    session->pause();
    std::vector<std::optional<std::string>> shown;
    // Connected after the load, so the list begins with the first message chosen here.
    auto c = session->pc98DiskHUDMessage().connect([&](const auto& m) { shown.push_back(m); });

    session->selectPC98Disk(0);
    clock.advance(1s);
    loop.runPending();
    session->selectPC98Disk(2);
    // The second message restarts the time. Counted from the first, the banner would have gone
    // long before this point; counted from the second, 1 ms is left.
    clock.advance(EmulationSession::pc98DiskHUDDuration - 1ms);
    loop.runPending();
    EXPECT_EQ(session->pc98DiskHUDMessage().get(), "FDD2: Disk 3"); // 2.799 s after the first
    clock.advance(1ms);
    loop.runPending();
    EXPECT_FALSE(session->pc98DiskHUDMessage()->has_value());
    // No empty value between the two messages: the second replaces the first directly, and the
    // banner is cleared once at the end.
    EXPECT_EQ(shown, (std::vector<std::optional<std::string>>{"FDD2: Disk 1", "FDD2: Disk 3", std::nullopt}));
}

TEST_F(EmulationSessionTest, PC98DiskOperationsIgnoreOtherGames) {
    useScriptedCores();
    auto record = script();
    const ROMItem dos = addGame(ConsoleKind::dos, "DOS", "game.zip");
    session->load(dos, library);
    ASSERT_TRUE(driveUntilRunning());
    session->selectPC98Disk(0);
    session->setPC98TargetDrive(RemovableMediaDrive::fdd2);
    session->setPC98MouseCapture(true);
    EXPECT_FALSE(session->isPC98MouseCaptured().get());
    // Still FDD1 although FDD2 was asked for; outside a PC-98 game the three requests leave state,
    // banner and core untouched.
    EXPECT_EQ(session->pc98TargetDrive().get(), RemovableMediaDrive::fdd1);
    EXPECT_FALSE(session->pc98DiskHUDMessage()->has_value());
    EXPECT_EQ(record->count("selectRemovableMedia"), 0);
}

TEST_F(EmulationSessionTest, PC98CaptureReleaseSendsAZeroMouseInput) {
    useScriptedCores();
    auto record = script();
    ROMItem item = pc98Game(home.path() / "ROMs", 1);
    library.add(item);
    session->load(item, library);
    ASSERT_TRUE(driveUntilRunning());
    session->setPC98MouseCapture(true);
    session->setPC98MouseCapture(true); // no change, no call
    EXPECT_EQ(record->count("setMouseInput"), 0);
    // Only the change from on to off reaches the core; turning capture on, even twice, sent it
    // nothing.
    session->setPC98MouseCapture(false);
    ASSERT_EQ(record->mouse.size(), 1u);
    EXPECT_EQ(record->mouse[0], (std::array<std::int64_t, 4>{0, 0, 0, 0}));
}
