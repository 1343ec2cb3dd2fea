// The outside applications' windows on a real X display: the fake child's window is raised after its start,
// Debian's dosbox runs the configuration the DOS core generates, and Debian's ares and dolphin-emu meet
// the lookups and command lines of their cores.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "external-apps/Ares32XCore.h"
#include "external-apps/DOSCore.h"
#include "external-apps/UpstreamEmulatorCore.h"
#include "platform/Clock.h"
#include "platform/Environment.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace vestari;
namespace fs = std::filesystem;
using vestari::testing::ScopedEnv;

namespace {

constexpr int kX = 900, kY = 700, kSize = 120;

fs::path screenshotFolder() {
    fs::path dir = fs::path(VESTARI_BINARY_DIR) / "tests" / "extapps-screenshots";
    fs::create_directories(dir);
    return dir;
}

// The picture of the root window's area as a binary PPM.
void saveScreenshot(Display* display, int x, int y, int w, int h, const fs::path& file) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(w),
                              static_cast<unsigned>(h), AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    for (int row = 0; row < h; ++row)
        for (int column = 0; column < w; ++column) {
            unsigned long pixel = XGetPixel(image, column, row);
            const char rgb[3] = {static_cast<char>((pixel >> 16) & 0xFF), static_cast<char>((pixel >> 8) & 0xFF),
                                 static_cast<char>(pixel & 0xFF)};
            out.write(rgb, 3);
        }
    XDestroyImage(image);
}

unsigned long rootPixel(Display* display, int x, int y) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

struct DisplayFixture : ::testing::Test {
    void SetUp() override { ASSERT_NE(display, nullptr) << "these tests need the X display (tools/run-tests gives one)"; }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }
    Display* display = XOpenDisplay(nullptr);
};

using ExternalWindowTest = DisplayFixture;

