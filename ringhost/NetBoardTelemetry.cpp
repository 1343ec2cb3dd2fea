/*
 * Gathers link timings and counters in one process-wide record and serves them through C getters.
 * Each record call writes its samples into fixed-size circular windows and updates running
 * figures. Medians and 95th percentiles come from the windows and so reflect recent samples, while
 * averages and maxima cover everything since the last clear. Helper functions condense segment
 * bytes into a hash, a nonzero count or a short text.
 */
#include "ringhost/NetBoardTelemetry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vestari {

namespace {

// Nearest-rank percentile: it returns a sample that was really measured and does not interpolate.
// With 10 samples, p = 0.5 gives rank 5, the fifth smallest, and p = 0.95 gives ceil(9.5) = 10,
// the largest. An empty window gives 0.
double percentile(const TelemetryWindow& window, std::size_t count, double p) {
    const std::size_t n = std::min(count, kTelemetryWindow);
    if (n == 0) {
        return 0.0;
    }
    // Sorts a copy, because the window's own order decides which slot is overwritten next. Taking
    // the first n slots is right both before the window fills, as writing starts at slot 0, and
    // afterwards, when n covers all of it.
    std::vector<double> sorted(window.samples.begin(), window.samples.begin() + static_cast<std::ptrdiff_t>(n));
    std::sort(sorted.begin(), sorted.end());
    auto k = static_cast<std::size_t>(std::ceil(p * static_cast<double>(n)));
    // Keeps the rank usable for a p of 0, which would give rank 0 and make k - 1 wrap, and for a p
    // above 1.
    k = std::clamp<std::size_t>(k, 1, n);
    return sorted[k - 1];
}

// Does no bounds check; callers pass an index already reduced modulo kTelemetryWindow.
void put(TelemetryWindow& window, std::size_t index, double value) { window.samples[index] = value; }

} // namespace

double VestariNetBoardPercentile(const TelemetryWindow& window, std::size_t count, double p) {
    return percentile(window, count, p);
}

double VestariTwoMachinePhasePercentile(const TelemetryWindow& window, std::size_t count, double p) {
    return percentile(window, count, p);
}

// 32-bit FNV-1a: each byte is mixed in before the multiplication, and the product wraps modulo
// 2^32. Swapping the two steps would give different hashes. Zero bytes alter the result too, and
// an empty input returns the starting constant, not 0.
std::uint32_t netboard_segment_hash(const std::uint8_t* data, std::size_t length) {
    std::uint32_t hash = 0x811c9dc5u;
    for (std::size_t i = 0; i < length; ++i) {
        hash ^= data[i];
        hash *= 0x01000193u;
    }
    return hash;
}

std::uint32_t netboard_segment_nonzero(const std::uint8_t* data, std::size_t length) {
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < length; ++i) {
        count += data[i] != 0 ? 1u : 0u;
    }
    return count;
}

// Lists the first 16 nonzero bytes as offset:value in hex. The bytes 00 05 00 ff give
// "0001:05,0003:ff". Nothing marks that further bytes were left out, and input with no nonzero
// byte gives "none".
std::string VestariNetBoardSegmentNonZeroPreview(const std::uint8_t* data, std::size_t length) {
    std::string text;
    int listed = 0;
    for (std::size_t i = 0; i < length && listed < 16; ++i) {
        if (data[i] == 0) {
            continue;
        }
        // Large enough for the widest entry: 16 digits of a 64-bit offset, a colon, two digits and
        // the terminator make 20 bytes.
        char entry[32];
        std::snprintf(entry, sizeof entry, "%04zx:%02x", i, static_cast<unsigned>(data[i]));
        if (listed > 0) {
            text += ',';
        }
        text += entry;
        ++listed;
    }
    return listed == 0 ? "none" : text;
}

void NetBoardTelemetry::clear() {
    // The state restarts at -1, not 0, so a getter can show that no state has been stored since
    // the clear.
    state.store(-1);
    connected.store(0);
    machines.store(0);
    status0.store(0);
    status1.store(0);
    segmentSize.store(0);
    readyTransitions.store(0);
    resetCount.store(0);
    // refresh_status_locked reports a disconnected link while this is above zero, so clearing it
    // lets the status move on.
    disconnectCount.store(0);
    exchangeWindow = {};
    sendWindow = {};
    receiveWindow = {};
    // Index and count have to be reset together: percentile reads from slot 0 and relies on the
    // count to skip slots not yet written.
    windowIndex = windowCount = 0;
    exchangeCount = 0;
    exchangeLast = exchangeTotal = exchangeMax = 0;
    sendTotal = sendMax = receiveTotal = receiveMax = 0;
    deferredFrames = 0;
    consecutiveDeferred = maxConsecutiveDeferred = 0;
    postSendToBegin = {};
    startToFinish = {};
    peerCommitToMainBoard = {};
    finishToSend = {};
    phaseIndex = phaseCount = 0;
    peerCommitToMainBoardMax = finishToSendMax = 0;
    prefetchWait = {};
    prefetchIndex = prefetchCount = 0;
    prefetchWaitMax = 0;
    for (auto& h : segmentHash) {
        h.store(0);
    }
    for (auto& n : segmentNonZero) {
        n.store(0);
    }
    prefix0.fill(0);
    prefix1.fill(0);
    sampleExchange = 0;
    sampleCommMachines = sampleCommIndex = 0;
}

