/*
 * Writes the host's text lines to stderr and the log file, and turns link statistics into such
 * lines. The caller keeps the last logged state between calls, which is how repeated states are
 * held back.
 */
#include "ringhost/LinkStatusLines.h"

#include <cstdarg>

#include "platform/Model3RuntimeContract.h"

namespace vestari {

void Emit(std::FILE* log, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first vfprintf uses up args, so the log file needs its own copy.
    va_copy(copy, args);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    // Flushing after each line lets a reader of the stream or file see it while the host is still
    // running.
    std::fflush(stderr);
    if (log != nullptr) {
        std::vfprintf(log, format, copy);
        std::fputc('\n', log);
        std::fflush(log);
    }
    va_end(copy);
    va_end(args);
}

const char* link_state_word(int state) {
    // Only 3 is ready. 4 and above read as disconnected, and 0 to 2 or a negative value as
    // connecting.
    if (state == 3) {
        return "ready";
    }
    return state > 3 ? "disconnected" : "connecting";
}

bool emit_link_status_lines(std::FILE* log, const model3_angle_runtime_netboard_stats& stats,
                            std::uint64_t publishedCount, int& lastLoggedState) {
    const int state = static_cast<int>(static_cast<std::int32_t>(stats.state));
    // A changed state is written at once, an unchanged one only when the count is a multiple of
    // 600, such as 600 or 1200. A caller starting at -1 therefore gets lines for a first state of
    // 0.
    if (state == lastLoggedState && publishedCount % 600 != 0) {
        return false;
    }
    Emit(log,
         "[Info] " VESTARI_MODEL3_NETBOARD_STATE_MARKER " state=%s native_state=%d connected=%u machines=%u segment=%u "
         "status0=0x%04x status1=0x%04x resets=%u",
         link_state_word(state), state, stats.connected, stats.machines, stats.segment_size, stats.status0,
         stats.status1, stats.resets);
    Emit(log,
         "[Info] " VESTARI_MODEL3_NETBOARD_METRICS_MARKER " exchanges=%llu p50=%.3f p95=%.3f max=%.3f disconnect=%u "
         "deferred=%llu max_extra=%u",
         static_cast<unsigned long long>(stats.exchanges), stats.exchange_median_ms, stats.exchange_p95_ms,
         stats.exchange_max_ms, stats.disconnects, static_cast<unsigned long long>(stats.deferred_frames),
         stats.max_consecutive_deferred_frames);
    // A sample number of 0 leaves out the segment line. The other two are still written.
    if (stats.segment_sample_exchange != 0) {
        Emit(log, "[Info] VESTARI_MODEL3_NETBOARD_SEGMENTS exchanges=%llu sample=%llu hash=%08x/%08x nonzero=%u/%u",
             static_cast<unsigned long long>(stats.exchanges),
             static_cast<unsigned long long>(stats.segment_sample_exchange), stats.segment_hash[0],
             stats.segment_hash[1], stats.segment_nonzero[0], stats.segment_nonzero[1]);
    }
    lastLoggedState = state;
    return true;
}

} // namespace vestari
