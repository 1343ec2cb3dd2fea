// Halcyra loading a Model 3 game over the cabinet link with the real ringhost and the stand-in machine.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLabel>
#include <QTest>

#include <filesystem>

#include "app/EmulatorAppView.h"
#include "app/QtTestApplication.h"
#include "app/VestariApp.h"
#include "app/VestariMainWindow.h"
#include "app/WindowTestSupport.h"
#include "platform/UserDefaults.h"
#include "server/BramblecastCredentialStore.h"
#include "session/EmulationSession.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

bool shows_text_containing(QWidget& window, const QString& text) {
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->isVisible() && label->text().contains(text)) return true;
    return false;
}

} // namespace

// Another program holds cabinet A's link port: the load fails and the window shows the runtime's own words
// naming the port, instead of a game that says it is connecting for ever.
TEST(HalcyraModel3Load, ATakenCabinetPortIsShownNamingThePort) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    const LoopbackListener taker(1970);
    ASSERT_TRUE(taker.listening()) << taker.error();

    ScopedHome home;
    TempDir storage, runtime;
    // The runtime tree of the fixtures, with the stand-in machine's game list, where scud has its link board.
    fs::copy(fs::path(VESTARI_FIXTURES_DIR) / "model3-runtime", runtime.path(), fs::copy_options::recursive);
    const fs::path standIn = fs::path(VESTARI_SOURCE_DIR) / "tests/fixtures/model3_machine";
    fs::copy_file(standIn / "Games.xml", runtime.path() / "Config" / "Games-exact6aca.xml",
                  fs::copy_options::overwrite_existing);
    ScopedEnv root("VESTARI_APP_SUPPORT_DIRECTORY", storage.path().string());
    ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
    ScopedEnv autorun("VESTARI_AUTORUN_ROM_PATH", std::nullopt);
    ScopedEnv solo("VESTARI_MODEL3_HOST_EXECUTABLE", (runtime.path() / "bin" / "supermodel").string());
    ScopedEnv linked("VESTARI_MODEL3_LINKED_HOST_EXECUTABLE", std::string(RINGHOST_EXECUTABLE));
    ScopedEnv machine("VESTARI_MODEL3_MACHINE_LIBRARY", std::string(MODEL3_STANDIN_MACHINE));
    BramblecastCredentialStore::resetForTesting();
    UserDefaults& defaults = UserDefaults::standard();
    defaults.set("vestari.model3.cabinetNetwork.scud.mode", "cabinetA");
    defaults.set("vestari.model3.cabinetNetwork.scud.peerAddress", "127.0.0.1");
    const fs::path rom = home.path() / "games" / "scud.zip";
    fs::create_directories(rom.parent_path());
    fs::copy_file(standIn / "scud.zip", rom);

    VestariApp app;
    VestariMainWindow* window = app.openMainWindow(defaults);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, window_wait_ms));
    EmulatorAppView& view = *window->appView();
    EmulationSession& session = app.session();
    ASSERT_TRUE(spin_until([&] { return view.archiveView()->isVisible(); }));

    // Import the game through the browser's import action and its file picker; it starts at once.
    ASSERT_TRUE(import_through_the_picker(view, rom));

    const QString said = "[Error] runtime start failed: NetBoard cannot listen on port 1970: Address already in use";
    ASSERT_TRUE(spin_until([&] { return session.status()->kind() == EmulatorStatus::Kind::failed; }))
        << session.status()->displayText();
    EXPECT_TRUE(QString::fromStdString(session.status()->text()).contains(said)) << session.status()->text();
    EXPECT_TRUE(spin_until([&] { return shows_text_containing(*window, said); })) << "the failure is shown in the window";
    app.closeMainWindow();
}
