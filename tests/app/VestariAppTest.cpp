
/*
 * Checks how the program starts and how its window and controller routing behave, from two sides.
 * The probe tests spawn the built binary as a child process and judge it by exit status, output
 * and what became of an unreadable index planted in its storage root. The fixture tests build the
 * app or the router inside this process under a temporary home. There, work put off to a later
 * turn runs when a test calls processEvents, so the order of installing, pumping and checking
 * carries the meaning. Routing readiness is static state, which the fixture resets before each
 * test.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QVBoxLayout>

#include <filesystem>
#include <map>
#include <string>

#include "app/QtTestApplication.h"
#include "app/GameControllerWindowRouter.h"
#include "app/GameControllerRootWidget.h"
#include "app/PC98DiskCommands.h"
#include "app/VestariApp.h"
#include "app/VestariMainWindow.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/NotificationCenter.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"
#include "saves/SaveRoot.h"
#include "saves/SaveSyncManifestStore.h"
#include "session/EmulationSession.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

// The build directory is compiled in, so the tests run the binary of their own build and not an
// installed one.
const fs::path halcyra = fs::path(VESTARI_BINARY_DIR) / "app" / "Halcyra";
// The text is not valid JSON. The checks compare the file with it character for character, so a
// rewrite shows as well as a move.
const std::string poisonIndex = "{ this is not a library index";

// Status is what wait() gave; output is the standard output followed by the standard error, so the
// order between the two streams is lost.
struct ProbeRun {
    int status;
    std::string output;
};

// Runs Halcyra with no display and a storage root that holds an index no store could read.
ProbeRun runHalcyra(const TempDir& dir, const std::map<std::string, std::string>& extra) {
    // The home, the XDG directories and the storage root all lie in the test's own directory,
    // which keeps the child off the library and settings of whoever runs the tests.
    std::map<std::string, std::string> env = {
        {"HOME", dir.path().string()},
        {"XDG_DATA_HOME", (dir.path() / "data").string()},
        {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
        {"VESTARI_APP_SUPPORT_DIRECTORY", (dir.path() / "root").string()},
        {"PATH", "/usr/bin:/bin"},
    };
    // Applied last, so an extra entry replaces a default of the same name.
    for (const auto& [k, v] : extra) env[k] = v;
    ProcessOptions options;
    options.executable = halcyra;
    options.environment = env;
    options.stdoutPath = dir.path() / "stdout.log";
    options.stderrPath = dir.path() / "stderr.log";
    auto child = ChildProcess::spawn(options);
    // The logs are read after the child has ended, when all it wrote is in them.
    const int status = child->wait();
    return {status, read_text(dir.path() / "stdout.log") + read_text(dir.path() / "stderr.log")};
}

// The index must stay the sole entry of the root, since expectPoisonUntouched counts the entries.
void writePoison(const TempDir& dir) {
    fs::create_directories(dir.path() / "root");
    write_file(dir.path() / "root" / ROMLibraryStore::indexFileName, poisonIndex);
}

void expectPoisonUntouched(const TempDir& dir) {
    EXPECT_EQ(read_text(dir.path() / "root" / ROMLibraryStore::indexFileName), poisonIndex);
    // The text alone would not show a file added beside the index: one kept copy next to it makes
    // the count 2 instead of 1.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path() / "root")) ++entries;
    EXPECT_EQ(entries, 1u) << "a store was built: the index was set aside";
}

} // namespace

// Each variable gets a fresh directory. Set to "1" with nothing else given, a probe is expected to
// name its variable and exit with 2. The index works as a tripwire: had a store read it first, the
// root would no longer hold that one unchanged file.
TEST(VestariAppProbes, SelectedProbeEndsTheProcessBeforeTheStoreReadsTheIndex) {
    ASSERT_TRUE(fs::exists(halcyra)) << "build the Halcyra target first";
    struct Case {
        const char* variable;
    } cases[] = {{"VESTARI_CORE_RUNTIME_PROBE"}, {"VESTARI_BRAMBLECAST_SYNC_PROBE"}, {"VESTARI_FLYCAST_HOST_PROBE"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        TempDir dir;
        writePoison(dir);
        const auto run = runHalcyra(dir, {{c.variable, "1"}});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.output.find(c.variable), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("graphical display"), std::string::npos) << "the probe must come first";
        expectPoisonUntouched(dir);
    }
}

// With both probes selected, the first one asked ends the process, so the name in the output tells
// which it was.
TEST(VestariAppProbes, CoreRuntimeProbeIsConsultedBeforeTheFlycastProbes) {
    TempDir dir;
    const auto run = runHalcyra(dir, {{"VESTARI_CORE_RUNTIME_PROBE", "1"}, {"VESTARI_FLYCAST_HOST_PROBE", "1"}});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.output.find("VESTARI_CORE_RUNTIME_PROBE"), std::string::npos);
    EXPECT_EQ(run.output.find("VESTARI_FLYCAST_HOST_PROBE"), std::string::npos);
}

TEST(VestariAppProbes, UnselectedProbesStaySilentAndAMissingDisplayIsSaidPlainly) {
    TempDir dir;
    writePoison(dir);
    // Only "1" selects a probe.
    const auto run = runHalcyra(dir, {{"VESTARI_CORE_RUNTIME_PROBE", "true"}, {"VESTARI_FLYCAST_HOST_PROBE", "0"}});
    // 1 is the exit for a missing display; a selected probe gave 2 in the tests above.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("Halcyra needs a graphical display"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("probe"), std::string::npos) << run.output;
    expectPoisonUntouched(dir);
}

namespace {

class VestariAppWindow : public ::testing::Test {
protected:
    void SetUp() override {
        qt_application();
        // Readiness outlives a test. Left over from an earlier one, it would make the "not ready
        // yet" and "announced once" checks below depend on the order of the tests.
        GameControllerEventRouting::resetForTesting();
    }
    // Built before SetUp and destroyed after the test body, so an app made in a test is gone
    // before its home is.
    ScopedHome home;
};

} // namespace

// A save import killed in the last run is finished when the program starts, before anything reads the manifest.
TEST_F(VestariAppWindow, ASaveImportKilledLastTimeIsFinishedAtStart) {
    const fs::path root = save_root_directory();
    const fs::path save = root / "BatterySaves" / "A.sav", manifest = save_sync_manifest_path(root);
    // The state of an import stopped between staging and renaming: the old content is in place and
    // the new content waits in the staged file.
    for (const auto& file : {save, manifest}) {
        write_file(file, "old");
        write_file(SaveSyncManifestStore::stagedURL(file), "new");
    }
    const SaveSyncManifestStore store(manifest);
    // The journal names its files relative to the save root and covers both, so the save and the
    // manifest have to change together.
    write_file(store.importJournalURL(), std::string(R"({"renames":["BatterySaves/A.sav","SaveSync/manifest.json"]})"));
    // Constructing the app must be enough: no window is opened and no library asked for before the
    // checks.
    VestariApp app;
    EXPECT_EQ(read_text(save), "new");
    EXPECT_EQ(read_text(manifest), "new");
    EXPECT_FALSE(fs::exists(store.importJournalURL()));
}

TEST_F(VestariAppWindow, StoreAndSessionAreMadeOnFirstUseAndSurviveTheWindow) {
    VestariApp app;
    EXPECT_FALSE(app.hasCreatedLibrary());
    EXPECT_FALSE(app.hasCreatedSession());

    UserDefaults defaults(home.path() / "defaults.json");
    auto* window = app.openMainWindow(defaults);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(app.hasCreatedLibrary());
    // The design size, where the screen has room for it (the offscreen platform's screen has not).
    const QRect area = window->screen()->availableGeometry();
    // The expected size is computed from the screen at hand, so the test holds on small ones too.
    // The check below pins 1280 x 820 itself where it fits; a screen 1024 wide skips it on width
    // alone.
    const auto [width, height] = bounded_size({1280, 820}, window_room({area.x(), area.y(), area.width(), area.height()},
                                                                       VestariMainWindow::assumedFrame));
    EXPECT_EQ(window->size(), QSize(width, height));
    if (area.width() >= 1280 && area.height() >= 820 + VestariMainWindow::assumedFrame.top) {
        EXPECT_EQ(window->size(), QSize(1280, 820));
    }

    // The "PC-98 Disk" menu opens the menu bar.
    const auto menus = window->menuBar()->actions();
    ASSERT_FALSE(menus.isEmpty());
    EXPECT_EQ(menus.first()->text(), QString("PC-98 Disk"));

    // Both addresses are taken before the window closes. Finding them again after reopening shows
    // that the store and session belong to the app and not to the window.
    ROMLibraryStore* store = &app.library();
    EmulationSession* session = &app.session();
    app.closeMainWindow();
    EXPECT_EQ(app.mainWindow(), nullptr);
    auto* reopened = app.openMainWindow(defaults);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(&app.library(), store);
    EXPECT_EQ(&app.session(), session);
}

TEST_F(VestariAppWindow, DiskItemsReachTheSessionAndWaitForAPC98Game) {
    VestariApp app;
    UserDefaults defaults(home.path() / "defaults.json");
    auto* window = app.openMainWindow(defaults);
    ASSERT_NE(window, nullptr);
    QMenu* disks = window->menuBar()->actions().first()->menu();
    ASSERT_NE(disks, nullptr);
    int items = 0;
    for (QAction* item : disks->actions()) {
        // Separators are actions of the menu too and would spoil the count of four.
        if (item->isSeparator()) continue;
        ++items;
        EXPECT_FALSE(item->isEnabled()) << item->text().toStdString(); // no PC-98 game selected
        // The items are disabled in any case here, so the tooltip has to tell "no game selected"
        // from "unavailable".
        EXPECT_NE(item->toolTip().toStdString(), PC98DiskCommands::unavailableToolTip) << item->text().toStdString();
    }
    EXPECT_EQ(items, 4);
    app.closeMainWindow();
}

TEST_F(VestariAppWindow, LaunchWrapsTheWindowContentOnceAndAnnouncesRoutingOnce) {
    auto& center = NotificationCenter::defaultCenter();
    int delivered = 0;
    bool readyWhenDelivered = false;
    const auto observer = center.addObserver(std::string(GameControllerEventRouting::didBecomeReady), nullptr,
                                             [&](const Notification&) {
                                                 ++delivered;
                                                 // Read inside the callback, because an observer may
                                                 // start using the routing as soon as it is told.
                                                 readyWhenDelivered = GameControllerEventRouting::isReady();
                                             });

    VestariApp app;
    UserDefaults defaults(home.path() / "defaults.json");
    auto* window = app.openMainWindow(defaults);
    // Taken before the pass runs: afterwards the central widget is the wrapper and this widget
    // sits inside it.
    QWidget* content = window->appView();
    EXPECT_FALSE(GameControllerEventRouting::isReady()); // the pass runs on a later turn
    QApplication::processEvents();
    // A second turn picks up work that the first one put off again.
    QApplication::processEvents();

    auto* root = qobject_cast<GameControllerRootWidget*>(window->centralWidget());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->contentController(), content);
    EXPECT_FALSE(root->controllerUserInteractionEnabled());
    EXPECT_EQ(content->geometry(), root->rect()) << "the content fills the wrapper";
    EXPECT_TRUE(GameControllerEventRouting::isReady());
    EXPECT_EQ(delivered, 1);
    EXPECT_TRUE(readyWhenDelivered);

    // Becoming key again, ten times: still one wrapper, no second announcement.
    for (int i = 0; i < 10; ++i) GameControllerWindowRouter::installGameControllerRoot(window);
    QApplication::processEvents();
    EXPECT_EQ(window->centralWidget(), root);
    EXPECT_EQ(root->contentController(), content);
    // Wrapping the wrapper is what a repeated install would do if it did not recognise its own
    // root.
    EXPECT_FALSE(qobject_cast<GameControllerRootWidget*>(content));

    // A second window with content is wrapped too, silently.
    QDialog sheet;
    // A dialog has no central widget, so its content is found another way than the main window's:
    // here it is the one widget in the layout.
    auto* layout = new QVBoxLayout(&sheet);
    auto* label = new QLabel("sheet");
    layout->addWidget(label);
    GameControllerWindowRouter::installGameControllerRoot(&sheet);
    auto* sheetRoot = qobject_cast<GameControllerRootWidget*>(
        GameControllerWindowRouter::contentController(&sheet));
    ASSERT_NE(sheetRoot, nullptr);
    EXPECT_EQ(sheetRoot->contentController(), label);

    // A window without content is skipped.
    QWidget bare;
    GameControllerWindowRouter::installGameControllerRoot(&bare);
    EXPECT_EQ(GameControllerWindowRouter::contentController(&bare), nullptr);

    QApplication::processEvents();
    EXPECT_EQ(delivered, 1);
    // The lambda refers to locals of this test while the centre lives on, so it has to go before
    // they do.
    center.removeObserver(observer);
}

TEST_F(VestariAppWindow, DeferredFocusStepLeavesAReplacedContentAlone) {
    QMainWindow window;
    auto* content = new QLabel("game");
    window.setCentralWidget(content);
    GameControllerWindowRouter::installGameControllerRoot(&window);
    auto* root = qobject_cast<GameControllerRootWidget*>(window.centralWidget());
    ASSERT_NE(root, nullptr);
    // The install turns interaction off on a later turn. Set to true now, the flag would read
    // false if that step still reached this wrapper.
    root->setControllerUserInteractionEnabled(true);
    auto* replacement = new QLabel("other");
    // Taking the widget out hands it to the test alive. Setting the replacement directly would
    // have the window delete the wrapper that is checked below.
    window.takeCentralWidget();
    window.setCentralWidget(replacement);
    QApplication::processEvents(); // the deferred step runs now
    EXPECT_TRUE(root->controllerUserInteractionEnabled()) << "the step touched a wrapper no longer installed";
    // No window owns the wrapper since it was taken out.
    delete root;
}

TEST_F(VestariAppWindow, TerminationStopsWatchingWindows) {
    GameControllerWindowRouter delegate;
    delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(delegate.isObservingWindows());
    delegate.applicationWillTerminate();
    EXPECT_FALSE(delegate.isObservingWindows());
}
