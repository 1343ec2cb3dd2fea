#pragma once
#include <QCoreApplication>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScreen>
#include <QAbstractButton>
#include <QFileDialog>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <span>
#include <optional>

#include "app/EmulatorAppView.h"
#include "app/QtTestApplication.h"
#include "app/SessionControls.h"
#include "app/VestariApp.h"
#include "app/VestariMainWindow.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/UserDefaults.h"
#include "server/BramblecastCredentialStore.h"
#include "session/EmulationSession.h"
#include "support/TestSupport.h"

namespace vestari::testing {

inline constexpr const char* nestopiaCorePath = "/usr/lib/x86_64-linux-gnu/libretro/nestopia_libretro.so";
// Runs the event loop until done() holds or the time is up; returns done().
template <class F> bool spin_until(F done, int milliseconds = window_wait_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// The frame's colours and the share of its pixels each one covers.
inline std::map<QRgb, double> colour_shares(const EmulatorFrame& frame) {
    std::map<QRgb, std::int64_t> counts;
    frame.withPixelBytes([&](std::span<const std::uint8_t> bytes, std::size_t stride) {
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x) {
                const auto* p = bytes.data() + y * stride + x * 4;
                const bool bgra = frame.pixelFormat == EmulatorFramePixelFormat::bgra8;
                ++counts[qRgb(bgra ? p[2] : p[0], p[1], bgra ? p[0] : p[2])];
            }
        return 0;
    });
    std::map<QRgb, double> shares;
    const double total = double(frame.width()) * frame.height();
    for (auto [colour, count] : counts) shares[colour] = count / total;
    return shares;
}

inline std::map<QRgb, double> screen_shares(const QImage& shot, const std::map<QRgb, double>& palette) {
    std::map<QRgb, std::int64_t> counts;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y);
            for (const auto& [colour, share] : palette) {
                if (std::abs(qRed(p) - qRed(colour)) <= 3 && std::abs(qGreen(p) - qGreen(colour)) <= 3 &&
                    std::abs(qBlue(p) - qBlue(colour)) <= 3) {
                    ++counts[colour];
                    break;
                }
            }
        }
    std::map<QRgb, double> shares;
    for (const auto& [colour, share] : palette)
        shares[colour] = counts[colour] / (double(shot.width()) * shot.height());
    return shares;
}

// The picture on the screen where the game view is, next to the core's frame: every colour of the frame covers
// the same share of the view, within a few percent.
inline void expect_screen_shows_frame(EmulatorAppView& view, EmulationSession& session, const std::string& name) {
    ASSERT_NE(view.frameView(), nullptr);
    const std::filesystem::path saved = std::filesystem::path(VESTARI_BINARY_DIR) / "Testing" / ("halcyra-" + name + ".png");
    std::filesystem::create_directories(saved.parent_path());
    // The X server repaints after Qt has switched the layers; on a busy machine that can take a while, so the
    // screen is read again until the game's colours are there.
    EmulatorFrame frame;
    QImage game;
    std::map<QRgb, double> expected, seen;
    double matched = 0;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < window_wait_ms) {
        QTest::qWait(250);
        frame = session.videoOutput().frame();
        const QRect area(view.frameView()->mapToGlobal(QPoint(0, 0)), view.frameView()->size());
        const QImage shot =
            QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        shot.save(QString::fromStdString(saved.string()));
        game = shot.copy(area.intersected(shot.rect()));
        expected = colour_shares(frame);
        seen = screen_shares(game, expected);
        matched = 0;
        bool near = true;
        for (const auto& [colour, share] : expected) {
            matched += seen.at(colour);
            near = near && (share <= 0.02 || std::abs(seen.at(colour) - share) <= 0.05);
        }
        if (near && matched > 0.9) break;
    }
    ASSERT_GT(game.width() * game.height(), 256 * 200) << "screenshot: " << saved;
    ASSERT_GE(expected.size(), 3u);
    for (const auto& [colour, share] : expected) {
        if (share > 0.02) {
            EXPECT_NEAR(seen.at(colour), share, 0.05) << std::hex << colour << " screenshot: " << saved;
        }
    }
    EXPECT_GT(matched, 0.9) << "screenshot: " << saved;
}