// The three windows share one index and count, so a given slot holds the timings of the same
// exchange in each of them.
void NetBoardTelemetry::record_exchange(double exchangeMs, double sendMs, double receiveMs) {
    put(exchangeWindow, windowIndex, exchangeMs);
    put(sendWindow, windowIndex, sendMs);
    put(receiveWindow, windowIndex, receiveMs);
    // The index wraps to overwrite the oldest sample, while the count stops at the window size.
    // The new samples must be stored before this step, or slot 0 would be skipped at the start.
    windowIndex = (windowIndex + 1) % kTelemetryWindow;
    windowCount = std::min(windowCount + 1, kTelemetryWindow);
    ++exchangeCount;
    exchangeLast = exchangeMs;
    exchangeTotal += exchangeMs;
    sendTotal += sendMs;
    receiveTotal += receiveMs;
    exchangeMax = std::max(exchangeMax, exchangeMs);
    sendMax = std::max(sendMax, sendMs);
    receiveMax = std::max(receiveMax, receiveMs);
}

// Has its own index and count, so prefetch waits need not occur once per exchange.
void NetBoardTelemetry::record_prefetch_wait(double ms) {
    put(prefetchWait, prefetchIndex, ms);
    prefetchIndex = (prefetchIndex + 1) % kTelemetryWindow;
    prefetchCount = std::min(prefetchCount + 1, kTelemetryWindow);
    prefetchWaitMax = std::max(prefetchWaitMax, ms);
}

// The four phase windows advance together on phaseIndex, separately from the exchange windows, so
// their slot numbers do not correspond.
void NetBoardTelemetry::record_phases(double postSendToBeginMs, double startToFinishMs, double peerCommitMs,
                                      double finishToSendMs) {
    put(postSendToBegin, phaseIndex, postSendToBeginMs);
    put(startToFinish, phaseIndex, startToFinishMs);
    put(peerCommitToMainBoard, phaseIndex, peerCommitMs);
    put(finishToSend, phaseIndex, finishToSendMs);
    phaseIndex = (phaseIndex + 1) % kTelemetryWindow;
    phaseCount = std::min(phaseCount + 1, kTelemetryWindow);
    finishToSendMax = std::max(finishToSendMax, finishToSendMs);
}

// Built on first use, which C++ makes thread-safe; that covers construction only, not later access
// to the fields.
NetBoardTelemetry& netboard_telemetry() {
    static NetBoardTelemetry telemetry;
    return telemetry;
}

} // namespace vestari

using vestari::netboard_telemetry;

namespace {

// Also serves the send and receive totals, because record_exchange adds one sample to each per
// exchange. A total of 30 ms over 4 exchanges gives 7.5. Before the first exchange it returns 0
// instead of dividing by zero.
double average(double total) {
    const auto count = netboard_telemetry().exchangeCount;
    return count == 0 ? 0.0 : total / static_cast<double>(count);
}

} // namespace