TEST_F(ExternalWindowTest, FakeDOSChildWindowLoweredUnderAnotherIsOnTopAfterTheLoad) {
    const fs::path fake = fs::path(VESTARI_FIXTURES_DIR) / "fake_external_app" / "fake_external_app";
    ASSERT_EQ(::access(fake.c_str(), X_OK), 0);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = 0x00FF00;
    Window cover = XCreateWindow(display, DefaultRootWindow(display), kX, kY, kSize, kSize, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWBackPixel, &attributes);
    XMapRaised(display, cover);
    XSync(display, False);

    vestari::testing::ScopedHome home;
    vestari::testing::TempDir dir;
    const fs::path package = dir / "pkg";
    fs::create_directories(package / "workspace");
    std::ofstream(package / "workspace/GAME.EXE") << "x";
    ScopedEnv app("VESTARI_DOSBOX_STAGING_APP", fake.string());
    ScopedEnv window("FAKE_EXTAPP_WINDOW",
                     std::to_string(kX) + "," + std::to_string(kY) + "," + std::to_string(kSize) + "," + std::to_string(kSize));
    DOSCore core;
    DOSLaunchProfile profile;
    profile.entryFile = "GAME.EXE";
    core.setDOSLaunchProfile(profile);
    core.load({}, package / "game.zip");

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    unsigned long centre = 0;
    while ((centre = rootPixel(display, kX + kSize / 2, kY + kSize / 2)) != 0xFF0000 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    saveScreenshot(display, kX - 20, kY - 20, kSize + 40, kSize + 40, screenshotFolder() / "dos-fake-window.ppm");
    EXPECT_EQ(centre, 0xFF0000u) << "the child's red window must be raised above the green one";
    core.shutdown();
    XDestroyWindow(display, cover);
    XSync(display, False);
}

// Debian's dosbox is 0.74, not the Staging fork: Halcyra does not take it for DOSBox Staging, but its "-conf"
// reads the configuration a load generates. Run that way it mounts the workspace, goes to the start program's
// folder, runs START.BAT (which writes C:\OUT.TXT) and exits with status 0.
TEST_F(ExternalWindowTest, DebianDOSBoxRunsTheGeneratedConfiguration) {
    const fs::path dosbox = "/usr/bin/dosbox";
    ASSERT_EQ(::access(dosbox.c_str(), X_OK), 0) << "tools/install-deps installs dosbox";
    vestari::testing::ScopedHome home;
    vestari::testing::TempDir dir;
    const fs::path package = dir / "pkg";
    fs::create_directories(package / "workspace/GAME");
    std::ofstream(package / "workspace/GAME/START.BAT") << "@echo off\r\necho Vestari %1> C:\\OUT.TXT\r\n";
    UserDefaults::standard().set("vestari.dosbox.fullscreen", false);
    DOSLaunchProfile profile;
    profile.entryFile = "GAME\\START.BAT";
    profile.arguments = {"ran"};
    {
        ScopedEnv path("PATH", dosbox.parent_path().string() + ":/bin");
        ScopedEnv app("VESTARI_DOSBOX_STAGING_APP", std::nullopt);
        DOSCore core;
        core.setDOSLaunchProfile(profile);
        std::string failure;
        try {
            core.load({}, package / "game.zip");
        } catch (const Error& error) {
            failure = error.description();
        }
        // What to install or set, as the README says it.
        EXPECT_EQ(failure, "Unsupported ROM format: DOSBox Staging runtime is missing from this Halcyra build. Install "
                           "DOSBox Staging and put dosbox-staging on PATH, or set VESTARI_DOSBOX_STAGING_APP to its "
                           "executable.");
        EXPECT_EQ(core.process(), nullptr);
    }
    const fs::path fake = fs::path(VESTARI_FIXTURES_DIR) / "fake_external_app" / "fake_external_app";
    {
        ScopedEnv app("VESTARI_DOSBOX_STAGING_APP", fake.string());
        DOSCore core;
        core.setDOSLaunchProfile(profile);
        core.load({}, package / "game.zip");
        core.shutdown();
    }
    const fs::path conf = package / "runtime/Halcyra-DOSBox.conf";
    ASSERT_TRUE(fs::exists(conf));
    ASSERT_FALSE(fs::exists(package / "workspace/OUT.TXT"));

    ProcessOptions options;
    options.executable = dosbox;
    options.arguments = {"-conf", conf.string()};
    options.workingDirectory = dir.path();
    options.stdoutPath = dir / "dosbox.log";
    options.stderrPath = dir / "dosbox.log";
    ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
    auto child = ChildProcess::spawn(options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (child->isRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool exited = !child->isRunning();
    if (!exited) child->terminate(std::chrono::milliseconds(500));
    const std::string log = vestari::testing::read_text(dir / "dosbox.log");
    ASSERT_TRUE(exited) << "the generated [autoexec] ends with exit\n" << log;
    EXPECT_EQ(child->exitStatus(), 0) << log;
    EXPECT_NE(log.find("Loading primary settings from config file " + conf.string()), std::string::npos) << log;
    ASSERT_TRUE(fs::exists(package / "workspace/OUT.TXT")) << log;
    EXPECT_EQ(vestari::testing::read_text(package / "workspace/OUT.TXT"), "Vestari ran\r\n");
}

// Debian's ares is 126, which takes none of "--kiosk", "--no-file-prompt" and "--settings-file": the generated
// settings and pad bindings would never reach it, and it would hang behind an empty window. It is not taken
// from PATH, so the load names the missing runtime and starts nothing.
TEST_F(ExternalWindowTest, DebianAresOnPathIsNotTakenForTheGeneratedSettings) {
    const fs::path ares = "/usr/bin/ares";
    ASSERT_EQ(::access(ares.c_str(), X_OK), 0) << "tools/install-deps installs ares";
    vestari::testing::ScopedHome home;
    vestari::testing::TempDir dir;
    const fs::path rom = dir / "Game.32x";
    std::ofstream(rom, std::ios::binary) << std::string(512 * 1024, '\0');
    ScopedEnv path("PATH", ares.parent_path().string() + ":/bin");
    ScopedEnv app("VESTARI_ARES_APP", std::nullopt);
    ASSERT_EQ(find_on_path("ares", env_value("PATH")), ares);
    Ares32XCore core;
    std::string failure;
    try {
        core.load({}, rom);
    } catch (const Error& error) {
        failure = error.description();
    }
    EXPECT_EQ(failure, "Unsupported ROM format: SEGA 32X runtime is missing. Set VESTARI_ARES_APP to the ares executable.");
    EXPECT_EQ(core.process(), nullptr);
    EXPECT_FALSE(fs::exists(home.path() / ".local/share/Vestari/Ares32X/settings.bml"));
}

// Debian's dolphin-emu-nogui writes no hand-off frames. Given the generated command line it either runs without
// publishing one (the first-frame wait ends on the core's clock and the child is gone) or exits, and then the
// load's text carries what it printed.
TEST_F(ExternalWindowTest, DebianDolphinGetsTheGeneratedCommandLine) {
    const fs::path dolphin = "/usr/games/dolphin-emu-nogui";
    ASSERT_TRUE(fs::exists(dolphin)) << "tools/install-deps installs dolphin-emu";
    vestari::testing::ScopedHome home;
    vestari::testing::TempDir dir;
    const fs::path rom = dir / "Game.iso";
    std::ofstream(rom, std::ios::binary) << std::string(1024 * 1024, '\0');
    ScopedEnv app("VESTARI_DOLPHIN_HOST_APP", dolphin.string());
    ScopedEnv work("VESTARI_NGC_CORE_WORK_DIR", (dir / "work").string());
    ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
    ManualClock clock;
    DolphinCore core(clock);
    std::atomic<bool> done{false};
    std::thread advance([&] {
        while (!done) {
            clock.advance(std::chrono::seconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::string failure;
    try {
        core.load({}, rom);
    } catch (const Error& error) {
        failure = error.description();
    }
    done = true;
    advance.join();
    saveScreenshot(display, 0, 0, DisplayWidth(display, DefaultScreen(display)),
                   DisplayHeight(display, DefaultScreen(display)), screenshotFolder() / "dolphin-debian.ppm");
    std::cout << "dolphin: " << failure << "\n";
    const fs::path metadata = dir / "work/shared-memory/dolphin-frame-bgra8.json";
    const std::string exited = "Dolphin exited before the first shared frame. ";
    if (failure.rfind(exited, 0) == 0) {
        EXPECT_GT(failure.size(), exited.size()) << "its output follows";
    } else {
        EXPECT_EQ(failure, "Timed out waiting for the Dolphin shared frame at " + metadata.string() + ".");
    }
    // It was given its user folder: it made its own folders there.
    EXPECT_FALSE(fs::is_empty(dir / "work/User"));
    EXPECT_EQ(core.session(), nullptr);
}

} // namespace
