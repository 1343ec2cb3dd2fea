#pragma once
// The one MAME machine of the process, run on a worker thread, and the flat interface the bridge
// layer reaches it through.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "mame-host/MAMECapture.h"
#include "mame-host/MAMEMachine.h"

namespace vestari::mame {

// How long a start waits for the worker, and a step for a frame. One place, so tests can shorten them.
struct MAMERuntimeTimings {
    int startWaitMs = 5000;
    int frameWaitMs = 100;
};
MAMERuntimeTimings mame_runtime_timings();
void set_mame_runtime_timings(MAMERuntimeTimings timings);

class vestari_mame_worker_runtime {
public:
    vestari_mame_worker_runtime() = default;
    vestari_mame_worker_runtime(const vestari_mame_worker_runtime&) = delete;
    vestari_mame_worker_runtime& operator=(const vestari_mame_worker_runtime&) = delete;
    ~vestari_mame_worker_runtime();

    bool start(const char* driverName, const char* rompath);
    void stop();
    void resolve_start(bool ok);
    bool is_running() const { return running_.load(std::memory_order_acquire); }
    int last_run_result() const { return last_run_result_.load(std::memory_order_acquire); }
    std::string last_output();
    bool copy_frame(std::uint8_t* destination, std::size_t capacity, int* width, int* height, int timeoutMs) {
        return frames_.copy_frame(destination, capacity, width, height, timeoutMs);
    }
    std::size_t copy_audio(float* buffer, std::size_t count) { return audio_.copy_low_latency(buffer, count, 9600); }
    void reset_audio() { audio_.reset(); }
    std::pair<int, int> frame_size() { return frames_.published_size(); }

private:
    void run();
    // Publishing, unpublishing and asking the machine to exit share one lock, so stop() never
    // reaches a machine the worker is destroying.
    bool publish(MAMERunningMachine* machine);
    void unpublish();
    bool stopRequested();
    void finish(int result);

    std::string rompath_;
    const MAMEDriver* driver_ = nullptr;
    vestari_frame_capture frames_;
    vestari_audio_capture audio_;
    std::atomic<MAMERunningMachine*> machine_{nullptr};
    std::atomic<bool> running_{false};
    std::atomic<int> last_run_result_{-1};
    std::mutex output_mutex_;
    std::string last_output_;
    std::thread worker_;
    std::mutex start_mutex_;
    std::condition_variable start_cv_;
    bool start_resolved_ = false;
    bool start_succeeded_ = false;
    std::mutex machine_mutex_;
    bool stop_requested_ = false; // guarded by machine_mutex_
};


} // namespace vestari::mame

extern "C" {
int vestari_mame_rudovida_runtime_start_driver(const char* shortName, const char* rompath);
int vestari_mame_rudovida_runtime_has_driver(const char* shortName);
int vestari_mame_rudovida_runtime_driver_rotation_degrees(const char* shortName);
int vestari_mame_rudovida_runtime_copy_frame(std::uint8_t* destination, std::size_t capacity, int* width, int* height,
                                             int timeoutMs);
// Size of the newest published frame (0 x 0 without a runtime or frame), so a reader can make room.
void vestari_mame_rudovida_runtime_frame_size(int* width, int* height);
int vestari_mame_rudovida_runtime_is_running(void);
int vestari_mame_rudovida_runtime_last_run_result(void);
std::size_t vestari_mame_rudovida_runtime_copy_last_output(char* buffer, std::size_t capacity);
std::size_t vestari_mame_rudovida_runtime_copy_audio(float* buffer, std::size_t capacity);
void vestari_mame_rudovida_runtime_reset_audio(void);
void vestari_mame_rudovida_runtime_set_input_mask(std::uint32_t mask);
void vestari_mame_rudovida_runtime_set_input_mask_for_player(unsigned player, std::uint32_t mask);
void vestari_mame_rudovida_runtime_set_lightgun(int x, int y, int sensorActive, int trigger);
void vestari_mame_rudovida_runtime_set_analog_input(int steer, int throttle, int brake, int rightX, int rightY);
void vestari_mame_rudovida_runtime_stop(void);
}
