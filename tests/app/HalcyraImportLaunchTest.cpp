
#include <gtest/gtest.h>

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
#include "views/archive/LaunchCheckSheet.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/UserDefaults.h"
#include "server/BramblecastCredentialStore.h"
#include "session/EmulationSession.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, window_wait_ms));
    EmulatorAppView& view = *window->appView();
    EmulationSession& session = app.session();
    ASSERT_TRUE(spin_until([&] { return view.archiveView()->isVisible(); }))
        << int(view.layers().content) << " hidden=" << view.archiveView()->isHidden()
        << " viewVisible=" << view.isVisible() << " " << session.status()->displayText();

    // Import through the browser's import action and its file picker.
    view.archiveBrowser().importROM();
    QFileDialog* picker = nullptr;
    ASSERT_TRUE(spin_until([&] { return (picker = view.findChild<QFileDialog*>("ImportROMFilePicker")) != nullptr; }));
    picker->setDirectory(QString::fromStdString(rom.parent_path().string()));
    picker->selectFile(QString::fromStdString(rom.string()));
    QMetaObject::invokeMethod(picker, "accept");

    ASSERT_TRUE(spin_until([&] { return showsGamePicture(session); })) << session.status()->displayText();
    ASSERT_EQ(app.library().items().size(), 1u);
    const ROMItem imported = app.library().items()[0];
    EXPECT_EQ(imported.console, ConsoleKind::nes);
    EXPECT_TRUE(fs::exists(storage.path() / "ROMs" / imported.fileName));
    EXPECT_FALSE(view.archiveView()->isVisible());
    expect_screen_shows_frame(view, session, "nes-imported");

    // Back in the browser the game is listed as an NES game; its launch check's launch starts it through the gate.
    QTest::mouseClick(view.findChild<QPushButton*>("ReturnToLibraryButton"), Qt::LeftButton);
    ASSERT_TRUE(spin_until([&] { return !session.selectedROM()->has_value() && view.archiveView()->isVisible(); }));
    CuratedArchiveModel& browser = view.archiveBrowser();
    ASSERT_TRUE(spin_until([&] { return browser.isShown() && browser.selectedGame().has_value(); }));
    const auto listed = browser.filteredGames();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id(), "local:" + imported.id.text());
    EXPECT_EQ(listed[0].platformTitle(), "NES");
    EXPECT_EQ(browser.selectedGame()->id(), listed[0].id()) << "the first entry is selected as the browser shows";
    browser.requestLaunch(listed[0]);
    ASSERT_TRUE(spin_until([&] { return view.archiveView()->launchCheckSheet() && view.archiveView()->launchCheckSheet()->isVisible(); }));
    browser.launchCheckLaunch();
    ASSERT_TRUE(spin_until([&] { return showsGamePicture(session); })) << session.status()->displayText();
    EXPECT_EQ(session.selectedROM()->value().id, imported.id);
    EXPECT_EQ(app.library().items().size(), 1u); // launched, not imported again
    expect_screen_shows_frame(view, session, "nes-launched");
    app.closeMainWindow();
}
