/*
 * Builds the result of a probe mode and, in finish_probe, prints it and ends the process. Result
 * lines go through buffered standard output, while the failure line goes straight to the standard
 * error descriptor, so the order of the two depends on an explicit flush.
 */
#include "probes/ProbeOutcome.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/Error.h"

namespace vestari {

ProbeOutcome ProbeOutcome::success(std::vector<std::string> lines) {
    ProbeOutcome outcome;
    outcome.status = 0;
    outcome.lines = std::move(lines);
    return outcome;
}

ProbeOutcome ProbeOutcome::failure(std::string_view variable, std::string_view description) {
    ProbeOutcome outcome;
    outcome.status = 2;
    outcome.failureLine = std::string(variable) + "_FAILED: " + std::string(description);
    return outcome;
}

std::string probe_bool(bool value) { return value ? "true" : "false"; }

std::string probe_joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

std::string probe_error_description(const std::exception& error) {
    // An Error's own description is preferred. If producing it throws, what() is used, so the
    // reporting path does not replace the original error with a new one.
    if (auto* own = dynamic_cast<const Error*>(&error)) {
        try {
            return own->description();
        } catch (...) {
        }
    }
    return error.what();
}

void write_probe_error(std::string_view text) {
    const char* data = text.data();
    std::size_t left = text.size();
    // One write; only an interrupted or short write is continued.
    while (left > 0) {
        // After a short write the pointer and the count move on by what was accepted, so no byte
        // is sent twice. Errors other than an interruption end the attempt silently.
        const ssize_t n = ::write(STDERR_FILENO, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

void finish_probe(const ProbeOutcome& outcome) {
    for (const auto& line : outcome.lines) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    }
    if (!outcome.failureLine.empty()) {
        std::fflush(stdout); // anything a core printed comes before the failure line
        // The line feed is joined on first so that the whole line is offered in a single write.
        write_probe_error(outcome.failureLine + "\n");
    }
    std::exit(outcome.status);
}

} // namespace vestari
