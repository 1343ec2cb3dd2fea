#pragma once
// Halcyra itself as a separate process on the test's display and session bus, with its accessibility bridge on,
// and the AT-SPI client (tests/app/atspi_client.py) that reads and drives its window as a screen reader does.
#include <QGuiApplication>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Process.h"
#include "support/TestSupport.h"

namespace vestari::testing {

inline const std::filesystem::path halcyraExecutable = std::filesystem::path(VESTARI_BINARY_DIR) / "app" / "Halcyra";
inline const std::filesystem::path atspiClient = std::filesystem::path(VESTARI_SOURCE_DIR) / "tests" / "app" / "atspi_client.py";

// The environment of a Halcyra of its own under `dir`: home, folders, runtime and temporary folder there. The
// accessibility guard is loaded into it: an object handed to the accessibility layer after it was destroyed, or
// from another thread, stops it with a report in its log.
inline std::map<std::string, std::string> screenReaderEnvironment(const std::filesystem::path& dir) {
    std::map<std::string, std::string> env = {
        {"HOME", dir.string()},
        {"XDG_DATA_HOME", (dir / "data").string()},
        {"XDG_CONFIG_HOME", (dir / "config").string()},
        {"XDG_RUNTIME_DIR", dir.string()},
        {"TMPDIR", (dir / "tmp").string()},
        {"DISPLAY", qEnvironmentVariable("DISPLAY").toStdString()},
        {"QT_QPA_PLATFORM", "xcb"},
        {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
        {"SDL_AUDIODRIVER", "dummy"},
        {"PATH", "/usr/bin:/bin"},
        {"LD_PRELOAD", VESTARI_ACCESSIBILITY_GUARD},
    };
    // The test's own display, bus and malloc settings (test-home's overwritten freed memory).
    for (const char* name : {"XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "GLIBC_TUNABLES"})
        if (auto value = qEnvironmentVariable(name); !value.isEmpty()) env[name] = value.toStdString();
    std::filesystem::create_directories(dir / "tmp");
    return env;
}

inline std::unique_ptr<ChildProcess> startScreenReadHalcyra(const std::filesystem::path& dir,
                                                            std::vector<std::string> arguments = {}) {
    ProcessOptions options;
    options.executable = halcyraExecutable;
    options.arguments = std::move(arguments);
    options.environment = screenReaderEnvironment(dir);
    options.workingDirectory = dir;
    options.stdoutPath = dir / "halcyra.log";
    options.stderrPath = dir / "halcyra.log";
    return ChildProcess::spawn(options);
}

// What a screen-read Halcyra needs of the test's environment: an X display, a session bus and the built program.
inline ::testing::AssertionResult canStartScreenReadHalcyra() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return ::testing::AssertionFailure() << "needs an X display (tools/run-tests starts one)";
    if (qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").isEmpty())
        return ::testing::AssertionFailure() << "needs a session bus (tools/run-tests)";
    if (!std::filesystem::exists(halcyraExecutable))
        return ::testing::AssertionFailure() << "build the Halcyra target first";
    return ::testing::AssertionSuccess();
}

// Starts one command of the AT-SPI client; its output goes to `log`.
inline std::unique_ptr<ChildProcess> startAtspiClient(const std::vector<std::string>& command,
                                                      const std::filesystem::path& log) {
    ProcessOptions options;
    options.executable = "/usr/bin/python3";
    options.arguments = {atspiClient.string()};
    options.arguments.insert(options.arguments.end(), command.begin(), command.end());
    options.stdoutPath = log;
    options.stderrPath = log;
    return ChildProcess::spawn(options);
}

// Runs one command of the AT-SPI client to its end; its output goes to `log`. Returns its status.
inline int runAtspiClient(const std::vector<std::string>& command, const std::filesystem::path& log) {
    return startAtspiClient(command, log)->wait();
}

// Waits (polling, bounded) for the child to end; true when it did.
inline bool waitForExit(ChildProcess& child, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (child.isRunning() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !child.isRunning();
}

// The download work folders ("Vestari-Bramblecast-…") in a temporary folder.
inline std::vector<std::filesystem::path> downloadFolders(const std::filesystem::path& tmp) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind("Vestari-Bramblecast-", 0) == 0) out.push_back(it->path());
    return out;
}

} // namespace vestari::testing
