#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vestari {

// What a probe mode ends with: its result lines for standard output (status 0), or one failure
// line for standard error (status 2); a mode may also end with 2 after its result lines and no failure
// line. Modes build it; only finish_probe() ends the process, so
// the modes also run in-process under test.
struct ProbeOutcome {
    int status = 0;
    std::vector<std::string> lines; // without line feeds
    std::string failureLine;        // "<VARIABLE>_FAILED: <description>", without the line feed

    static ProbeOutcome success(std::vector<std::string> lines);
    static ProbeOutcome failure(std::string_view variable, std::string_view description);
    bool succeeded() const { return status == 0; }
};

// Value forms of the result lines: "true" or "false"; a list joined by the separator, nothing when empty.
std::string probe_bool(bool value);
std::string probe_joined(const std::vector<std::string>& items, std::string_view separator = ",");

// The description of whatever a mode caught: an Error's description(), another exception's what().
std::string probe_error_description(const std::exception& error);

// Writes the text's bytes to standard error in one write(2), past any buffering; never fails.
void write_probe_error(std::string_view text);

// Prints the lines (each with a line feed) or writes the failure line, then exits through the C
// library's exit(), which flushes standard output.
[[noreturn]] void finish_probe(const ProbeOutcome& outcome);

} // namespace vestari
