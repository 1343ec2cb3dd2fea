// A screen reader whose count of an object's children is stale (a scroll bar came or went since it read it) asks
// for the child past the last one: the window answers no object, wherever it is asked, and goes on running.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ScreenReaderProcess.h"
#include "app/TestCartridges.h"
#include "app/WindowTestSupport.h"
#include "platform/UserDefaults.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

// Over the accessibility bus, as a screen-reader user goes through the window: every object is asked for its
// child at its child count, one past it and 1000, in the library, in each pane of the sidebar (their inspector
// and settings included), in the launch check sheet, in the server panel and in the full-screen player of the
// server's game.
TEST(HalcyraAccessibleChildren, EveryObjectAskedForAChildPastItsLastAnswersNoObject) {
    qt_application(true);
    ASSERT_TRUE(canStartScreenReadHalcyra());
    ASSERT_TRUE(fs::exists(nestopiaCorePath)) << "no Nestopia: tools/install-deps";
    const fs::path counter = fs::path(VESTARI_FIXTURES_DIR) / "nes" / "counter.nes";
    ASSERT_TRUE(fs::exists(counter)) << "the cc65 cartridge is built with the suites";
    TestHTTPServer server;
    serveCounterCartridge(server, read_file(counter));
    TempDir dir;
    UserDefaults(dir.path() / "config" / "Vestari" / "defaults.json")
        .set("vestari.bramblecast.baseURL", Json(server.baseURL()));
    auto halcyra = startScreenReadHalcyra(dir.path());
    ASSERT_NE(halcyra, nullptr);
    const fs::path log = dir.path() / "atspi.log";

    // One command of the client; it and Halcyra's log are shown when it fails or Halcyra is gone after it.
    auto step = [&](const std::vector<std::string>& command) {
        const int status = runAtspiClient(command, log);
        std::string shown;
        for (const std::string& part : command) shown += part + " ";
        if (!halcyra->isRunning())
            return ::testing::AssertionFailure() << shown << ": Halcyra ended (signal "
                                                 << halcyra->terminatingSignal().value_or(0) << ")\n"
                                                 << read_text(log) << read_text(dir.path() / "halcyra.log");
        if (status != 0) {
            runAtspiClient({"dump"}, dir.path() / "tree.log");
            return ::testing::AssertionFailure() << shown << "\n" << read_text(log) << read_text(dir.path() / "tree.log");
        }
        return ::testing::AssertionSuccess();
    };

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

    ::kill(halcyra->pid(), SIGTERM);
    ASSERT_TRUE(waitForExit(*halcyra, std::chrono::seconds(60)));
    EXPECT_EQ(halcyra->terminatingSignal(), std::nullopt) << read_text(dir.path() / "halcyra.log");
    EXPECT_EQ(halcyra->exitStatus(), std::optional<int>(0)) << read_text(dir.path() / "halcyra.log");
}
