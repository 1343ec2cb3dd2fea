#pragma once
#include <QApplication>
#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>

namespace vestari::testing {

// How long a window test waits for what it checks before it gives up: far above the slowest machine's time.
inline constexpr int window_wait_ms = 30000;

// A process that runs several tests keeps its first application for all of them.
inline bool runs_several_tests() { return ::testing::UnitTest::GetInstance()->test_to_run_count() > 1; }

// One QApplication per test process. Widget tests run on the platform the environment names (offscreen in CI);
// tests that need OpenGL or a real screen ask for an X display and get the xcb platform when DISPLAY is set.
inline QApplication& qt_application(bool needsDisplay = false) {
    static QApplication* app = [needsDisplay] {
        const char* display = std::getenv("DISPLAY");
        // A process that runs several tests keeps its first application for all of them: where any of them may
        // need the display, every one gets it. (ctest runs one test a process: widget tests stay offscreen.)
        if ((needsDisplay || runs_several_tests()) && display && *display) qputenv("QT_QPA_PLATFORM", "xcb");
        else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "vestari-tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

// A fixture's first base: the application exists before any widget member is made.
struct QtFirst {
    QtFirst() { qt_application(); }
};

// True when this process's QApplication draws on an X display (OpenGL available through Mesa).
inline bool has_x_display() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

} // namespace vestari::testing