// Waits until the presented picture stops changing: the same pixels over several new presentations. The test
// cartridge turns rendering on mid-frame, so the first picture shown can be a partial one.
inline Bytes steady_picture(EmulationSession& session, int milliseconds = 10000) {
    QElapsedTimer timer;
    timer.start();
    EmulatorFrame last = session.videoOutput().frame();
    int same = 0;
    while (timer.elapsed() < milliseconds && same < 5) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const EmulatorFrame& now = session.videoOutput().frame();
        if (now.presentationID == last.presentationID) continue;
        same = now.pixels() == last.pixels() ? same + 1 : 0;
        last = now;
    }
    return last.pixels();
}

// A game that starts running plays in the full-screen player; the player's Exit brings the workspace back.
inline void leave_full_screen_player(EmulatorAppView& view) {
    if (!view.state().isFullScreenPlayerPresented || !view.fullScreenView()) return;
    if (auto* exit = view.fullScreenView()->findChild<QAbstractButton*>("FullScreenExitButton")) exit->click();
    QCoreApplication::processEvents();
}

// The application and its main window over folders of their own: a home, a storage root, silent audio and no
// autorun game. open() shows the window and waits until the X server has it.
// No Secret Service for the scope, as on a machine without a keyring: tokens live in memory and nothing can wait
// on a keyring's prompt, whatever session bus an earlier test of this process reached.
struct WithoutSecretService {
    WithoutSecretService() { BramblecastCredentialStore::setSecretServiceAvailableForTesting(false); }
    ~WithoutSecretService() { BramblecastCredentialStore::setSecretServiceAvailableForTesting(true); }
    WithoutSecretService(const WithoutSecretService&) = delete;
    WithoutSecretService& operator=(const WithoutSecretService&) = delete;
};

struct IsolatedWindow {
    ScopedHome home;
    TempDir storage;
    ScopedEnv root{"VESTARI_APP_SUPPORT_DIRECTORY", storage.path().string()};
    ScopedEnv audio{"SDL_AUDIODRIVER", "dummy"};
    ScopedEnv autorun{"VESTARI_AUTORUN_ROM_PATH", std::nullopt};
    UserDefaults defaults{home.path() / "defaults.json"};
    VestariApp app;

    IsolatedWindow() = default;
    // The store's files go through `files`.
    explicit IsolatedWindow(FileOperations& files) : app(files) {}
    // Over a storage root that is already there (a library an earlier start left).
    explicit IsolatedWindow(const std::filesystem::path& storageRoot)
        : root("VESTARI_APP_SUPPORT_DIRECTORY", storageRoot.string()) {}
    // Both. A seam of its own also gives the window battery saves over this root, where the process's shared
    // store stays over the first root a test opened.
    IsolatedWindow(FileOperations& files, const std::filesystem::path& storageRoot)
        : root("VESTARI_APP_SUPPORT_DIRECTORY", storageRoot.string()), app(files) {}
    VestariMainWindow* window = nullptr;
    EmulatorAppView* view = nullptr;

    bool open() {
        BramblecastCredentialStore::resetForTesting();
        window = app.openMainWindow(defaults);
        view = window->appView();
        return QTest::qWaitForWindowExposed(window, window_wait_ms);
    }
    ~IsolatedWindow() { app.closeMainWindow(); }
};

// Chooses `file` through the browser's import action and its file picker, as a user picks it there.
inline ::testing::AssertionResult import_through_the_picker(EmulatorAppView& view, const std::filesystem::path& file) {
    view.archiveBrowser().importROM();
    QFileDialog* picker = nullptr;
    if (!spin_until([&] { return (picker = view.findChild<QFileDialog*>("ImportROMFilePicker")) != nullptr; }))
        return ::testing::AssertionFailure() << "the import picker never opened";
    picker->setDirectory(QString::fromStdString(file.parent_path().string()));
    picker->selectFile(QString::fromStdString(file.string()));
    QMetaObject::invokeMethod(picker, "accept");
    return ::testing::AssertionSuccess();
}

