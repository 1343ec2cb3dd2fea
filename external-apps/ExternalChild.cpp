#include "external-apps/ExternalChild.h"

#include <fstream>
#include <thread>
#include <vector>

#include "platform/X11Windows.h"

extern char** environ;

namespace vestari {

int external_child_status(ChildProcess& process) {
    auto status = process.exitStatus();
    if (auto signal = process.terminatingSignal()) return *signal;
    return status.value_or(0);
}

std::string last_log_lines(const std::optional<std::filesystem::path>& logURL, std::size_t count) {
    if (!logURL) return {};
    std::ifstream in(*logURL, std::ios::binary);
    if (!in) return {};
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    const std::size_t first = lines.size() > count ? lines.size() - count : 0;
    std::string out;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (!out.empty()) out += '\n';
        out += lines[i];
    }
    return out;
}

std::map<std::string, std::string> current_environment() {
    std::map<std::string, std::string> out;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view line(*entry);
        auto equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        out.emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
    }
    return out;
}

void activate_child_windows_later(pid_t pid, std::chrono::milliseconds delay) {
    // Its own display connection, so it touches nothing of the core; a child without a window yet is looked
    // for a little longer, as its window may be mapped after the start check.
    std::thread([pid, delay] {
        std::this_thread::sleep_for(delay);
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (x11_activate_window_of_process(pid)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }).detach();
}

} // namespace vestari
