#pragma once
#include <string>
#include <string_view>

namespace vestari {

// One line of the performance log: standard error, and appended to the file that
// VESTARI_PERF_LOG_PATH names when it is set and not blank. A file that cannot be written is skipped.
// CR and LF inside the text are written as "\r" and "\n", so no value can start a line of its own.
void write_performance_log(std::string_view line);

// "[Vestari][Perf] " + text through write_performance_log, only while VESTARI_PERF_LOG is exactly "1"
// (read on every call).
void perf_log(std::string_view text);

// A rate for the log: the shortest decimal that reads back as the same double, always with a
// fractional part ("60.0", "60.0988").
std::string perf_log_number(double value);

} // namespace vestari
