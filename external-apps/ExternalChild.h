#pragma once
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/Process.h"

namespace vestari {

// What the cores of the outside applications that own their windows share about their children.

// The exit code, or the signal number when a signal ended the child; the child must have ended.
int external_child_status(ChildProcess& process);
// The last `count` non-empty lines of a log file, joined by line feeds; empty when it cannot be read.
std::string last_log_lines(const std::optional<std::filesystem::path>& logURL, std::size_t count);
// This process's environment, for a child that gets it whole or with a few entries changed.
std::map<std::string, std::string> current_environment();
// Brings the child's windows to the front a moment after its start, off the calling thread.
void activate_child_windows_later(pid_t pid, std::chrono::milliseconds delay);

} // namespace vestari
