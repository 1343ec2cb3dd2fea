// A core build that lacks the renderer the bridge asks for: the window says so and stays up.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <filesystem>

#include "app/EmulatorAppView.h"
#include "app/QtTestApplication.h"
#include "app/VestariApp.h"
#include "app/VestariMainWindow.h"
#include "cores/LibretroCoreLibrary.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/UserDefaults.h"
#include "server/BramblecastCredentialStore.h"
#include "session/EmulationSession.h"
#include "app/WindowTestSupport.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

bool shows_text(QWidget& window, const QString& text) {
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->isVisible() && label->text() == text) return true;
    return false;
}

// How often the fake core file Halcyra opened had its game loaded.
int fake_load_count(const fs::path& core) {
    void* handle = dlopen(core.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!handle) return -1; // Halcyra never opened it
    auto count = reinterpret_cast<int (*)(const char*)>(dlsym(handle, "fakert_count"));
    const int loads = count ? count("load") : -1;
    dlclose(handle);
    return loads;
}

} // namespace

TEST(HalcyraMissingCorePlugin, ADefaultN64CoreBuildShowsWhyTheGameCannotStartAndTheWindowStaysUp) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    // The core file a plain build of Mupen64Plus-Next gives: GLideN64 only, no software renderer.
    const fs::path coreFolder = fs::path(VESTARI_FIXTURES_DIR) / "fakecore-runtime" / "plain_n64";
    const fs::path core = coreFolder / "mupen64plus_next_libretro.so";
    ASSERT_TRUE(fs::exists(core)) << core << " was not built";

    ScopedHome home;
    TempDir storage;
    ScopedEnv root("VESTARI_APP_SUPPORT_DIRECTORY", storage.path().string());
    ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
    ScopedEnv autorun("VESTARI_AUTORUN_ROM_PATH", std::nullopt);
    set_libretro_core_search_override({coreFolder});
    BramblecastCredentialStore::resetForTesting();
    UserDefaults defaults(home.path() / "defaults.json");
    const fs::path rom = home.path() / "games" / "cp1-add.z64";
    Bytes image(4096, 0);
    image[0] = 0x80, image[1] = 0x37, image[2] = 0x12, image[3] = 0x40;
    write_file(rom, image);

    VestariApp app;
    VestariMainWindow* window = app.openMainWindow(defaults);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, window_wait_ms));
    EmulatorAppView& view = *window->appView();
    EmulationSession& session = app.session();
    ASSERT_TRUE(spin_until([&] { return view.archiveView()->isVisible(); }));

    // Import the game through the browser's import action and its file picker; it starts at once.
    ASSERT_TRUE(import_through_the_picker(view, rom));

    const std::string expected = "Mupen64Plus-Next is unavailable: this build of mupen64plus_next_libretro.so has no "
                                 "\"angrylion\" for \"mupen64plus-rdp-plugin\" (it offers: gliden64)";
    ASSERT_TRUE(spin_until([&] { return session.status()->kind() == EmulatorStatus::Kind::failed; }))
        << session.status()->displayText();
    EXPECT_EQ(session.status()->text(), expected);
    EXPECT_TRUE(spin_until([&] { return shows_text(*window, QString::fromStdString(expected)); }))
        << "the failure is shown in the window";
    EXPECT_EQ(fake_load_count(core), 0) << "the core never got the game";

    // The window lives on and still answers: back to the library, the game is listed.
    QTest::qWait(300);
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(app.library().items().size(), 1u);
    EXPECT_EQ(app.library().items()[0].console, ConsoleKind::n64);
    auto* back = view.findChild<QPushButton*>("ReturnToLibraryButton");
    ASSERT_TRUE(back && back->isVisible());
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_TRUE(spin_until([&] { return !session.selectedROM()->has_value() && view.archiveView()->isVisible(); }));
    EXPECT_TRUE(window->isVisible());
    app.closeMainWindow();
    set_libretro_core_search_override({});
}
