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
#include "app/ScreenPixels.h"
#include "app/WindowTestSupport.h"
#include "flycast/DreamcastCore.h"
#include "platform/Process.h"
#include "platform/X11Windows.h"
#include "support/TestSupport.h"
#include "support/XServerScreen.h"
#include "views/game-screen/FrameView.h"
#include "views/game-screen/FullScreenGameView.h"
#include "views/game-screen/GameErrorPanel.h"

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

namespace {

// Processes whose parent is this one (the test runs the window itself) whose command name begins with the
// prefix ("import" runs as "import-im6.q16").
std::vector<pid_t> childrenNamed(const std::string& prefix) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pidText = entry.path().filename().string();
        if (pidText.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= text.size()) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid() && state != 'Z' && text.substr(open + 1, close - open - 1).rfind(prefix, 0) == 0)
            found.push_back(pid_t(std::stol(pidText)));
    }
    return found;
}

// The test's own display under openbox, with the application on it; one for the whole test.
struct OpenboxApplication {
    OpenboxDisplay display;
    OpenboxApplication() { qt_application(true); }
};

// A Dreamcast game of the fake Flycast playing in the default full-screen player, nothing moved. The
// environment names the fake's mode and its timings.
class PlayingFakeFlycast {
public:
    PlayingFakeFlycast(const OpenboxApplication& application, std::vector<std::pair<std::string, std::string>> fakeEnvironment)
        : application_(application) {
        for (auto& [key, value] : fakeEnvironment) scoped_.push_back(std::make_unique<ScopedEnv>(key, value));
    }
    ::testing::AssertionResult start() {
        if (!application_.display.ready()) return ::testing::AssertionFailure() << "openbox never took the display";
        if (QGuiApplication::platformName() != QLatin1String("xcb")) return ::testing::AssertionFailure() << "no xcb";
        const fs::path fake = fs::path(VESTARI_FIXTURES_DIR) / "fake_flycast" / "fake_flycast";
        if (!fs::exists(fake)) return ::testing::AssertionFailure() << fake;
        counter_ = isolated.home.path() / "launches.txt";
        scoped_.push_back(std::make_unique<ScopedEnv>("VESTARI_DREAMCAST_CORE_HOST_APP", fake.string()));
        scoped_.push_back(std::make_unique<ScopedEnv>("VESTARI_DREAMCAST_CORE_SESSION_MODE", "host-session"));
        scoped_.push_back(std::make_unique<ScopedEnv>("VESTARI_DREAMCAST_CORE_WORK_DIR",
                                                      (isolated.home.path() / "dreamcast-work").string()));
        scoped_.push_back(std::make_unique<ScopedEnv>("VESTARI_DREAMCAST_CORE_ENABLED", std::nullopt));
        scoped_.push_back(std::make_unique<ScopedEnv>("VESTARI_FLYCAST_RENDER_SCALE", "Native"));
        scoped_.push_back(std::make_unique<ScopedEnv>("FAKE_FLYCAST_LAUNCH_COUNTER", counter_.string()));
        if (!isolated.open()) return ::testing::AssertionFailure() << "the window was never shown";
        const fs::path rom = isolated.home.path() / "games" / "crazy.cdi";
        write_file(rom, Bytes(4096, 0x21));
        EmulatorAppView& view = *isolated.view;
        view.loadLibraryItem(view.importPlayableROM(rom), false);
        if (!spin_until([&] { return session().status()->isRunning(); }, 40000))
            return ::testing::AssertionFailure() << session().status()->displayText();
        if (!spin_until([&] { return view.state().isFullScreenPlayerPresented && view.fullScreenView(); }, 10000))
            return ::testing::AssertionFailure() << "the game did not open in the full-screen player";
        if (launchedFlycasts(counter_).size() != 1u) return ::testing::AssertionFailure() << "Flycast launches";
        return ::testing::AssertionSuccess();
    }
    EmulationSession& session() { return isolated.app.session(); }
    pid_t flycast() const { return launchedFlycasts(counter_).front(); }
    // The failure as the full-screen player shows it: title and message, once both are on view.
    std::optional<std::pair<std::string, std::string>> shownFailure() {
        FullScreenGameView* player = isolated.view->fullScreenView();
        if (!player || !player->errorPanel() || !player->errorPanel()->isVisible()) return std::nullopt;
        auto* title = player->errorPanel()->findChild<QLabel*>("GameErrorPanelTitle");
        auto* message = player->errorPanel()->findChild<QLabel*>("GameErrorPanelMessage");
        if (!title || !message || message->text().isEmpty()) return std::nullopt;
        return std::make_pair(title->text().toStdString(), message->text().toStdString());
    }

