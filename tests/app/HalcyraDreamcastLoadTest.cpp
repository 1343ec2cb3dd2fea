// Halcyra itself loading a Dreamcast game through the fake Flycast of tests/fixtures.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QThread>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/OpenboxDisplay.h"
#include "app/QtTestApplication.h"
#include "app/WindowTestSupport.h"
#include "platform/Process.h"
#include "support/TestSupport.h"
#include "views/game-screen/FrameView.h"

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

namespace {

// The colour the window-mode fake paints at its frame k: 0xC020xx, opaque.
bool isFakeWindowColour(QRgb p) { return qRed(p) == 0xC0 && qGreen(p) == 0x20 && (qBlue(p) & 1) == 1; }

bool showsText(QWidget& window, const QString& text) {
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->isVisible() && label->text() == text) return true;
    return false;
}

} // namespace

// A Flycast that shows only its window plays through screenshots of it. The window's thread used to take the
// screenshots itself: the picture stopped at the second one, with the game still said to be running. It goes on
// changing now, and when the Flycast window goes away the game ends with the capture's failure shown.
TEST(HalcyraDreamcastLoad, AWindowOnlyFlycastKeepsMovingAndItsLostWindowEndsTheGame) {
    OpenboxDisplay display;
    ASSERT_TRUE(display.ready()) << "openbox never took the display";
    qt_application(true);
    ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb"));
    const fs::path fake = fs::path(VESTARI_FIXTURES_DIR) / "fake_flycast" / "fake_flycast";
    ASSERT_TRUE(fs::exists(fake)) << fake;
    IsolatedWindow isolated;
    const fs::path counter = isolated.home.path() / "launches.txt";
    ScopedEnv app("VESTARI_DREAMCAST_CORE_HOST_APP", fake.string());
    ScopedEnv sessionMode("VESTARI_DREAMCAST_CORE_SESSION_MODE", "host-session");
    ScopedEnv work("VESTARI_DREAMCAST_CORE_WORK_DIR", (isolated.home.path() / "dreamcast-work").string());
    ScopedEnv enabled("VESTARI_DREAMCAST_CORE_ENABLED", std::nullopt);
    ScopedEnv scale("VESTARI_FLYCAST_RENDER_SCALE", "Native");
    ScopedEnv mode("FAKE_FLYCAST_MODE", "window");
    ScopedEnv hz("FAKE_FLYCAST_HZ", "10");
    ScopedEnv launches("FAKE_FLYCAST_LAUNCH_COUNTER", counter.string());
    ASSERT_TRUE(isolated.open());
    const fs::path rom = isolated.home.path() / "games" / "crazy.cdi";
    write_file(rom, Bytes(4096, 0x21));
    EmulatorAppView& view = *isolated.view;
    EmulationSession& session = isolated.app.session();
    view.loadLibraryItem(view.importPlayableROM(rom), false);
    ASSERT_TRUE(spin_until([&] { return session.status()->isRunning(); }, 40000)) << session.status()->displayText();
    ASSERT_EQ(launchedFlycasts(counter).size(), 1u);
    // The player in the window, beside the Flycast window rather than over it.
    leave_full_screen_player(view);
    isolated.window->setGeometry(660, 40, 600, 600);
    ASSERT_NE(view.frameView(), nullptr);

    // What the game view draws, sampled in its middle.
    const auto shownColour = [&]() -> std::optional<QRgb> {
        const QImage drawn = view.frameView()->grabFramebuffer();
        if (drawn.isNull()) return std::nullopt;
        const QRgb p = drawn.pixel(drawn.width() / 2, drawn.height() / 2);
        return isFakeWindowColour(p) ? std::optional<QRgb>(p) : std::nullopt;
    };
    std::optional<QRgb> last;
    int changes = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000 && changes < 3) {
        spin_until([] { return false; }, 50);
        const auto now = shownColour();
        if (now && last && *now != *last) ++changes;
        if (now) last = now;
    }
    EXPECT_TRUE(last) << "the game view never showed the Flycast window's colour";
    EXPECT_GE(changes, 3) << "the picture froze";
    EXPECT_TRUE(session.status()->isRunning()) << session.status()->displayText();

    ::kill(launchedFlycasts(counter).front(), SIGUSR1);
    EXPECT_TRUE(spin_until([&] { return session.status()->kind() == EmulatorStatus::Kind::failed; }, 20000))
        << "still " << session.status()->displayText() << " 20 s after the Flycast window went";
    const std::string failure = session.status()->text();
    EXPECT_EQ(failure.rfind("Flycast screenshot capture failed: ", 0), 0u) << failure;
    EXPECT_TRUE(spin_until([&] { return showsText(*isolated.window, QString::fromStdString(failure)); }, 5000))
        << "the failure is shown in the window";
    // Back to the library, as the user would: nothing of the game is left.
    const pid_t flycast = launchedFlycasts(counter).front();
    leave_full_screen_player(view);
    auto* back = view.findChild<QPushButton*>("ReturnToLibraryButton");
    ASSERT_TRUE(spin_until([&] { return back && back->isVisible(); }, 5000));
    back->click();
    EXPECT_TRUE(spin_until([&] { return !running(flycast); }, 5000)) << "Flycast was left behind";
    if (running(flycast)) ::kill(flycast, SIGKILL);
}
