/*
 * Writes performance lines to standard error and, if a path is configured, to the end of a file.
 * perf_log checks the switch and adds the prefix, then hands over to write_performance_log, which
 * escapes the text and sends the same bytes to both places.
 */
#include "session/PerformanceLog.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "library/model/RecordSupport.h"
#include "platform/Environment.h"

namespace vestari {

namespace {

bool write_all(int fd, const std::string& bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // write may take fewer bytes than asked: of 100 it may take 60, and the loop then sends
        // the other 40.
        ssize_t n = ::write(fd, data, left);
        if (n < 0) return false;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

void write_performance_log(std::string_view line) {
    std::string bytes;
    bytes.reserve(line.size() + 1);
    for (char c : line) {
        if (c == '\r') bytes += "\\r";
        else if (c == '\n') bytes += "\\n";
        else bytes += c;
    }
    bytes.push_back('\n');
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);

    auto path = env_value("VESTARI_PERF_LOG_PATH");
    if (!path || record_support::trim_whitespace_and_newlines(*path).empty()) return;
    // The value is used as given; only the blank test trims it.
    int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    write_all(fd, bytes);
    ::close(fd);
}

void perf_log(std::string_view text) {
    auto value = env_value("VESTARI_PERF_LOG");
    if (!value || *value != "1") return;
    std::string line = "[Vestari][Perf] ";
    line.append(text);
    write_performance_log(line);
}

std::string perf_log_number(double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    std::string text(buffer, result.ptr);
    // to_chars turns 60.0 into "60", so ".0" is added; "60.0988", "1e+30", inf and nan stay as
    // they are.
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

} // namespace vestari
