// Halcyra itself loading a Dreamcast game through the fake Flycast of tests/fixtures.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/QtTestApplication.h"
#include "platform/Process.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

// A process that still runs (a zombie waiting for its parent does not).
bool running(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

std::vector<pid_t> launchedFlycasts(const fs::path& counter) {
    std::vector<pid_t> pids;
    if (!fs::exists(counter)) return pids;
    std::istringstream lines(read_text(counter));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("launch ", 0) == 0) pids.push_back(pid_t(std::stol(line.substr(7))));
    return pids;
}

} // namespace

// Asked to stop while a Dreamcast game still loads (its Flycast never shows a frame), Halcyra used to wait for
// the whole runtime start, relaunches included, before it could end. The start now gives up with the load.
TEST(HalcyraDreamcastLoad, AskedToStopDuringTheLoadEndsWithNoFlycastLeft) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    const fs::path halcyra = fs::path(VESTARI_BINARY_DIR) / "app" / "Halcyra";
    const fs::path fake = fs::path(VESTARI_FIXTURES_DIR) / "fake_flycast" / "fake_flycast";
    ASSERT_TRUE(fs::exists(halcyra)) << "build the Halcyra target first";
    ASSERT_TRUE(fs::exists(fake)) << fake;
    TempDir dir;
    const fs::path rom = dir.path() / "crazy.cdi";
    write_file(rom, Bytes(4096, 0x21));
    const fs::path counter = dir.path() / "launches.txt";
    std::map<std::string, std::string> env = {
        {"HOME", dir.path().string()},
        {"XDG_DATA_HOME", (dir.path() / "data").string()},
        {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
        {"XDG_RUNTIME_DIR", dir.path().string()},
        {"DISPLAY", qEnvironmentVariable("DISPLAY").toStdString()},
        {"QT_QPA_PLATFORM", "xcb"},
        {"SDL_AUDIODRIVER", "dummy"},
        {"VESTARI_AUTORUN_ROM_PATH", rom.string()},
        {"VESTARI_DREAMCAST_CORE_HOST_APP", fake.string()},
        {"VESTARI_DREAMCAST_CORE_SESSION_MODE", "host-session"},
        {"VESTARI_DREAMCAST_CORE_WORK_DIR", (dir.path() / "dreamcast-work").string()},
        {"FAKE_FLYCAST_MODE", "never"},
        {"FAKE_FLYCAST_LAUNCH_COUNTER", counter.string()},
        {"PATH", "/usr/bin:/bin"},
    };
    if (auto auth = qEnvironmentVariable("XAUTHORITY"); !auth.isEmpty()) env["XAUTHORITY"] = auth.toStdString();
    ProcessOptions options;
    options.executable = halcyra;
    options.environment = env;
    options.stdoutPath = dir.path() / "halcyra.log";
    options.stderrPath = dir.path() / "halcyra.log";
    auto child = ChildProcess::spawn(options);

    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000 && child->isRunning() && launchedFlycasts(counter).empty()) QThread::msleep(50);
    ASSERT_EQ(launchedFlycasts(counter).size(), 1u) << read_text(dir.path() / "halcyra.log");
    const pid_t flycast = launchedFlycasts(counter).front();
    ASSERT_TRUE(running(flycast));

    ::kill(child->pid(), SIGTERM);
    timer.restart();
    while (timer.elapsed() < 3000 && child->isRunning()) QThread::msleep(20);
    const bool ended = !child->isRunning();
    if (!ended) child->terminate();
    EXPECT_TRUE(ended) << "Halcyra still ran 3 s after SIGTERM\n" << read_text(dir.path() / "halcyra.log");
    EXPECT_EQ(child->exitStatus(), std::optional<int>(0)) << read_text(dir.path() / "halcyra.log");
    EXPECT_FALSE(running(flycast)) << "Flycast was left behind";
    if (running(flycast)) ::kill(flycast, SIGKILL);
    EXPECT_EQ(launchedFlycasts(counter).size(), 1u);
}
