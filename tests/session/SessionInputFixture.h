/*
 * Sets up a complete emulation session around a recording core, fake controllers and a battery
 * store that can be told to fail. A test calls start(), which builds the session if needed, loads
 * a small ROM file and pumps the main loop until the game runs. After that the test moves the
 * manual loop itself and reads what reached the core from record. Each start() gives the new core
 * a fresh InputRecord, so counts begin at zero for every game. The session is taken down before
 * the services it uses.
 */
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/Error.h"
#include "platform/MainLoop.h"
#include "platform/WorkerPool.h"
#include "session/EmulationSession.h"
#include "session/NESCoreError.h"
#include "session/SessionLibrary.h"
#include "support/FolderSessionLibrary.h"
#include "support/TestSupport.h"

namespace vestari::testing {

struct TouchCall {
    std::int64_t x, y;
    bool pressed;
    // Lets a test compare a whole list of recorded calls with the expected one.
    bool operator==(const TouchCall&) const = default;
};
struct MouseCall {
    std::int64_t dx, dy;
    bool left, right;
    bool operator==(const MouseCall&) const = default;
};

// Everything the session handed one core. Written on the main thread after the load's hand-over.
struct InputRecord {
    std::vector<ControllerState> states;
    std::vector<CPSButtonPreset> presets;
    std::vector<std::set<KeyboardKey>> keys;
    std::vector<TouchCall> touches;
    std::vector<MouseCall> mouse;
    std::vector<bool> paused;
    std::vector<Bytes> restored;
    int steps = 0;
    int saveRAMReads = 0;
    int resetAudio = 0;
    // Parentheses matter here: this is three bytes of value 7, while braces would make the two
    // bytes 3 and 7.
    Bytes state = Bytes(3, 7);
    Bytes saveRAM;
    bool refuseRestore = false;
    int frameWidth = 64, frameHeight = 64;
    // Runs inside every stepFrame().
    std::function<void()> onStep;

    // Gives an empty state when nothing arrived, which looks the same as released buttons. Check
    // states.empty() to tell the two apart.
    ControllerState lastState() const { return states.empty() ? ControllerState{} : states.back(); }
};

// A core whose picture shows its state: the first byte of every pixel is the first byte of the last restored
// state (or the step count), so a restored picture can be told apart.
class RecordingInputCore final : public EmulatorCore {
public:
    RecordingInputCore(ConsoleKind console, std::shared_ptr<InputRecord> record)
        : console_(console), record_(std::move(record)) {}
    ConsoleKind console() const override { return console_; }
    double audioSampleRate() const override { return 48000; }
    double nominalFrameRate() const override { return 60; }
    // Accepts any bytes and records nothing, so a load cannot fail in this core.
    void load(const Bytes&, const std::optional<std::filesystem::path>&) override {}
    void setControllerState(const ControllerState& state, std::int64_t player) override {
        // A state for another player fails the test but is still recorded.
        EXPECT_EQ(player, 0);
        record_->states.push_back(state);
    }
    void setCPSButtonPreset(CPSButtonPreset preset) override { record_->presets.push_back(preset); }
    void setPressedKeyboardKeys(const std::set<KeyboardKey>& keys) override { record_->keys.push_back(keys); }
    void setTouchState(std::int64_t x, std::int64_t y, bool pressed) override {
        record_->touches.push_back({x, y, pressed});
    }
    void setMouseInput(std::int64_t dx, std::int64_t dy, bool left, bool right) override {
        record_->mouse.push_back({dx, dy, left, right});
    }
    EmulatorFrame stepFrame() override {
        ++record_->steps;
        // Runs after the count went up and before the size is read, so the callback sees its own
        // step counted and can still change the size of this frame.
        if (record_->onStep) record_->onStep();
        const int w = record_->frameWidth, h = record_->frameHeight;
        Bytes pixels(static_cast<std::size_t>(w * h) * 4, 0xFF);
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = marker_;
            // Green cycles through 10, 50 and 90 from pixel to pixel: pixel 4 has 4 % 3 = 1 and
            // gets 50. Blue and alpha keep the 0xFF fill, so a picture of three or more pixels has
            // three colours.
            pixels[i + 1] = static_cast<std::uint8_t>(40 * ((i / 4) % 3) + 10);
        }
        return EmulatorFrame(w, h, std::move(pixels));
    }
    Bytes serializeState() override {
        Bytes data = record_->state;
        // The marker goes last, where restoreState() looks for it. With the default values the
        // result is 7, 7, 7, 1.
        data.push_back(marker_);
        return data;
    }
    void restoreState(const Bytes& data) override {
        // Refusal comes before anything is recorded or changed. The empty check also protects
        // data.back() below, which needs at least one byte.
        if (record_->refuseRestore || data.empty()) throw NESCoreError::invalidSaveState();
        record_->restored.push_back(data);
        marker_ = data.back();
    }
    Bytes saveRAMData() override {
        ++record_->saveRAMReads;
        return record_->saveRAM;
    }
    void resetRuntimeAudio() override { ++record_->resetAudio; }
    void setRuntimePaused(bool paused) override { record_->paused.push_back(paused); }
    // Changes the red of later frames and the last byte of later states without adding an entry to
    // restored.
    void setMarker(std::uint8_t marker) { marker_ = marker; }

private:
    ConsoleKind console_;
    std::shared_ptr<InputRecord> record_;
    std::uint8_t marker_ = 1;
};