    IsolatedWindow isolated;

private:
    const OpenboxApplication& application_;
    std::vector<std::unique_ptr<ScopedEnv>> scoped_;
    fs::path counter_;
};

// Nothing of a failed run may go on: no Flycast and no capture tool among this process's children.
::testing::AssertionResult nothingOfTheRunLeft(pid_t flycast) {
    const bool gone = spin_until([&] { return !running(flycast) && childrenNamed("import").empty(); }, 3000);
    if (gone) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    if (running(flycast)) failure << "Flycast still runs 3 s after the failure. ";
    failure << childrenNamed("import").size() << " import process(es) left";
    if (running(flycast)) ::kill(flycast, SIGKILL);
    return failure;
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
    // The failed run used to leave Flycast running and its capture starting import three times a second.
    const pid_t flycast = launchedFlycasts(counter).front();
    EXPECT_TRUE(nothingOfTheRunLeft(flycast));
    // Back to the library, as the user would: nothing of the game is left.
    leave_full_screen_player(view);
    auto* back = view.findChild<QPushButton*>("ReturnToLibraryButton");
    ASSERT_TRUE(spin_until([&] { return back && back->isVisible(); }, 5000));
    back->click();
    EXPECT_TRUE(spin_until([&] { return !running(flycast); }, 5000)) << "Flycast was left behind";
    if (running(flycast)) ::kill(flycast, SIGKILL);
}

// Halcyra's own full-screen player covers a Flycast that shows its picture only in its window. The capture
// used to read the covered window (undefined) and failed after about 2 s with "No Flycast window showed a
// picture to capture"; it now reads the window's own contents, whatever lies over it.
TEST(HalcyraDreamcastLoad, AWindowOnlyFlycastCoveredByTheFullScreenPlayerKeepsMoving) {
    OpenboxApplication application;
    PlayingFakeFlycast playing(application, {{"FAKE_FLYCAST_MODE", "window"}, {"FAKE_FLYCAST_HZ", "10"}});
    ASSERT_TRUE(playing.start());
    EmulationSession& session = playing.session();
    FullScreenGameView* player = playing.isolated.view->fullScreenView();
    ASSERT_NE(player, nullptr);
    // Points of the player's picture where the Flycast window is not: what shows there is Halcyra's drawing.
    const auto flycastWindow = x11_find_window([](const X11WindowInfo& w) { return w.className == "Flycast"; });
    ASSERT_TRUE(flycastWindow) << "the fake's window is not on the screen";
    const QRect covered(flycastWindow->x, flycastWindow->y, flycastWindow->width, flycastWindow->height);
    const QRect area(player->mapToGlobal(QPoint(0, 0)), player->size());
    std::vector<QPoint> points;
    for (int i = 1; i < 8; ++i)
        for (int j = 2; j < 7; ++j) {
            const QPoint p(area.x() + area.width() * i / 8, area.y() + area.height() * j / 8);
            if (!covered.adjusted(-8, -8, 8, 8).contains(p)) points.push_back(p);
        }
    ASSERT_FALSE(points.empty()) << "the Flycast window fills the player";

    XServerScreen screen;
    const auto shownColour = [&]() -> std::optional<QRgb> {
        for (const QPoint& p : points) {
            const auto pixel = screen.pixels(p.x(), p.y(), 1, 1);
            if (!pixel.empty() && isFakeWindowColour(pixel.front())) return pixel.front();
        }
        return std::nullopt;
    };
    std::optional<QRgb> last;
    int changes = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000 && changes < 3 && session.status()->isRunning()) {
        spin_until([] { return false; }, 50);
        const auto now = shownColour();
        if (now && last && *now != *last) ++changes;
        if (now) last = now;
    }
    EXPECT_TRUE(last) << "the screen never showed the Flycast window's colour in the player";
    EXPECT_GE(changes, 3) << "the picture froze";
    EXPECT_TRUE(session.status()->isRunning()) << session.status()->displayText();
    EXPECT_FALSE(playing.shownFailure()) << playing.shownFailure()->second;
}

