#pragma once
#include <signal.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "extapps/ExternalAppTestSupport.h"
#include "platform/Error.h"
#include "support/TestSupport.h"

namespace vestari::testing {

inline std::filesystem::path fake_upstream_emulator() {
    return std::filesystem::path(VESTARI_FIXTURES_DIR) / "fake_upstream_emulator" / "fake_upstream_emulator";
}

// The pid the fake printed first into its standard-output log.
inline std::optional<pid_t> logged_pid(const std::filesystem::path& stdoutLog) {
    for (const auto& line : text_lines(read_text(stdoutLog)))
        if (line.starts_with("pid=")) return pid_t(std::stoi(line.substr(4)));
    return std::nullopt;
}

// Gone or a zombie nobody will reap: either way it runs no more.
inline bool process_is_gone(pid_t pid) {
    const char state = process_state(pid);
    return state == '?' || state == 'Z';
}

inline std::vector<std::string> lines_starting(const std::filesystem::path& log, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& line : text_lines(read_text(log)))
        if (line.starts_with(prefix)) out.push_back(line);
    return out;
}

// The description of what the call throws, or "no failure".
inline std::string describe(const std::function<void()>& run) {
    try {
        run();
    } catch (const Error& error) {
        return error.description();
    }
    return "no failure";
}

} // namespace vestari::testing