// The game-controller bridge as the session sees it: the test plays the three callbacks.
class FakeControllers final : public ExternalControllerSource {
public:
    // Keeps the session's callbacks for the test to fire. Before this call input(), status() and
    // debug() do nothing. Afterwards they run the callback directly on the calling thread.
    void start(InputChanged i, StatusChanged s, DebugChanged d) override {
        onInput = std::move(i);
        onStatus = std::move(s);
        onDebug = std::move(d);
    }
    void input(const ControllerState& state) {
        if (onInput) onInput(state);
    }
    void status(const ExternalControllerStatus& status) {
        if (onStatus) onStatus(status);
    }
    void debug(const std::string& text) {
        if (onDebug) onDebug(text);
    }
    InputChanged onInput;
    StatusChanged onStatus;
    DebugChanged onDebug;
};

// Keeps saves in memory and writes nothing to its folder. An attempt is counted before it can
// fail, so attempts minus saved.size() is the number of failed writes.
class FlakyBatteries final : public BatterySaveStorage {
public:
    explicit FlakyBatteries(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::filesystem::path batterySavesDirectory() const override { return folder_; }
    void save(const Bytes& data, const ROMItem&) override {
        ++attempts;
        if (failure) throw Error(*failure);
        saved.push_back(data);
    }
    // While this is set, save() throws it as the error text. It stays in force until the test
    // resets it.
    std::optional<std::string> failure;
    int attempts = 0;
    std::vector<Bytes> saved;

private:
    std::filesystem::path folder_;
};

class SessionInputFixture : public ::testing::Test {
protected:
    SessionInputFixture() : loop(clock), library(home.path() / "ROMs") {
        std::filesystem::create_directories(home.path() / "ROMs");
        record = std::make_shared<InputRecord>();
    }
    // Ends the session while the loop, pool, library and batteries still exist, since a session
    // with a game loaded writes its battery save on the way out. Members of a derived fixture are
    // already gone by then, so an onStep or other callback must not rely on them.
    ~SessionInputFixture() override { session.reset(); }

    void makeSession() {
        // A second start() reuses the session and loads the next game into it. After a test calls
        // session.reset(), a new one is built here.
        if (session) return;
        SessionServices services;
        services.externalControllers = controllers;
        services.batterySaves = batteries;
        services.audioOutput = std::make_shared<SessionAudioOutput>();
        services.makeCore = [this](ConsoleKind console) -> std::unique_ptr<EmulatorCore> {
            // Pairs with the lock in start(), so the factory may run on another thread. It reads
            // nextRecord when a core is made, not when the session is built.
            std::lock_guard<std::mutex> guard(mutex);
            return std::make_unique<RecordingInputCore>(console, nextRecord);
        };
        session = std::make_unique<EmulationSession>(loop, pool, services);
        session->startExternalControllerMonitoring();
    }

    ROMItem makeItem(ConsoleKind console, const std::string& fileName, const std::string& title = "Game") {
        testing::write_file(home.path() / "ROMs" / fileName, Bytes{1, 2, 3});
        // The 3 is the length of the file written above. Change both together.
        return ROMItem::make(title, console, fileName, 3);
    }

    // Loads the game and waits until its frame loop runs; the clock stands still, so nothing is stepped.
    void start(ConsoleKind console, const std::string& fileName, const std::string& title = "Game") {
        start(makeItem(console, fileName, title));
    }
    // The order matters: the item must be in the library and nextRecord must be in place before
    // load(), because the core made for this load takes that record.
    void start(const ROMItem& item) {
        makeSession();
        this->item = item;
        library.add(item);
        auto fresh = std::make_shared<InputRecord>();
        // The size is taken from frameSize now, so set that before start(). Later changes go
        // through record->frameWidth and record->frameHeight.
        fresh->frameWidth = frameSize.first;
        fresh->frameHeight = frameSize.second;
        {
            std::lock_guard<std::mutex> guard(mutex);
            nextRecord = fresh;
        }
        session->load(item, library);
        // On failure this returns from start() only, and the test goes on with record still
        // pointing at the earlier one. Use HasFatalFailure() where that matters.
        ASSERT_TRUE(drive([&] { return !session->isLoading() && session->status()->isRunning(); }))
            << session->status()->displayText();
        record = fresh;
    }

    template <class Condition>
    bool drive(Condition condition) {
        // Uses real time, because the manual clock stands still and would never reach a limit.
        // Posted work runs first and the condition is tested before the limit, so a result that
        // arrives in the last round still counts.
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            loop.runPending();
            if (condition()) return true;
            if (std::chrono::steady_clock::now() > limit) return false;
            loop.waitForPosted(std::chrono::milliseconds(5));
        }
    }

    // Members are built in this order and destroyed in reverse. The folder comes first because
    // library and batteries take paths from it, and clock comes before the loop that is
    // constructed with it.
    ScopedHome home;
    ManualClock clock{std::chrono::seconds(100)};
    ManualMainLoop loop;
    WorkerPool pool{1};
    FolderSessionLibrary library;
    std::shared_ptr<FakeControllers> controllers = std::make_shared<FakeControllers>();
    std::shared_ptr<FlakyBatteries> batteries = std::make_shared<FlakyBatteries>(home.path() / "Batteries");
    std::pair<int, int> frameSize{64, 64};
    std::mutex mutex;
    // The record for the next core, guarded by mutex. It becomes record only once the game runs.
    std::shared_ptr<InputRecord> nextRecord = std::make_shared<InputRecord>();
    std::shared_ptr<InputRecord> record;
    ROMItem item;
    std::unique_ptr<EmulationSession> session;
};

} // namespace vestari::testing
