
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileDialog>
#include <QImage>
#include <QScreen>
#include <QTest>

#include <filesystem>
#include <map>

#include "app/EmulatorAppView.h"
#include "app/WindowTestSupport.h"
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
    expect_screen_shows_frame(view, session, "nes-imported");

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
    expect_screen_shows_frame(view, session, "nes-launched");
    app.closeMainWindow();
}
