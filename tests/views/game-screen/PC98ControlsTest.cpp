/*
 * Exercises the PC-98 disk menu, drive buttons, mouse mode picker and message banner as widgets
 * that report a wish and wait to be told the result. A click or menu choice only calls back with
 * the wanted value; what is shown as current changes when the caller sets it with setValues or
 * setGameMode. The tests therefore check the callbacks and the shown state separately.
 */
#include <gtest/gtest.h>

#include <QMenu>
#include <QTest>

#include "app/QtTestApplication.h"
#include "views/game-screen/PC98Controls.h"

using namespace vestari;

TEST(PC98Controls, DiskMenuOffersEveryDiskAndAsksAgainForTheChosenOne) {
    vestari::testing::qt_application();
    std::vector<std::int64_t> selected;
    std::vector<RemovableMediaDrive> drives;
    PC98DiskControls controls([&](std::int64_t i) { selected.push_back(i); },
                              [&](RemovableMediaDrive d) { drives.push_back(d); });
    const std::vector<ROMMediaItem> files = {{"a/first.fdi", "disk", " ", 1, std::nullopt},
                                             {"second.fdi", "disk", "System", 2, std::nullopt}};
    // The number is an index into files: -1 is before the first and 2 is one past the last of two.
    // Both mean no current disk, so the button falls back to "Disk" and no item is ticked.
    for (std::int64_t out : {std::int64_t(-1), std::int64_t(2)}) {
        controls.setValues(files, out, RemovableMediaDrive::fdd1);
        EXPECT_EQ(controls.diskMenuButton()->text(), QString("Disk"));
        for (QAction* item : controls.diskMenuButton()->menu()->actions())
            EXPECT_NE(item->property("symbol").toString(), QString("checkmark"));
    }
    controls.setValues(files, 1, RemovableMediaDrive::fdd2);
    EXPECT_EQ(controls.diskMenuButton()->text(), QString("System"));
    const auto items = controls.diskMenuButton()->menu()->actions();
    ASSERT_EQ(items.size(), 2);
    // The first item's label is a single space, so the last part of its path is shown instead.
    EXPECT_EQ(items[0]->text(), QString("first.fdi"));
    EXPECT_EQ(items[1]->property("symbol").toString(), QString("checkmark"));
    // Disk 1 is already the current one, yet each trigger has to report it again.
    items[1]->trigger();
    items[1]->trigger();
    EXPECT_EQ(selected, (std::vector<std::int64_t>{1, 1}));
    EXPECT_TRUE(controls.driveButton(RemovableMediaDrive::fdd2)->isChecked());
    QTest::mouseClick(controls.driveButton(RemovableMediaDrive::fdd1), Qt::LeftButton);
    EXPECT_EQ(drives, (std::vector<RemovableMediaDrive>{RemovableMediaDrive::fdd1}));
    // The session's answer decides which drive shows.
    EXPECT_TRUE(controls.driveButton(RemovableMediaDrive::fdd2)->isChecked());
}

TEST(PC98Controls, MouseModePickerOnlyReportsAndHasTwoSizes) {
    vestari::testing::qt_application();
    std::vector<bool> asked;
    PC98MouseModePicker full(false, [&](bool on) { asked.push_back(on); });
    // Built with an empty callback, which is enough here because this picker is only measured.
    PC98MouseModePicker compact(true, {});
    EXPECT_EQ(full.width(), 174);
    EXPECT_EQ(compact.width(), 132);
    EXPECT_EQ(full.toolTip(), QString(PC98MouseModePicker::helpText));
    QTest::mouseClick(full.gameButton(), Qt::LeftButton);
    EXPECT_EQ(asked, std::vector<bool>{true});
    EXPECT_TRUE(full.uiButton()->isChecked()); // until the caller says otherwise
    full.setGameMode(true);
    EXPECT_TRUE(full.gameButton()->isChecked());
    EXPECT_FALSE(full.uiButton()->isChecked());
}

TEST(PC98Controls, BannerLetsClicksThroughAndShowsTwoLinesAtMost) {
    vestari::testing::qt_application();
    PC98DiskHUD hud;
    EXPECT_TRUE(hud.testAttribute(Qt::WA_TransparentForMouseEvents));
    // Three runs of 400 letters would take at least three lines if broken at the spaces, so the
    // height below holds only if the text is cut.
    hud.setMessage(std::string(400, 'x') + " " + std::string(400, 'y') + " " + std::string(400, 'z'));
    EXPECT_LE(hud.height(), hud.fontMetrics().lineSpacing() * 2 + 20);
    // Plain text keeps characters such as < and & in a message from being read as markup.
    EXPECT_EQ(hud.textFormat(), Qt::PlainText);
}
