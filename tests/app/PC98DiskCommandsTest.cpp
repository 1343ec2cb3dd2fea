
/*
 * Checks the PC-98 disk menu at two levels: the plain model computed from media items, a selected
 * disk, a target drive and a console, then the Qt menu and actions that stand over an emulation
 * session. The model tests need no application, while the command tests call qt_application()
 * before they make any action or widget. Those build the loop, the pool, the session and the
 * commands in that order, each taking the earlier ones by reference. The event loop is not turned
 * here: states are read straight after the menu is made, and a triggered action has run by the
 * time trigger() returns.
 */
#include <gtest/gtest.h>

#include <QKeySequence>
#include <QMenu>

#include "app/PC98DiskCommands.h"
#include "app/PC98DiskMenuModel.h"
#include "app/QtMainLoop.h"
#include "app/QtTestApplication.h"
#include "platform/WorkerPool.h"
#include "session/EmulationSession.h"

using namespace vestari;

namespace {

// In these tests the index equals the item's position in its list, so index 2 is the third disk.
ROMMediaItem disk(std::string path, std::optional<std::string> label, std::int64_t index) {
    ROMMediaItem item;
    item.relativePath = std::move(path);
    item.label = std::move(label);
    item.diskIndex = index;
    item.role = "disk";
    return item;
}

} // namespace

TEST(PC98DiskMenuModel, EnablingFollowsTheDiskCountAndThePlatform) {
    // The labels cover the title rules: no label gives the file name without its folder, "  System
    // " is trimmed to "System", and a label of blanks counts as none, giving "c.hdm".
    const std::vector<ROMMediaItem> three = {disk("a/Disk A.hdm", std::nullopt, 0), disk("b.hdm", "  System  ", 1),
                                             disk("c.hdm", "   ", 2)};
    // One disk leaves nothing to switch to but can still go into either drive, so the third row
    // expects switching off and drives on.
    struct Case {
        std::vector<ROMMediaItem> files;
        std::optional<ConsoleKind> console;
        bool switching, drives;
    } cases[] = {
        {{}, std::nullopt, false, false},
        {{}, ConsoleKind::nes, false, false},
        {{three[0]}, ConsoleKind::pc98, false, true},
        {three, ConsoleKind::pc98, true, true},
    };
    for (const auto& c : cases) {
        const auto model = PC98DiskMenuModel::make(c.files, 0, RemovableMediaDrive::fdd1, c.console);
        EXPECT_EQ(model.diskSwitchingEnabled, c.switching);
        EXPECT_EQ(model.targetDriveEnabled, c.drives);
        EXPECT_EQ(model.disks.size(), c.files.size());
        // Both drives are listed even with no disk or console; being disabled does not remove
        // them.
        ASSERT_EQ(model.drives.size(), 2u);
    }
    // Disk 2 and FDD2 are the current choices, so their symbols become the checkmark while the
    // others keep their own.
    const auto model = PC98DiskMenuModel::make(three, 2, RemovableMediaDrive::fdd2, ConsoleKind::pc98);
    EXPECT_EQ(model.disks[0].title, "Disk A.hdm");
    EXPECT_EQ(model.disks[1].title, "System");
    EXPECT_EQ(model.disks[2].title, "c.hdm");
    EXPECT_EQ(model.disks[0].symbol, "opticaldisc");
    EXPECT_EQ(model.disks[2].symbol, "checkmark");
    EXPECT_EQ(model.drives[0].title, "FDD1");
    EXPECT_EQ(model.drives[0].symbol, "externaldrive");
    EXPECT_EQ(model.drives[1].title, "FDD2");
    EXPECT_EQ(model.drives[1].symbol, "checkmark");
}

TEST(PC98DiskMenuModel, DisksWithOneLabelStayDistinctEntries) {
    const auto model = PC98DiskMenuModel::make({disk("x1.hdm", "Game", 0), disk("x2.hdm", "Game", 1)}, 0,
                                               RemovableMediaDrive::fdd1, ConsoleKind::pc98);
    // Fatal, because the next lines index both entries.
    ASSERT_EQ(model.disks.size(), 2u);
    EXPECT_EQ(model.disks[0].title, model.disks[1].title);
    EXPECT_NE(model.disks[0].id, model.disks[1].id);
}