// A Flycast whose frame number stopped advancing used to leave its last picture on screen for good, reported as
// running. The run now ends with a plain word, and Flycast with it.
TEST(HalcyraDreamcastLoad, AFlycastThatStopsProducingFramesEndsTheRun) {
    OpenboxApplication application;
    PlayingFakeFlycast playing(application, {{"FAKE_FLYCAST_MODE", "normal"}, {"FAKE_FLYCAST_STALL_AFTER", "5"}});
    ASSERT_TRUE(playing.start());
    EmulationSession& session = playing.session();
    const pid_t flycast = playing.flycast();
    // The stall begins 5 s after the launch. The bound counts from the last new picture shown, with time to
    // spare for a busy machine.
    QElapsedTimer sinceNewFrame;
    sinceNewFrame.start();
    std::optional<std::uint64_t> shownFrame;
    const double boundMs = DreamcastCore::stalledSecondsEndingTheRun * 1000;
    ASSERT_TRUE(spin_until(
        [&] {
            const auto id = session.videoOutput().frame().sourceFrameID;
            if (id != shownFrame) {
                shownFrame = id;
                sinceNewFrame.restart();
            }
            return session.status()->kind() == EmulatorStatus::Kind::failed;
        },
        int(5000 + boundMs + 8000)))
        << "still " << session.status()->displayText() << " long after the frames stopped";
    EXPECT_GE(sinceNewFrame.elapsed(), qint64(boundMs - 500)) << "ended before the bound";
    EXPECT_EQ(session.status()->text(), "Flycast stopped producing frames");
    EXPECT_TRUE(spin_until([&] { return playing.shownFailure().has_value(); }, 5000)) << "the failure is not shown";
    if (auto shown = playing.shownFailure()) {
        EXPECT_EQ(shown->second, "Flycast stopped producing frames");
        EXPECT_NE(shown->first, "Load failed");
    }
    EXPECT_TRUE(nothingOfTheRunLeft(flycast));
}

// A Flycast that went in play used to read "Load failed / Unsupported ROM format: Dreamcast Flycast runtime
// ended with status 9.": a signal shown as an exit status, under a load failure. It now says what happened.
TEST(HalcyraDreamcastLoad, AFlycastThatEndsInPlayIsReportedAsStopped) {
    const struct {
        const char* name;
        const char* exitAfter; // none: the test kills it
        const char* text;
    } cases[] = {
        {"killed by SIGKILL", nullptr, "Flycast stopped unexpectedly (signal 9)"},
        {"exits with status 0", "8", "Flycast stopped unexpectedly (exit status 0)"},
    };
    OpenboxApplication application;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> environment = {{"FAKE_FLYCAST_MODE", "normal"}};
        if (c.exitAfter) environment.emplace_back("FAKE_FLYCAST_EXIT_AFTER", c.exitAfter);
        PlayingFakeFlycast playing(application, environment);
        ASSERT_TRUE(playing.start());
        EmulationSession& session = playing.session();
        if (!c.exitAfter) ::kill(playing.flycast(), SIGKILL);
        ASSERT_TRUE(spin_until([&] { return session.status()->kind() == EmulatorStatus::Kind::failed; }, 20000))
            << "still " << session.status()->displayText();
        EXPECT_EQ(session.status()->text(), c.text);
        EXPECT_TRUE(spin_until([&] { return playing.shownFailure().has_value(); }, 5000)) << "the failure is not shown";
        if (auto shown = playing.shownFailure()) {
            EXPECT_EQ(shown->second, c.text);
            EXPECT_EQ(shown->first, "Game stopped");
        }
    }
}
