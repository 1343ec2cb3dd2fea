#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QListWidget>

#include <csignal>

#include "app/ScreenReaderProcess.h"
#include "app/WindowTestSupport.h"
#include "views/archive/ArchiveSidebar.h"
#include "views/archive/CuratedArchiveView.h"

using namespace vestari;
using namespace vestari::testing;

// A screen reader selects a sidebar row through the accessibility interface (AT-SPI's table selection, which
// selects without moving the current row): the detail pane follows, for each section and back.
TEST(HalcyraBrowserAccessibility, ASidebarRowSelectedThroughAccessibilitySwitchesThePane) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (tools/run-tests starts one)";
    IsolatedWindow isolated;
    ASSERT_TRUE(isolated.open());
    CuratedArchiveView* browser = isolated.view->archiveView();
    ASSERT_TRUE(spin_until([&] { return browser->isVisible() && isolated.view->archiveBrowser().isShown(); }));
    QListWidget* list = browser->sidebar()->sectionList();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(accessible, nullptr);
    QAccessibleTableInterface* table = accessible->tableInterface();
    ASSERT_NE(table, nullptr) << "the section list offers no selection to assistive technologies";

    const auto& sections = archive_section::allCases();
    for (int row : {4, 2, 0}) {
        const ArchiveSection section = sections.at(static_cast<std::size_t>(row));
        ASSERT_TRUE(table->selectRow(row));
        // Pages of the detail stack that are not current are hidden, with their panes.
        ASSERT_TRUE(spin_until([&] { return browser->pane(section)->isVisible(); }))
            << archive_section::title(section);
        EXPECT_EQ(isolated.view->archiveBrowser().state().selectedSection, section);
        EXPECT_EQ(table->selectedRows(), QList<int>{row});
    }
}

// A screen reader reads the window while Halcyra starts with a game named on the command line (the window is
// built, the game imported and started under it): no start ends in a crash, and each quits cleanly.
TEST(HalcyraBrowserAccessibility, StartsWithAScreenReaderWalkingTheWindowNeverCrash) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (tools/run-tests starts one)";
    ASSERT_FALSE(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").isEmpty()) << "needs a session bus (tools/run-tests)";
    ASSERT_TRUE(std::filesystem::exists(halcyraExecutable)) << "build the Halcyra target first";
    const std::filesystem::path rom = std::filesystem::path(VESTARI_FIXTURES_DIR) / "nes" / "counter.nes";
    ASSERT_TRUE(std::filesystem::exists(rom)) << "the cc65 cartridge is built with the suites";
    ASSERT_TRUE(std::filesystem::exists(nestopiaCorePath)) << "no Nestopia: tools/install-deps";
    constexpr int starts = 12;
    constexpr const char* walkSeconds = "4";
    for (int start = 0; start < starts; ++start) {
        TempDir dir;
        auto child = startScreenReadHalcyra(dir.path(), {rom.string()});
        ASSERT_NE(child, nullptr);
        const std::filesystem::path log = dir.path() / "atspi.log";
        // The reader polls from the first moment, while the window is being built.
        ASSERT_EQ(runAtspiClient({"walk", walkSeconds}, log), 0) << read_text(log);
        const bool running = child->isRunning();
        EXPECT_TRUE(running) << "start " << start << " ended with signal " << child->terminatingSignal().value_or(0)
                             << "\n" << read_text(dir.path() / "halcyra.log");
        if (!running) break;
        ::kill(child->pid(), SIGTERM);
        ASSERT_TRUE(waitForExit(*child, std::chrono::seconds(30))) << "start " << start;
        EXPECT_EQ(child->terminatingSignal(), std::nullopt) << "start " << start << read_text(dir.path() / "halcyra.log");
        EXPECT_EQ(child->exitStatus(), std::optional<int>(0)) << "start " << start << read_text(dir.path() / "halcyra.log");
    }
}
