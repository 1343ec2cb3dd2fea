#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QListWidget>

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
