/*
 * Provides an emulator core that follows a script and writes down what it was asked to do, for
 * tests whose session runs work on background threads. A test fills a CoreScript, shares a
 * CoreRecord with the ScriptedCore and reads the record afterwards. Calls are noted before the
 * script decides whether they fail, so a refused call still shows up in the list. The record's
 * mutex guards what the core writes there, and a Gate in the script can hold load() in the middle
 * until the test lets it go on.
 */
#pragma once
#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "session/EmulatorCore.h"
#include "session/NESCoreError.h"

namespace vestari::testing {

// A door a background call waits at until the test opens it.
class Gate {
public:
    // Opening is permanent, so a pass() that comes later goes straight through. There is no way to
    // close the gate again.
    void open() {
        std::lock_guard<std::mutex> guard(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Announces its arrival before it waits, which is what waitUntilEntered() looks for. One
    // condition variable serves both directions, hence notify_all() and a predicate on each wait.
    // The wait has no time limit, so the test must call open() or the calling thread stays here.
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    bool entered() {
        std::lock_guard<std::mutex> guard(mutex_);
        return entered_;
    }
    // Real-time guard only, so a broken test fails instead of hanging.
    bool waitUntilEntered() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return entered_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool entered_ = false;
};

// A frame of width x height whose first `colored` pixels cycle through `colors` distinct colours
// and whose others are black.
inline EmulatorFrame make_frame(int width, int height, int colored, int colors, std::uint64_t id = 0) {
    // The untouched pixels keep all four bytes at 0, alpha included. The caller must keep colored
    // at or below width * height, because the loop below does not check it.
    Bytes pixels(static_cast<std::size_t>(width * height) * 4, 0);
    for (int i = 0; i < colored; ++i) {
        int c = colors > 0 ? i % colors : 0;
        // Colour number 3 becomes red 13, green 9, blue 0. The values wrap at 256, so more than
        // 256 colours would repeat.
        pixels[i * 4 + 0] = static_cast<std::uint8_t>(10 + c);
        pixels[i * 4 + 1] = static_cast<std::uint8_t>(c * 3);
        pixels[i * 4 + 3] = 255;
    }
    EmulatorFrame frame(width, height, std::move(pixels));
    // An id of 0 means the frame carries no source id at all.
    if (id) frame.sourceFrameID = id;
    return frame;
}

// What a scripted core was asked to do; shared with the test, read after the workers settled.
struct CoreRecord {
    // Mutable so that the const readers count() and snapshot() can lock it. It is not recursive:
    // code that already holds it must not call note(), count() or snapshot().
    mutable std::mutex mutex;
    std::vector<std::string> calls;
    Bytes rom;
    std::optional<std::filesystem::path> url;
    Bytes saveRAMLoaded;
    std::vector<std::filesystem::path> media;
    // The last accepted insert, while selections keeps the whole sequence. A refused insert
    // changes neither.
    std::optional<std::pair<std::int64_t, RemovableMediaDrive>> selected;
    std::vector<std::pair<std::int64_t, RemovableMediaDrive>> selections; // every accepted insert, in order
    std::vector<std::array<std::int64_t, 4>> mouse; // dx, dy, left, right

    void note(std::string call) {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back(std::move(call));
    }
    int count(const std::string& call) const {
        std::lock_guard<std::mutex> guard(mutex);
        int n = 0;
        for (const auto& c : calls) n += c == call;
        return n;
    }
    // Returns a copy made under the lock, so a test can look at the calls while a worker is still
    // adding to them.
    std::vector<std::string> snapshot() const {
        std::lock_guard<std::mutex> guard(mutex);
        return calls;
    }
};

// What the core will do, fixed when it is constructed: the core keeps its own copy, and later
// changes to the test's script do not reach it. The gate is shared, so the test can still open it.
// An unset optional means that failure does not happen.
struct CoreScript {
    ConsoleKind console = ConsoleKind::nes;
    std::shared_ptr<Gate> loadGate;             // load() waits here
    std::optional<std::string> loadError;       // load() throws NESCoreError::unsupportedFormat
    std::optional<int> stepErrorAt;             // the n-th stepFrame() (1-based) throws
    std::optional<std::string> mediaError;      // configureRemovableMedia() throws it
    std::optional<std::string> selectError;     // selectRemovableMedia() throws it
    std::optional<std::int64_t> refusedDisk;    // selectRemovableMedia() of this index throws "disk refused"
    // Must hold a callable, since stepFrame() calls it unchecked. The default uses the step number
    // as source id, so step 1 gives id 1 and no frame is left without one.
    std::function<EmulatorFrame(int step)> frame = [](int step) { return make_frame(320, 240, 2000, 4, step); };
    Bytes saveRAM;
};

// Plays the script and fills the record. Methods that store arguments call note() first and lock
// afterwards, because note() takes the same mutex.
class ScriptedCore final : public EmulatorCore {
public:
    ScriptedCore(CoreScript script, std::shared_ptr<CoreRecord> record)
        : script_(std::move(script)), record_(std::move(record)) {}

    ConsoleKind console() const override { return script_.console; }
    double audioSampleRate() const override { return 44100.0; }
    double nominalFrameRate() const override { return 60.0; }
    void load(const Bytes& rom, const std::optional<std::filesystem::path>& url) override {
        record_->note("load");
        {
            // The block ends the lock before the gate. Holding it while waiting would block a test
            // that reads the record while load() is held.
            std::lock_guard<std::mutex> guard(record_->mutex);
            record_->rom = rom;
            record_->url = url;
        }
        if (script_.loadGate) script_.loadGate->pass();
        // Checked after the gate, so a script with both holds the load first and fails it once the
        // gate opens.
        if (script_.loadError) throw NESCoreError::unsupportedFormat(*script_.loadError);
    }
    void reset() override { record_->note("reset"); }
    void setAudioSampleRate(double) override { record_->note("setAudioSampleRate"); }
    void setCPSButtonPreset(CPSButtonPreset) override { record_->note("setCPSButtonPreset"); }
    void setPC98DOSLaunchProfile(const std::optional<PC98DOSLaunchProfile>&) override {
        record_->note("setPC98DOSLaunchProfile");
    }
    void setDOSLaunchProfile(const std::optional<DOSLaunchProfile>&) override { record_->note("setDOSLaunchProfile"); }
    void setMouseInput(std::int64_t dx, std::int64_t dy, bool left, bool right) override {
        record_->note("setMouseInput");
        std::lock_guard<std::mutex> guard(record_->mutex);
        record_->mouse.push_back({dx, dy, left, right});
    }
    void configureRemovableMedia(const std::vector<std::filesystem::path>& urls) override {
        record_->note("configureRemovableMedia");
        if (script_.mediaError) throw NESCoreError::unsupportedFormat(*script_.mediaError);
        std::lock_guard<std::mutex> guard(record_->mutex);
        record_->media = urls;
    }
    void selectRemovableMedia(std::int64_t index, RemovableMediaDrive drive) override {
        record_->note("selectRemovableMedia");
        if (script_.selectError) throw NESCoreError::unsupportedFormat(*script_.selectError);
        // An unset refusedDisk never equals an index, so no separate check is needed. The throw
        // comes before the record is changed.
        if (script_.refusedDisk == index) throw NESCoreError::unsupportedFormat("disk refused");
        std::lock_guard<std::mutex> guard(record_->mutex);
        record_->selected = std::make_pair(index, drive);
        record_->selections.emplace_back(index, drive);
    }
    EmulatorFrame stepFrame() override {
        record_->note("stepFrame");
        // Counts the failing step too. With stepErrorAt = 3, the third call throws and a fourth
        // would return frame(4) as usual.
        ++steps_;
        if (script_.stepErrorAt && steps_ == *script_.stepErrorAt) {
            throw NESCoreError::unsupportedFormat("step failed");
        }
        return script_.frame(steps_);
    }
    Bytes saveRAMData() override {
        record_->note("saveRAMData");
        return script_.saveRAM;
    }
    void loadSaveRAMData(const Bytes& data) override {
        record_->note("loadSaveRAMData");
        std::lock_guard<std::mutex> guard(record_->mutex);
        record_->saveRAMLoaded = data;
    }
    void resetRuntimeAudio() override { record_->note("resetRuntimeAudio"); }
    void setRuntimePaused(bool paused) override { record_->note(paused ? "pause" : "resume"); }
    void shutdown() override { record_->note("shutdown"); }

    int steps() const { return steps_; }

private:
    CoreScript script_;
    std::shared_ptr<CoreRecord> record_;
    // Not guarded by the record's mutex, so steps() is meant for a moment when no other thread is
    // stepping. Neither load() nor reset() sets it back.
    int steps_ = 0;
};

} // namespace vestari::testing
