
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileDialog>
#include <QImage>
#include <QScreen>
#include <QTest>

#include <filesystem>
#include <map>

#include "app/EmulatorAppView.h"
#include "app/QtTestApplication.h"
#include "app/VestariApp.h"
#include "app/VestariMainWindow.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/UserDefaults.h"
#include "server/BramblecastCredentialStore.h"
#include "session/EmulationSession.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

template <class F> bool spinUntil(F done, int milliseconds = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

bool showsGamePicture(EmulationSession& session) {
    return session.status()->isRunning() && EmulationSession::isVisibleFrame(session.videoOutput().frame());
}

// The frame's colours and the share of its pixels each one covers.
std::map<QRgb, double> colourShares(const EmulatorFrame& frame) {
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

std::map<QRgb, double> screenShares(const QImage& shot, const std::map<QRgb, double>& palette) {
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
void expectScreenShowsFrame(EmulatorAppView& view, EmulationSession& session, const std::string& name) {
    ASSERT_NE(view.frameView(), nullptr);
    const fs::path saved = fs::path(VESTARI_BINARY_DIR) / "Testing" / ("halcyra-" + name + ".png");
    fs::create_directories(saved.parent_path());
    // The X server repaints after Qt has switched the layers; on a busy machine that can take a while, so the
    // screen is read again (a bounded number of times) until the game's colours are there.
    EmulatorFrame frame;
    QImage game;
    std::map<QRgb, double> expected, seen;
    double matched = 0;
    for (int attempt = 0; attempt < 40; ++attempt) {
        QTest::qWait(250);
        frame = session.videoOutput().frame();
        const QRect area(view.frameView()->mapToGlobal(QPoint(0, 0)), view.frameView()->size());
        const QImage shot =
            QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        shot.save(QString::fromStdString(saved.string()));
        game = shot.copy(area.intersected(shot.rect()));
        expected = colourShares(frame);
        seen = screenShares(game, expected);
        matched = 0;
        for (const auto& [colour, share] : expected) matched += seen.at(colour);
        if (matched > 0.9) break;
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

} // namespace

TEST(HalcyraImportLaunch, TheImportActionListsTheNESGameAndLaunchingItShowsItsPicture) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    const fs::path rom = fs::path(VESTARI_FIXTURES_DIR) / "nes" / "tone.nes";
    ASSERT_TRUE(fs::exists(rom)) << "the cc65 cartridge " << rom << " was not built";
    ASSERT_TRUE(fs::exists("/usr/lib/x86_64-linux-gnu/libretro/nestopia_libretro.so"))
        << "the Nestopia core is missing (tools/install-deps installs libretro-nestopia)";

    ScopedHome home;
    TempDir storage;
    ScopedEnv root("VESTARI_APP_SUPPORT_DIRECTORY", storage.path().string());
    ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
    ScopedEnv autorun("VESTARI_AUTORUN_ROM_PATH", std::nullopt);
    BramblecastCredentialStore::resetForTesting();
    UserDefaults defaults(home.path() / "defaults.json");

    VestariApp app;
    VestariMainWindow* window = app.openMainWindow(defaults);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EmulatorAppView& view = *window->appView();
    EmulationSession& session = app.session();
    ASSERT_TRUE(spinUntil([&] { return view.libraryColumn()->isVisible(); }, 5000)) << int(view.layers().content) << " hidden=" << view.libraryColumn()->isHidden() << " viewVisible=" << view.isVisible() << " " << session.status()->displayText();

    // Import through the column's Import button and its file picker.
    QTest::mouseClick(view.libraryColumn()->importButton(), Qt::LeftButton);
    QFileDialog* picker = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (picker = view.findChild<QFileDialog*>("ImportROMFilePicker")) != nullptr; }, 5000));
    picker->setDirectory(QString::fromStdString(rom.parent_path().string()));
    picker->selectFile(QString::fromStdString(rom.string()));
    QMetaObject::invokeMethod(picker, "accept");

    ASSERT_TRUE(spinUntil([&] { return showsGamePicture(session); })) << session.status()->displayText();
    ASSERT_EQ(app.library().items().size(), 1u);
    const ROMItem imported = app.library().items()[0];
    EXPECT_EQ(imported.console, ConsoleKind::nes);
    EXPECT_TRUE(fs::exists(storage.path() / "ROMs" / imported.fileName));
    EXPECT_FALSE(view.libraryColumn()->isVisible());
    expectScreenShowsFrame(view, session, "nes-imported");

    // Back in the library the game is listed under "NES"; its row launches it through the gate.
    QTest::mouseClick(view.findChild<QPushButton*>("ReturnToLibraryButton"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !session.selectedROM()->has_value() && view.libraryColumn()->isVisible(); }));
    const auto headers = view.libraryColumn()->sectionHeaders();
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0]->property("sectionID").toString(), "console-nes");
    EXPECT_TRUE(headers[0]->text().startsWith("NES"));
    ROMRowView* row = view.libraryColumn()->rowFor(imported.id);
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return showsGamePicture(session); })) << session.status()->displayText();
    EXPECT_EQ(session.selectedROM()->value().id, imported.id);
    EXPECT_EQ(app.library().items().size(), 1u); // launched, not imported again
    expectScreenShowsFrame(view, session, "nes-launched");
    app.closeMainWindow();
}
