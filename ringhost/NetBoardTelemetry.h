#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vestari {

inline constexpr std::size_t kTelemetryWindow = 600;

// A ring of the last 600 samples. The exchange, send and receive windows share one index
// and count, as do the four phase windows, so those keep their index and count outside.
struct TelemetryWindow {
    std::array<double, kTelemetryWindow> samples{};
};

// k-th smallest of the first `count` samples, k = ceil(p * count) kept within 1..count; 0 when empty.
double VestariNetBoardPercentile(const TelemetryWindow& window, std::size_t count, double p);
double VestariTwoMachinePhasePercentile(const TelemetryWindow& window, std::size_t count, double p);

// FNV-1a 32-bit over a segment.
std::uint32_t netboard_segment_hash(const std::uint8_t* data, std::size_t length);
std::uint32_t netboard_segment_nonzero(const std::uint8_t* data, std::size_t length);
// The first 16 non-zero bytes as "%04zx:%02x" joined by ","; "none" when there are none.
std::string VestariNetBoardSegmentNonZeroPreview(const std::uint8_t* data, std::size_t length);

// Everything the link board publishes; one per process, since a process runs one board.
struct NetBoardTelemetry {
    std::atomic<std::int32_t> state{-1};
    std::atomic<std::uint32_t> connected{0}, machines{0}, status0{0}, status1{0}, segmentSize{0};
    std::atomic<std::uint32_t> readyTransitions{0}, resetCount{0}, disconnectCount{0};

    // Exchange, send and receive windows.
    TelemetryWindow exchangeWindow, sendWindow, receiveWindow;
    std::size_t windowIndex = 0, windowCount = 0;
    std::uint64_t exchangeCount = 0;
    double exchangeLast = 0, exchangeTotal = 0, exchangeMax = 0;
    double sendTotal = 0, sendMax = 0, receiveTotal = 0, receiveMax = 0;

    // Deferred frames of the two-machine path.
    std::uint64_t deferredFrames = 0;
    std::uint32_t consecutiveDeferred = 0, maxConsecutiveDeferred = 0;

    // Phase windows of the two-machine path.
    TelemetryWindow postSendToBegin, startToFinish, peerCommitToMainBoard, finishToSend;
    std::size_t phaseIndex = 0, phaseCount = 0;
    double peerCommitToMainBoardMax = 0, finishToSendMax = 0;

    TelemetryWindow prefetchWait;
    std::size_t prefetchIndex = 0, prefetchCount = 0;
    double prefetchWaitMax = 0;

    // Segment sample.
    std::array<std::atomic<std::uint32_t>, 4> segmentHash{};
    std::array<std::atomic<std::uint32_t>, 4> segmentNonZero{};
    std::array<std::uint8_t, 64> prefix0{}, prefix1{};
    std::uint64_t sampleExchange = 0;
    std::uint32_t sampleCommMachines = 0, sampleCommIndex = 0;

    // Back to the state of a freshly constructed board.
    void clear();
    // One exchange: the three samples, count, last, totals and maxima.
    void record_exchange(double exchangeMs, double sendMs, double receiveMs);
    void record_prefetch_wait(double ms);
    void record_phases(double postSendToBeginMs, double startToFinishMs, double peerCommitMs, double finishToSendMs);
};

NetBoardTelemetry& netboard_telemetry();

} // namespace vestari

extern "C" {
int vestari_sim_netboard_state(void);
std::uint32_t vestari_sim_netboard_connected(void);
std::uint32_t vestari_sim_netboard_machines(void);
std::uint32_t vestari_sim_netboard_status0(void);
std::uint32_t vestari_sim_netboard_status1(void);
std::uint32_t vestari_sim_netboard_segment_size(void);
std::uint32_t vestari_sim_netboard_ready_transitions(void);
std::uint32_t vestari_sim_netboard_reset_count(void);
std::uint32_t vestari_sim_netboard_disconnect_count(void);
std::uint64_t vestari_sim_netboard_deferred_frame_count(void);
std::uint32_t vestari_sim_netboard_current_deferred_frames(void);
std::uint32_t vestari_sim_netboard_max_consecutive_deferred_frames(void);
std::uint64_t vestari_sim_netboard_exchange_count(void);
std::uint32_t vestari_sim_netboard_exchange_window_samples(void);
double vestari_sim_netboard_exchange_last_ms(void);
double vestari_sim_netboard_exchange_average_ms(void);
double vestari_sim_netboard_exchange_median_ms(void);
double vestari_sim_netboard_exchange_p95_ms(void);
double vestari_sim_netboard_exchange_max_ms(void);
double vestari_sim_netboard_send_average_ms(void);
double vestari_sim_netboard_send_median_ms(void);
double vestari_sim_netboard_send_p95_ms(void);
double vestari_sim_netboard_send_max_ms(void);
double vestari_sim_netboard_receive_average_ms(void);
double vestari_sim_netboard_receive_median_ms(void);
double vestari_sim_netboard_receive_p95_ms(void);
double vestari_sim_netboard_receive_max_ms(void);
std::uint64_t vestari_sim_netboard_segment_sample_exchange(void);
std::uint32_t vestari_sim_netboard_segment_sample_comm_machines(void);
std::uint32_t vestari_sim_netboard_segment_sample_comm_index(void);
std::uint32_t vestari_sim_netboard_segment_hash(std::uint32_t index);
std::uint32_t vestari_sim_netboard_segment_nonzero(std::uint32_t index);
std::uint32_t vestari_sim_netboard_copy_segment_prefix(std::uint32_t index, void* destination, std::uint32_t length);
}