// Back in the browser, picks the file in its import picker and waits until the import has ended: the game it gave
// started (or its runtime refused it), the import failed, or firmware was installed.
inline ::testing::AssertionResult pick_and_wait_for_the_import(IsolatedWindow& isolated, const std::filesystem::path& file) {
    EmulationSession& session = isolated.app.session();
    if (session.selectedROM()->has_value()) session.unloadCurrentROM();
    if (!spin_until([&] { return isolated.view->archiveView()->isVisible(); }))
        return ::testing::AssertionFailure() << "the browser never came back";
    bool importing = false;
    auto& controls = dynamic_cast<EmulationSessionControls&>(isolated.view->sessionControls());
    auto watch = controls.importIndicator().connect([&](const std::optional<LoadingIndicatorState>& state) {
        if (state && state->title == "Importing ROM") importing = true;
    });
    if (auto picked = import_through_the_picker(*isolated.view, file); !picked) return picked;
    const bool ended = spin_until([&] {
        const auto kind = session.status()->kind();
        return importing && !controls.isLoading() &&
               (kind == EmulatorStatus::Kind::running || kind == EmulatorStatus::Kind::failed ||
                kind == EmulatorStatus::Kind::message);
    });
    if (!ended) return ::testing::AssertionFailure() << "the import never ended: " << session.status()->displayText();
    return ::testing::AssertionSuccess();
}

// The real window with an empty library, shown in its browser, and a downloads folder for the files a test picks
// there with pick().
class BrowserImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        qt_application(true);
        ASSERT_TRUE(has_x_display()) << "needs an X display (tools/run-tests starts one)";
        ASSERT_TRUE(isolated.open());
        ASSERT_TRUE(spin_until([&] { return isolated.view->archiveView()->isVisible(); }));
    }

    EmulationSession& session() { return isolated.app.session(); }
    ROMLibraryStore& library() { return isolated.app.library(); }
    std::filesystem::path roms() const { return isolated.storage.path() / "ROMs"; }
    ::testing::AssertionResult pick(const std::filesystem::path& file) { return pick_and_wait_for_the_import(isolated, file); }

    TempDir downloads;
    IsolatedWindow isolated;
};

// A Mega Drive cartridge as it begins: zeros (the 68000's vectors), the console's name and the game's in the header.
inline std::string mega_drive_cartridge(const std::string& name) {
    std::string rom(128 * 1024, '\0');
    rom.replace(0x100, 16, "SEGA MEGA DRIVE ");
    rom.replace(0x150, name.size(), name);
    return rom;
}

// Opens the window on the X display and plays the cc65 cartridge that counts frames on screen with Nestopia,
// until it runs. The QApplication must exist (qt_application(true)).
inline ::testing::AssertionResult play_counting_cartridge(IsolatedWindow& isolated) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return ::testing::AssertionFailure() << "needs an X display (tools/run-tests starts one)";
    const std::filesystem::path rom = std::filesystem::path(VESTARI_FIXTURES_DIR) / "nes" / "counter.nes";
    if (!std::filesystem::exists(rom)) return ::testing::AssertionFailure() << "the cc65 cartridge is built with the suites";
    if (!std::filesystem::exists(nestopiaCorePath)) return ::testing::AssertionFailure() << "no Nestopia: tools/install-deps";
    if (!isolated.open()) return ::testing::AssertionFailure() << "the window was never shown";
    EmulationSession& session = isolated.app.session();
    isolated.view->loadLibraryItem(isolated.view->importPlayableROM(rom), false);
    if (!spin_until([&] { return session.status()->isRunning() && EmulationSession::isVisibleFrame(session.videoOutput().frame()); }))
        return ::testing::AssertionFailure() << session.status()->displayText();
    return ::testing::AssertionSuccess();
}

// A fixture with the counting cartridge playing in the window.
class PlayingCountingCartridge : public ::testing::Test {
protected:
    void SetUp() override {
        qt_application(true);
        ASSERT_TRUE(play_counting_cartridge(isolated));
    }
    EmulatorAppView& view() { return *isolated.view; }
    EmulationSession& session() { return isolated.app.session(); }

    IsolatedWindow isolated;
};

} // namespace vestari::testing