TEST(PC98DiskCommands, MenuOrderTitlesAndShortcutsOnAnIdleSession) {
    vestari::testing::qt_application();
    QtMainLoop loop;
    WorkerPool pool(1);
    EmulationSession session(loop, pool);
    int previous = 0;
    // Only the first operation is filled in, and its counter shows later that the Previous Disk
    // action reached it.
    PC98DiskCommands commands(session, {[&] { ++previous; }, {}, {}, {}});
    // Declared after the commands, so the widget and whatever children it owns are destroyed
    // before the commands and the session.
    QWidget host;
    QMenu* menu = commands.makeMenu(&host);
    EXPECT_EQ(menu->title(), QString("PC-98 Disk"));
    const auto actions = menu->actions();
    // The separator counts as an action, hence five for four items.
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions[0]->text(), QString("Previous Disk"));
    EXPECT_EQ(actions[1]->text(), QString("Next Disk"));
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), QString("Insert Disk"));
    EXPECT_EQ(actions[4]->text(), QString("Target Drive"));
    // No game: everything is disabled.
    for (int i : {0, 1, 3, 4}) EXPECT_FALSE(actions[i]->isEnabled()) << i;
    EXPECT_EQ(commands.targetDriveMenu()->actions().size(), 2);

    // Command-Shift-[ arrives here as Control with Shift and "[", or already shifted to "{".
    struct Press {
        QKeyCombination combo;
        QAction* expected;
    } presses[] = {
        {Qt::CTRL | Qt::SHIFT | Qt::Key_BracketLeft, commands.previousDiskAction()},
        {Qt::CTRL | Qt::SHIFT | Qt::Key_BraceLeft, commands.previousDiskAction()},
        {Qt::CTRL | Qt::SHIFT | Qt::Key_BracketRight, commands.nextDiskAction()},
        {Qt::CTRL | Qt::SHIFT | Qt::Key_BraceRight, commands.nextDiskAction()},
    };
    for (const auto& press : presses) {
        const QKeySequence pressed(press.combo);
        // A press has to hit a shortcut of the expected action and none of the other's: Qt treats
        // a key shared by two active actions as ambiguous and triggers neither.
        int matchesExpected = 0, matchesOther = 0;
        for (QAction* action : {commands.previousDiskAction(), commands.nextDiskAction()})
            for (const auto& shortcut : action->shortcuts())
                if (pressed.matches(shortcut) == QKeySequence::ExactMatch) (action == press.expected ? matchesExpected : matchesOther)++;
        EXPECT_GE(matchesExpected, 1) << pressed.toString().toStdString();
        EXPECT_EQ(matchesOther, 0) << pressed.toString().toStdString();
    }
    // Plain "[" without the modifiers is left to the game.
    for (const auto& shortcut : commands.previousDiskAction()->shortcuts())
        EXPECT_NE(QKeySequence(Qt::Key_BracketLeft).matches(shortcut), QKeySequence::ExactMatch);

    // Qt ignores trigger() on an action that was explicitly disabled, and the idle session left
    // this one disabled.
    commands.previousDiskAction()->setEnabled(true);
    commands.previousDiskAction()->trigger();
    EXPECT_EQ(previous, 1) << "the action goes to the session's operation";
}

TEST(PC98DiskCommands, ItemsWithAnOperationCarryNoUnavailableToolTip) {
    vestari::testing::qt_application();
    QtMainLoop loop;
    WorkerPool pool(1);
    EmulationSession session(loop, pool);
    PC98DiskCommands commands(session, {[] {}, [] {}, [](std::int64_t) {}, [](RemovableMediaDrive) {}});
    QWidget host;
    commands.makeMenu(&host);
    // The submenus are checked through their menuAction(). A QAction without a tool tip of its own
    // reports one made from its text, so a tool tip equal to the text counts as none.
    for (QAction* item : {commands.previousDiskAction(), commands.nextDiskAction(),
                          commands.insertDiskMenu()->menuAction(), commands.targetDriveMenu()->menuAction()})
        EXPECT_TRUE(item->toolTip().isEmpty() || item->toolTip() == item->text()) << item->text().toStdString();
}
