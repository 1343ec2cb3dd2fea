#pragma once
#include <cstdint>
#include <cstdio>

#include "ringhost/NetBoardConfiguration.h"

namespace vestari {

// Writes one line to standard error and, when the log file is open, to it; each flushed.
void Emit(std::FILE* log, const char* format, ...) __attribute__((format(printf, 2, 3)));

// "ready" for state 3, "disconnected" above 3, "connecting" otherwise.
const char* link_state_word(int state);

// The frame loop's link lines after a published frame: STATE and METRICS when the board's
// state changed since the last logged one or the count is a multiple of 600, and SEGMENTS
// once a segment sample exists. Returns whether the lines were written.
bool emit_link_status_lines(std::FILE* log, const model3_angle_runtime_netboard_stats& stats,
                            std::uint64_t publishedCount, int& lastLoggedState);

} // namespace vestari
