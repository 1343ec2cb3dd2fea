/*
 * Runs one emulated machine on a worker thread and offers it to C callers through a single global
 * object. A start call creates the object, which looks up the driver, spawns the worker and waits
 * to hear whether the machine was built. The worker publishes the machine pointer, runs the
 * machine to its end and records the result, while the C functions read frames, sound and text
 * from the same object. machine_mutex_ orders a stop against the machine's lifetime,
 * g_runtime_mutex guards the object itself, and input bypasses both through global atomics.
 */
#include "mame-host/mame_rudovida_embed_probe.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "mame-host/MAMEDriverLookup.h"
#include "mame-host/MAMEInputMapping.h"

namespace vestari::mame {

namespace {
std::mutex g_timings_mutex;
MAMERuntimeTimings g_timings;
} // namespace

MAMERuntimeTimings mame_runtime_timings() {
    std::lock_guard lock(g_timings_mutex);
    return g_timings;
}

// A start() that is already waiting keeps the limit it read; new values count from the next read.
void set_mame_runtime_timings(MAMERuntimeTimings timings) {
    std::lock_guard lock(g_timings_mutex);
    g_timings = timings;
}

vestari_mame_worker_runtime::~vestari_mame_worker_runtime() { stop(); }

// Returns true once the worker has built and published a machine, false for an unknown driver, a
// failed build or a timeout. An object serves one start: stop_requested_ and start_resolved_ are
// never reset, so a further run needs a new object.
bool vestari_mame_worker_runtime::start(const char* driverName, const char* rompath) {
    if (worker_.joinable()) return false;
    driver_ = find_vestari_driver(driverName);
    if (!driver_) return false;
    rompath_ = rompath ? rompath : "";
    // driver_ and rompath_ are set before the thread exists, which lets run() read them without a
    // lock.
    worker_ = std::thread([this] { run(); });
    std::unique_lock lock(start_mutex_);
    // The predicate covers a worker that answered before the wait began as well as spurious
    // wake-ups. After a timeout the worker may still be building; destroying the object then stops
    // and joins it.
    if (!start_cv_.wait_for(lock, std::chrono::milliseconds(mame_runtime_timings().startWaitMs),
                            [this] { return start_resolved_; }))
        return false;
    return start_succeeded_;
}

// The first answer wins. A run that fails after a successful start calls this again with false,
// and that must not change what start() was told.
void vestari_mame_worker_runtime::resolve_start(bool ok) {
    {
        std::lock_guard lock(start_mutex_);
        if (start_resolved_) return;
        start_succeeded_ = ok;
        start_resolved_ = true;
    }
    start_cv_.notify_all();
}

std::string vestari_mame_worker_runtime::last_output() {
    std::lock_guard lock(output_mutex_);
    return last_output_;
}

// Returns false if a stop came before the pointer was set. Setting the pointer and reading the
// flag under one lock leaves no gap: a stop either set the flag first and is seen here, or comes
// later and finds the machine.
bool vestari_mame_worker_runtime::publish(MAMERunningMachine* machine) {
    std::lock_guard lock(machine_mutex_);
    machine_.store(machine, std::memory_order_seq_cst);
    return !stop_requested_;
}

bool vestari_mame_worker_runtime::stopRequested() {
    std::lock_guard lock(machine_mutex_);
    return stop_requested_;
}

void vestari_mame_worker_runtime::unpublish() {
    std::lock_guard lock(machine_mutex_);
    machine_.store(nullptr, std::memory_order_seq_cst);
}

// The flag reaches a worker that has no machine yet, scheduleExit() one that has. The join must
// stay outside the lock, because the worker takes machine_mutex_ to unpublish and would otherwise
// never finish.
void vestari_mame_worker_runtime::stop() {
    {
        std::lock_guard lock(machine_mutex_);
        stop_requested_ = true;
        if (MAMERunningMachine* machine = machine_.load(std::memory_order_seq_cst)) machine->scheduleExit();
    }
    if (worker_.joinable()) worker_.join();
}

namespace {
const char* nameOf(const MAMEDriver* driver) { return driver ? driver->name.c_str() : "(null)"; }

// Pops the output capture on every way out of the machine's run.
struct OutputPush {
    MAMEOutputHandler* handler;
    explicit OutputPush(MAMEOutputHandler* h) : handler(h) { mame_output_push(h); }
    ~OutputPush() { mame_output_pop(handler); }
};
} // namespace

// The ending for a run that threw. The result is stored before running_ is cleared, so a reader
// who sees the run over also sees its result. Unwinding may have unpublished the machine already,
// and repeating that does nothing; resolve_start(false) frees a start() that is still waiting.
void vestari_mame_worker_runtime::finish(int result) {
    last_run_result_.store(result, std::memory_order_release);
    running_.store(false, std::memory_order_release);
    unpublish();
    resolve_start(false);
}

void vestari_mame_worker_runtime::run() {
    try {
        MAMEOptions options;
        configure_embedded_options(options, driver_, rompath_, 0);
        std::fprintf(stderr, "vestari_mame_worker_runtime start driver=%s rompath=%s\n", nameOf(driver_),
                     rompath_.c_str());
        std::fflush(stderr);
        audio_.reset();
        {
            std::lock_guard lock(output_mutex_);
            last_output_.clear();
        }
        // The capture and the osd are declared before the machine, so they outlive it: locals are
        // destroyed in reverse order.
        vestari_output_capture output(output_mutex_, last_output_);
        vestari_capture_osd osd(frames_, audio_, driver_ ? driver_->name : std::string());
        auto backend = mame_machine_backend();
        if (!backend) throw MAMEFatalError(3, "MAME 0.287 is not part of this build");
        std::unique_ptr<MAMERunningMachine> machine = backend->buildMachine(*driver_, options, osd);
        if (!machine) throw MAMEFatalError(3, "no machine was built");
        // Destroyed before the machine: the pointer is withdrawn under the lock stop() takes.
        struct Scope {
            vestari_mame_worker_runtime& runtime;
            ~Scope() { runtime.unpublish(); }
        } scope{*this};
        const bool keepGoing = publish(machine.get());
        // Set before start() is released, so a caller told of success does not see is_running()
        // false merely because the worker was slow.
        running_.store(true, std::memory_order_release);
        resolve_start(true);
        int result = 0;
        // A stop asked for while the machine was being built finds no machine to ask to exit.
        if (keepGoing && !stopRequested()) {
            OutputPush push(&output);
            result = machine->run(true);
        }
        last_run_result_.store(result, std::memory_order_release);
        std::fprintf(stderr, "vestari_mame_worker_runtime finished driver=%s result=%d\n", nameOf(driver_), result);
        std::fflush(stderr);
        running_.store(false, std::memory_order_release);
    } catch (const MAMEFatalError& e) {
        // An exit code of 0 becomes 3, so a fatal error cannot be read as a normal end.
        const int code = e.exitCode() ? e.exitCode() : 3;
        std::fprintf(stderr, "vestari_mame_worker_runtime fatal driver=%s result=%d: %s\n", nameOf(driver_), code,
                     e.what());
        std::fflush(stderr);
        finish(code);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vestari_mame_worker_runtime exception driver=%s result=%d: %s\n", nameOf(driver_), 3,
                     e.what());
        std::fflush(stderr);
        finish(3);
    } catch (...) {
        std::fprintf(stderr, "vestari_mame_worker_runtime unknown exception driver=%s result=%d\n", nameOf(driver_), 3);
        std::fflush(stderr);
        finish(3);
    }
}

} // namespace vestari::mame

