#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QListWidget>

#include <csignal>

#include "app/ScreenReaderProcess.h"
#include "app/TestCartridges.h"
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
// built, the game imported and started under it): every other start a battery-writing Game Boy game under mGBA,
// the rest the NES cartridge, half of those with its battery bit set. 40 starts, eight at a time so that each is built on a busy machine, each read for 12 s from its first moment.
// None ends in a crash, and each quits cleanly.
TEST(HalcyraBrowserAccessibility, StartsWithAScreenReaderWalkingTheWindowNeverCrash) {
    qt_application(true);
    ASSERT_TRUE(canStartScreenReadHalcyra());
    const std::filesystem::path counter = std::filesystem::path(VESTARI_FIXTURES_DIR) / "nes" / "counter.nes";
    ASSERT_TRUE(std::filesystem::exists(counter)) << "the cc65 cartridge is built with the suites";
    ASSERT_TRUE(std::filesystem::exists(nestopiaCorePath)) << "no Nestopia: tools/install-deps";
    ASSERT_TRUE(std::filesystem::exists(mgbaCorePath)) << "no mGBA: tools/install-deps";
    ASSERT_TRUE(std::filesystem::exists(VESTARI_ACCESSIBILITY_GUARD)) << "build the accessibility guard first";
    TempDir cartridges;
    // The same cartridge with the header's battery bit set.
    std::string image = read_text(counter);
    ASSERT_GT(image.size(), 16u);
    image[6] = static_cast<char>(image[6] | 0x02);
    const std::filesystem::path battery = cartridges.path() / "battery.nes";
    write_file(battery, image);
    const std::filesystem::path gameBoy = cartridges.path() / "battery.gb";
    write_file(gameBoy, batteryWritingGameBoyROM());
    const std::filesystem::path games[] = {counter, gameBoy, battery, gameBoy};

    constexpr int starts = 40;
    constexpr int together = 8;
    constexpr const char* walkSeconds = "12";
    for (int first = 0; first < starts; first += together) {
        std::vector<std::unique_ptr<TempDir>> dirs;
        std::vector<std::unique_ptr<ChildProcess>> windows;
        std::vector<std::unique_ptr<ChildProcess>> readers;
        for (int start = first; start < first + together; ++start) {
            dirs.push_back(std::make_unique<TempDir>());
            const std::filesystem::path& dir = dirs.back()->path();
            const std::filesystem::path& cartridge = games[start % 4];
            const std::filesystem::path game = dir / cartridge.filename();
            std::filesystem::copy_file(cartridge, game);
            windows.push_back(startScreenReadHalcyra(dir, {game.string()}));
            ASSERT_NE(windows.back(), nullptr);
            // Each window has its reader, polling from the first moment, while the window is being built.
            readers.push_back(startAtspiClient({"walk", walkSeconds}, dir / "atspi.log"));
        }
        for (int i = 0; i < together; ++i)
            ASSERT_EQ(readers[i]->wait(), 0) << read_text(dirs[i]->path() / "atspi.log");
        for (int i = 0; i < together; ++i) {
            ChildProcess& child = *windows[i];
            const std::filesystem::path& dir = dirs[i]->path();
            const bool running = child.isRunning();
            EXPECT_TRUE(running) << "start " << first + i << " ended with signal "
                                 << child.terminatingSignal().value_or(0) << "\n" << read_text(dir / "halcyra.log");
            if (!running) continue;
            EXPECT_NE(read_text(dir / "halcyra.log").find("Accessibility guard: watching"), std::string::npos)
                << "start " << first + i << ": the accessibility guard saw nothing";
            ::kill(child.pid(), SIGTERM);
            ASSERT_TRUE(waitForExit(child, std::chrono::seconds(60))) << "start " << first + i;
            EXPECT_EQ(child.terminatingSignal(), std::nullopt) << "start " << first + i << read_text(dir / "halcyra.log");
            EXPECT_EQ(child.exitStatus(), std::optional<int>(0)) << "start " << first + i << read_text(dir / "halcyra.log");
        }
        if (::testing::Test::HasFailure()) break;
    }
}
