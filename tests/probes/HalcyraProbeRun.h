/*
 * Starts the built program once per call, waits for it to end and hands back its exit status and
 * both output streams for a test to examine. A test makes a map of variables, by hand or through
 * coreProbe, passes it to run, and then reads the lines or calls expectFailure. The runs of one
 * test share a temporary home, so files left by one run are there for the next. SetUp has to come
 * first, because it fills in the path of the program.
 */
#pragma once
// The real Halcyra binary as a child with a clean environment, its two output streams captured apart.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cores/LibretroCoreLibrary.h"
#include "platform/Process.h"
#include "support/TestSupport.h"

namespace vestari::testing {

struct HalcyraRun {
    int status = -1;
    std::string out;
    std::string err;
    // Splits stdout at newlines. Blank lines are kept, but a final newline adds no empty entry:
    // "a\n\nb\n" gives "a", "" and "b", and empty output gives no lines.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::size_t start = 0;
        while (start < out.size()) {
            const auto end = out.find('\n', start);
            if (end == std::string::npos) {
                result.push_back(out.substr(start)); // an unterminated last line shows up as such
                break;
            }
            result.push_back(out.substr(start, end - start));
            start = end + 1;
        }
        return result;
    }
};

class HalcyraProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        binary_ = std::filesystem::path(VESTARI_BINARY_DIR) / "app" / "Halcyra";
        // A fatal failure in SetUp keeps the test body from running, so no test tries to start a
        // missing program.
        ASSERT_TRUE(std::filesystem::exists(binary_)) << binary_ << " was not built";
        rom_ = std::filesystem::path(VESTARI_FIXTURES_DIR) / "nes" / "tone.nes";
    }

    // A clean environment: a temporary home and storage root, no display, no inherited probe switches.
    HalcyraRun run(const std::map<std::string, std::string>& variables) {
        std::map<std::string, std::string> env = {
            {"PATH", "/usr/bin:/bin"},
            {"HOME", home_.path().string()},
            {"XDG_DATA_HOME", (home_.path() / "data").string()},
            {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
            {"VESTARI_APP_SUPPORT_DIRECTORY", (home_.path() / "support").string()},
        };
        // The caller's variables go in last and can replace the defaults above, HOME and PATH
        // included.
        for (const auto& [k, v] : variables) env[k] = v;
        ProcessOptions options;
        options.executable = binary_;
        options.environment = env;
        // The running number gives each run its own pair of files, so output from an earlier run
        // cannot be mistaken for this one's.
        options.stdoutPath = logs_ / ("out" + std::to_string(runs_));
        options.stderrPath = logs_ / ("err" + std::to_string(runs_));
        ++runs_;
        HalcyraRun result;
        // The files are read only after the child has ended, when its output is complete.
        result.status = ChildProcess::spawn(options)->wait();
        result.out = read_text(*options.stdoutPath);
        result.err = read_text(*options.stderrPath);
        return result;
    }

    std::map<std::string, std::string> coreProbe(const std::string& console, const std::string& rom,
                                                 std::map<std::string, std::string> extra = {}) {
        extra["VESTARI_CORE_RUNTIME_PROBE"] = "1";
        extra["VESTARI_CORE_PROBE_CONSOLE"] = console;
        extra["VESTARI_CORE_PROBE_ROM"] = rom;
        return extra;
    }

    // stdout empty, status 2, and the failure line as the last thing on stderr.
    void expectFailure(const HalcyraRun& r, const std::string& line) {
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // Without this guard a short stderr would make the subtraction below wrap around and
        // substr throw. It leaves only this helper, so the calling test carries on.
        ASSERT_GE(r.err.size(), line.size() + 1) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - line.size() - 1), line + "\n") << r.err;
    }

    bool haveNestopia() const { return std::filesystem::exists(rom_) && find_libretro_core("nestopia").has_value(); }

    std::filesystem::path binary_;
    std::filesystem::path rom_;
    TempDir home_;
    TempDir logsDir_;
    // Initialised from logsDir_, so it must stay declared after it. The logs have a folder of
    // their own and do not appear in the home the program sees.
    std::filesystem::path logs_ = logsDir_.path();
    int runs_ = 0;
};

} // namespace vestari::testing