using namespace vestari::mame;

namespace {
std::mutex g_runtime_mutex;
std::unique_ptr<vestari_mame_worker_runtime> g_runtime;
constexpr auto relaxed = std::memory_order_relaxed;
} // namespace

extern "C" {

// Returns 0 when started, 1 on failure and 2 while an object exists. A machine that has ended
// still counts as existing, so stop must be called before the next start.
int vestari_mame_rudovida_runtime_start_driver(const char* shortName, const char* rompath) {
    std::lock_guard lock(g_runtime_mutex);
    if (g_runtime) return 2;
    try {
        auto runtime = std::make_unique<vestari_mame_worker_runtime>();
        if (!runtime->start(shortName, rompath)) return 1;
        // Stored only after success: a failed attempt leaves no object behind, and the next start
        // is not refused with 2.
        g_runtime = std::move(runtime);
        return 0;
    } catch (...) {
        return 1;
    }
}

int vestari_mame_rudovida_runtime_has_driver(const char* shortName) {
    return find_vestari_driver(shortName) ? 1 : 0;
}

// 0 stands for an unknown driver as well as an unrotated one; the has_driver call tells them
// apart.
int vestari_mame_rudovida_runtime_driver_rotation_degrees(const char* shortName) {
    const MAMEDriver* driver = find_vestari_driver(shortName);
    return driver ? rotation_degrees_for_flags(driver->flags) : 0;
}

int vestari_mame_rudovida_runtime_copy_frame(std::uint8_t* destination, std::size_t capacity, int* width, int* height,
                                             int timeoutMs) {
    std::lock_guard lock(g_runtime_mutex);
    if (!g_runtime) return 1;
    return g_runtime->copy_frame(destination, capacity, width, height, timeoutMs) ? 0 : 2;
}

void vestari_mame_rudovida_runtime_frame_size(int* width, int* height) {
    std::lock_guard lock(g_runtime_mutex);
    const auto [w, h] = g_runtime ? g_runtime->frame_size() : std::pair{0, 0};
    if (width) *width = w;
    if (height) *height = h;
}

int vestari_mame_rudovida_runtime_is_running(void) {
    std::lock_guard lock(g_runtime_mutex);
    return g_runtime && g_runtime->is_running() ? 1 : 0;
}

// -1 means that there is no object or that its run has not ended yet.
int vestari_mame_rudovida_runtime_last_run_result(void) {
    std::lock_guard lock(g_runtime_mutex);
    return g_runtime ? g_runtime->last_run_result() : -1;
}

// Copies the beginning of the text and always ends it with a null, which the returned length
// leaves out. With capacity 5 and the text "abcdefg", n is 4 and the buffer holds "abcd".
std::size_t vestari_mame_rudovida_runtime_copy_last_output(char* buffer, std::size_t capacity) {
    std::lock_guard lock(g_runtime_mutex);
    if (!g_runtime || !buffer || capacity == 0) return 0;
    const std::string text = g_runtime->last_output();
    const std::size_t n = std::min(capacity - 1, text.size());
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n;
}

std::size_t vestari_mame_rudovida_runtime_copy_audio(float* buffer, std::size_t capacity) {
    std::lock_guard lock(g_runtime_mutex);
    return g_runtime ? g_runtime->copy_audio(buffer, capacity) : 0;
}

void vestari_mame_rudovida_runtime_reset_audio(void) {
    std::lock_guard lock(g_runtime_mutex);
    if (g_runtime) g_runtime->reset_audio();
}

void vestari_mame_rudovida_runtime_set_input_mask(std::uint32_t mask) { g_runtime_input_masks[0].store(mask, relaxed); }

// Player numbers start at 0, and 4 or more is ignored. The masks are globals, so they can be set
// before a start and outlast a stop.
void vestari_mame_rudovida_runtime_set_input_mask_for_player(unsigned player, std::uint32_t mask) {
    if (player < 4) g_runtime_input_masks[player].store(mask, relaxed);
}

void vestari_mame_rudovida_runtime_set_lightgun(int x, int y, int sensorActive, int trigger) {
    // Out-of-range positions stick to the edge: x = 600 is stored as 511, x = -5 as 0.
    g_runtime_lightgun_x.store(std::clamp(x, 0, 511), relaxed);
    g_runtime_lightgun_y.store(std::clamp(y, 0, 511), relaxed);
    g_runtime_lightgun_sensor_active.store(sensorActive ? 1 : 0, relaxed);
    // A released trigger leaves a running press alone: every press lasts four input passes.
    if (trigger) g_runtime_lightgun_trigger_frames.store(4, relaxed);
}

void vestari_mame_rudovida_runtime_set_analog_input(int steer, int throttle, int brake, int rightX, int rightY) {
    g_runtime_model2_steer.store(std::clamp(steer, 0, 255), relaxed);
    g_runtime_model2_throttle.store(std::clamp(throttle, 0, 255), relaxed);
    g_runtime_model2_brake.store(std::clamp(brake, 0, 255), relaxed);
    g_runtime_model2_right_x.store(std::clamp(rightX, 0, 255), relaxed);
    g_runtime_model2_right_y.store(std::clamp(rightY, 0, 255), relaxed);
}

void vestari_mame_rudovida_runtime_stop(void) {
    std::unique_ptr<vestari_mame_worker_runtime> runtime;
    {
        std::lock_guard lock(g_runtime_mutex);
        runtime = std::move(g_runtime);
    }
    // Joined outside the lock: every other entry stays free while the machine ends.
    runtime.reset();
}

} // extern "C"
