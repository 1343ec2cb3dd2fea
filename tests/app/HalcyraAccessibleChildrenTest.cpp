// A screen reader whose count of an object's children is stale (a scroll bar came or went since it read it) asks
// for the child past the last one: the window answers no object, wherever it is asked, and goes on running.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ScreenReadServerWindow.h"

using namespace vestari;
using namespace vestari::testing;

// Over the accessibility bus, as a screen-reader user goes through the window: every object is asked for its
// child at its child count, one past it and 1000, in the library, in each pane of the sidebar (their inspector
// and settings included), in the launch check sheet, in the server panel and in the full-screen player of the
// server's game.
TEST(HalcyraAccessibleChildren, EveryObjectAskedForAChildPastItsLastAnswersNoObject) {
    qt_application(true);
    ScreenReadServerWindow window;
    ASSERT_TRUE(window.start());
    auto step = [&](const std::vector<std::string>& command) { return window.step(command); };

    ASSERT_TRUE(step({"past", "60", "游戏库"}));
    for (const char* pane : {"继续游玩", "下载", "运行环境", "设置", "游戏库"}) {
        ASSERT_TRUE(step({"select", pane, "30"}));
        ASSERT_TRUE(step({"past", "30", pane}));
    }
    // The server's game opens the launch check; its cancel closes it.
    ASSERT_TRUE(step({"press", "准备并启动", "60"}));
    ASSERT_TRUE(step({"past", "30", "启动检查"}));
    ASSERT_TRUE(step({"press", "取消", "30"}));
    // The toolbar's connection button opens the server panel.
    ASSERT_TRUE(step({"press", "已连接", "60"}));
    ASSERT_TRUE(step({"past", "30", "Bramblecast"}));
    ASSERT_TRUE(step({"press", "Close", "30"}));
    // The game downloaded and started: the player covers the library.
    ASSERT_TRUE(step({"press", "准备并启动", "30"}));
    ASSERT_TRUE(step({"press", "准备并启动", "30", "2"}));
    ASSERT_TRUE(step({"past", "120", "-游戏库"}));

    window.quits();
}
