// A screen reader that read a list's rows or a field's text a moment ago asks about the cell one row past the last,
// or the word at the end of the text (where the caret stands after typing): the window answers each at once, with
// nothing there, and goes on running.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/OpenboxDisplay.h"
#include "app/ScreenReadServerWindow.h"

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

    window.quits();
}
