/*
 * Builds each line in full before taking the lock, so concurrent callers wait only for the write
 * and their lines do not mix.
 */
#include "platform/Log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace vestari {

void log_line(std::string_view subsystem, std::string_view category, std::string_view message) {
    static std::mutex lock;
    std::string line;
    // Brackets, spaces and newline take 7 bytes, which 8 covers.
    line.reserve(subsystem.size() + category.size() + message.size() + 8);
    line += '[';
    line += subsystem;
    line += "] [";
    line += category;
    line += "] ";
    line += message;
    line += '\n';
    std::lock_guard<std::mutex> guard(lock);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace vestari