extern "C" {

// Each getter reads one value on its own. A series of calls is not a snapshot: state and
// connected, for instance, may come from different moments.
int vestari_sim_netboard_state(void) { return netboard_telemetry().state.load(); }
std::uint32_t vestari_sim_netboard_connected(void) { return netboard_telemetry().connected.load(); }
std::uint32_t vestari_sim_netboard_machines(void) { return netboard_telemetry().machines.load(); }
std::uint32_t vestari_sim_netboard_status0(void) { return netboard_telemetry().status0.load(); }
std::uint32_t vestari_sim_netboard_status1(void) { return netboard_telemetry().status1.load(); }
std::uint32_t vestari_sim_netboard_segment_size(void) { return netboard_telemetry().segmentSize.load(); }
std::uint32_t vestari_sim_netboard_ready_transitions(void) { return netboard_telemetry().readyTransitions.load(); }
std::uint32_t vestari_sim_netboard_reset_count(void) { return netboard_telemetry().resetCount.load(); }
std::uint32_t vestari_sim_netboard_disconnect_count(void) { return netboard_telemetry().disconnectCount.load(); }
std::uint64_t vestari_sim_netboard_deferred_frame_count(void) { return netboard_telemetry().deferredFrames; }
std::uint32_t vestari_sim_netboard_current_deferred_frames(void) { return netboard_telemetry().consecutiveDeferred; }
std::uint32_t vestari_sim_netboard_max_consecutive_deferred_frames(void) {
    return netboard_telemetry().maxConsecutiveDeferred;
}
std::uint64_t vestari_sim_netboard_exchange_count(void) { return netboard_telemetry().exchangeCount; }
// Stops growing at kTelemetryWindow while the exchange count goes on, so it tells how many samples
// the median and 95th percentile rest on.
std::uint32_t vestari_sim_netboard_exchange_window_samples(void) {
    return static_cast<std::uint32_t>(netboard_telemetry().windowCount);
}
double vestari_sim_netboard_exchange_last_ms(void) { return netboard_telemetry().exchangeLast; }
double vestari_sim_netboard_exchange_average_ms(void) { return average(netboard_telemetry().exchangeTotal); }
double vestari_sim_netboard_exchange_median_ms(void) {
    auto& t = netboard_telemetry();
    return vestari::VestariNetBoardPercentile(t.exchangeWindow, t.windowCount, 0.5);
}
double vestari_sim_netboard_exchange_p95_ms(void) {
    auto& t = netboard_telemetry();
    return vestari::VestariNetBoardPercentile(t.exchangeWindow, t.windowCount, 0.95);
}
// Covers all exchanges since the last clear, so it can exceed every sample still in the window.
double vestari_sim_netboard_exchange_max_ms(void) { return netboard_telemetry().exchangeMax; }
double vestari_sim_netboard_send_average_ms(void) { return average(netboard_telemetry().sendTotal); }
double vestari_sim_netboard_send_median_ms(void) {
    auto& t = netboard_telemetry();
    return vestari::VestariNetBoardPercentile(t.sendWindow, t.windowCount, 0.5);
}
double vestari_sim_netboard_send_p95_ms(void) {
    auto& t = netboard_telemetry();
    return vestari::VestariNetBoardPercentile(t.sendWindow, t.windowCount, 0.95);
}
double vestari_sim_netboard_send_max_ms(void) { return netboard_telemetry().sendMax; }
double vestari_sim_netboard_receive_average_ms(void) { return average(netboard_telemetry().receiveTotal); }
double vestari_sim_netboard_receive_median_ms(void) {
    auto& t = netboard_telemetry();
    return vestari::VestariNetBoardPercentile(t.receiveWindow, t.windowCount, 0.5);
}
double vestari_sim_netboard_receive_p95_ms(void) {
    auto& t = netboard_telemetry();
    return vestari::VestariNetBoardPercentile(t.receiveWindow, t.windowCount, 0.95);
}
double vestari_sim_netboard_receive_max_ms(void) { return netboard_telemetry().receiveMax; }
std::uint64_t vestari_sim_netboard_segment_sample_exchange(void) { return netboard_telemetry().sampleExchange; }
std::uint32_t vestari_sim_netboard_segment_sample_comm_machines(void) {
    return netboard_telemetry().sampleCommMachines;
}
std::uint32_t vestari_sim_netboard_segment_sample_comm_index(void) { return netboard_telemetry().sampleCommIndex; }
// An index above 3 gives 0, which is also the cleared value, so the result alone does not reveal a
// bad index.
std::uint32_t vestari_sim_netboard_segment_hash(std::uint32_t index) {
    return index < 4 ? netboard_telemetry().segmentHash[index].load() : 0;
}
std::uint32_t vestari_sim_netboard_segment_nonzero(std::uint32_t index) {
    return index < 4 ? netboard_telemetry().segmentNonZero[index].load() : 0;
}
// Copies up to 64 bytes of prefix 0 or 1 and returns the number copied: a length of 100 gives 64,
// a length of 16 gives 16. Bytes of the destination past that number are left untouched, and a bad
// index, null destination or zero length copies nothing.
std::uint32_t vestari_sim_netboard_copy_segment_prefix(std::uint32_t index, void* destination, std::uint32_t length) {
    if (index > 1 || destination == nullptr || length == 0) {
        return 0;
    }
    const auto& prefix = index == 0 ? netboard_telemetry().prefix0 : netboard_telemetry().prefix1;
    const std::uint32_t count = length < 64 ? length : 64;
    std::memcpy(destination, prefix.data(), count);
    return count;
}

} // extern "C"
