// A screen reader that read a list's rows or a field's text a moment ago asks about the cell one row past the last,
// or the word at the end of the text (where the caret stands after typing): the window answers each at once, with
// nothing there, and goes on running.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/OpenboxDisplay.h"
#include "app/ScreenReadServerWindow.h"
#include "support/XServerScreen.h"

using namespace vestari;
using namespace vestari::testing;

// Over the accessibility bus, through the window as a screen-reader user goes: each list and table is asked for the
// cells one row and one column past its last, and each text field and spin box (typed into when empty) for the word,
// the sentence and the line at, before and after the end of its text, in the library, in each pane of the sidebar
// (the settings pane's ports included), in the import picker, in the mapping editor and its confirmation, in the
// launch check sheet, in the server panel and in the full-screen player of the server's game.
TEST(HalcyraAccessibleEnds, EveryListAndFieldAskedPastItsEndAnswersAtOnce) {
    OpenboxDisplay display;
    ASSERT_TRUE(display.ready()) << "openbox never took the display";
    qt_application(true);
    ScreenReadServerWindow window;
    ASSERT_TRUE(window.start());
    auto step = [&](const std::vector<std::string>& command) { return window.step(command); };

    ASSERT_TRUE(step({"ends", "60", "游戏库"}));
    for (const char* pane : {"继续游玩", "下载", "运行环境", "设置", "游戏库"}) {
        ASSERT_TRUE(step({"select", pane, "30"}));
        ASSERT_TRUE(step({"ends", "30", pane}));
    }
    // The settings pane's import opens the file picker: its lists, its tree of files and its fields.
    ASSERT_TRUE(step({"select", "设置", "30"}));
    ASSERT_TRUE(step({"press", "导入 ROM", "30"}));
    ASSERT_TRUE(step({"ends", "30", "Import"}));
    ASSERT_TRUE(step({"press", "取消", "30"}));
    // The mapping editor, and the confirmation of its reset over it.
    ASSERT_TRUE(step({"press", "手柄映射设置", "30"}));
    ASSERT_TRUE(step({"ends", "30", "手柄映射"}));
    ASSERT_TRUE(step({"press", "恢复全部默认值", "30"}));
    ASSERT_TRUE(step({"ends", "30", "取消"}));
    ASSERT_TRUE(step({"press", "取消", "30", "2"}));
    ASSERT_TRUE(step({"press", "取消", "30"}));
    ASSERT_TRUE(step({"select", "游戏库", "30"}));
    // The server's game opens the launch check; its cancel closes it.
    ASSERT_TRUE(step({"press", "准备并启动", "60"}));
    ASSERT_TRUE(step({"ends", "30", "启动检查"}));
    ASSERT_TRUE(step({"press", "取消", "30"}));
    // The toolbar's connection button opens the server panel.
    ASSERT_TRUE(step({"press", "已连接", "60"}));
    ASSERT_TRUE(step({"ends", "30", "Bramblecast"}));
    ASSERT_TRUE(step({"press", "Close", "30"}));
    // The game downloaded and started: the player covers the library.
    ASSERT_TRUE(step({"press", "准备并启动", "30"}));
    ASSERT_TRUE(step({"press", "准备并启动", "30", "2"}));
    // The player shows no list and no field of its own; whatever shows over it is asked.
    ASSERT_TRUE(step({"ends", "120", "-游戏库", "0"}));
    // Escape takes the window out of the full screen and the player's bar shows its Exit (or, before the window is
    // full screen, ends the player itself): the workspace with its header, runtime controls and on-screen pad. The
    // save slot picker's list is opened and asked.
    XServerScreen keyboard;
    bool workspace = false;
    for (int attempt = 0; attempt < 5 && !workspace; ++attempt) {
        keyboard.keyDown("Escape");
        keyboard.keyUp("Escape");
        (void)step({"press", "Exit", "10"});
        workspace = step({"act", "Slot 1", "ShowMenu", "10"});
    }
    ASSERT_TRUE(workspace) << "the workspace's slot picker never opened";
    ASSERT_TRUE(step({"ends", "30", "Slot 2"}));
    keyboard.keyDown("Escape");
    keyboard.keyUp("Escape");

    window.quits();
}

// The library panel with a NAOMI 2 game chosen: its cabinet network's port fields, typed into, and the confirmation
// of deleting the game's local copy over the panel.
TEST(HalcyraAccessibleEnds, TheLibraryPanelsPortFieldsAndDeleteConfirmationAnswerAtOnce) {
    OpenboxDisplay display;
    ASSERT_TRUE(display.ready()) << "openbox never took the display";
    qt_application(true);
    ScreenReadServerWindow window;
    ASSERT_TRUE(window.start({ROMItem::make("Initial D", ConsoleKind::naomi2, "initdv3e.zip", 4)}));
    auto step = [&](const std::vector<std::string>& command) { return window.step(command); };

    ASSERT_TRUE(step({"select", "设置", "60"}));
    ASSERT_TRUE(step({"press", "管理本地游戏库", "30"}));
    // A tap on the game's row loads it: with no BIOS the workspace shows the failure and the game's cabinet
    // network ports; its "Games" opens the panel again, now for the game.
    ASSERT_TRUE(step({"tap", "Initial D", "30"}));
    ASSERT_TRUE(step({"ends", "30", "Local port", "2"}));
    ASSERT_TRUE(step({"press", "Games", "30"}));
    // The panel's cabinet network set to host shows its "Local port" field (over the workspace's three fields
    // and the panel's search field).
    ASSERT_TRUE(step({"act", "Host", "SetFocus", "30"}));
    XServerScreen keyboard;
    keyboard.keyDown("space");
    keyboard.keyUp("space");
    ASSERT_TRUE(step({"ends", "30", "Cabinet Network", "5"}));
    ASSERT_TRUE(step({"press", "Manage", "30"}));
    ASSERT_TRUE(step({"press", "All", "30"}));
    ASSERT_TRUE(step({"press", "Delete Local", "30"}));
    ASSERT_TRUE(step({"ends", "30", "Delete local copies?"}));
    ASSERT_TRUE(step({"press", "Cancel", "30"}));
    // The PC-98 Disk menu, open: menu items have no cells and no text; what a screen reader can ask of them, each
    // object's child past its last, is asked.
    ASSERT_TRUE(step({"act", "PC-98 Disk", "ShowMenu", "30"}));
    ASSERT_TRUE(step({"past", "30", "Previous Disk"}));
    keyboard.keyDown("Escape");
    keyboard.keyUp("Escape");

    window.quits();
}
