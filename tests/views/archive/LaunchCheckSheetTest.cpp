/*
 * Checks the pre-launch check twice, first as plain data and then as a dialog driven by keys and
 * clicks. The model tests build a game and a controller status, hand both to the model and compare
 * the rows, the primary action and its title with a table; no widget is involved. The dialog tests
 * go through a fixture that opens a fresh sheet whose two callbacks append to one list, so a test
 * reads from that list which action ran. That list must be emptied before each new round, since it
 * outlives the individual sheets.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <ostream>

#include "app/QtTestApplication.h"
#include "views/archive/ArchiveTestSupport.h"
#include "views/archive/LaunchCheckSheet.h"

using namespace vestari;
using namespace vestari::testing;

namespace vestari {
// GoogleTest finds this by argument-dependent lookup, which is why it sits in the row's own
// namespace; a failed comparison then prints title/detail/state as text. The state appears as its
// enum number.
std::ostream& operator<<(std::ostream& out, const LaunchCheckRow& row) {
    return out << row.title << '/' << row.detail << '/' << static_cast<int>(row.state);
}
} // namespace vestari

namespace {

using State = LaunchCheckRow::State;
using Action = LaunchCheckModel::PrimaryAction;

// A side passed as nullopt leaves that field of the game as default construction made it, so one
// helper covers server-only games and server games that also have a local item.
ArchiveGame entry(std::optional<BramblecastGame> remote, std::optional<ROMItem> local) {
    ArchiveGame game;
    if (remote) game.remoteGame = *remote;
    if (local) game.localItem = *local;
    return game;
}

const ExternalControllerStatus kPad{true, "8BitDo Pro", "Extended"};

} // namespace

// Rows are compared as a whole vector, so their order counts too: runtime, content, controller.
TEST(ArchiveLaunchCheck, EdgeCasesGiveTheirRowsAndPrimaryButton) {
    const BramblecastGame unmapped = catalog_game("3", "Mystery", "toaster-9000", "xyz");
    const BramblecastGame nesRecord = catalog_game("4", "Quest", "nes");
    const std::string nes(runtimeName(ConsoleKind::nes));
    const std::string gba(runtimeName(ConsoleKind::gba));
    const LaunchCheckRow pad{"控制器", "8BitDo Pro", State::ready};
    const LaunchCheckRow cached{"游戏内容", "本地内容完整", State::ready};
    const LaunchCheckRow toDownload{"游戏内容", "需要下载并校验", State::preparation};

    // Action and title are separate columns because one action has two titles: launch reads 开始游戏
    // when the content is local and 准备并启动 when it must be downloaded first.
    struct Case {
        const char* name;
        ArchiveGame game;
        ExternalControllerStatus controller;
        std::vector<LaunchCheckRow> rows;
        Action action;
        std::string primaryTitle;
    };
    // A server record with a known platform decides the runtime: the "nes" record with a GBA item
    // still expects NES. An unmapped platform such as "toaster-9000" falls back to the local
    // item's kind, and without an item the runtime row is blocked. Only a blocked row turns the
    // button into runtime help; a missing controller is a warning and still launches. With the
    // first controller field false the name "Pad" is ignored, while a connected pad with an empty
    // name stays ready with an empty detail. The SNES case relies on Snes9x being unavailable
    // where the test runs.
    const std::vector<Case> cases = {
        {"unmapped server game", entry(unmapped, std::nullopt), kPad,
         {{"运行环境", "没有兼容的运行环境", State::blocked}, toDownload, pad}, Action::showRuntimeHelp, "查看运行环境帮助"},
        {"unmapped server game with a GBA item", entry(unmapped, library_item("Mystery", ConsoleKind::gba, 3)), kPad,
         {{"运行环境", gba, State::ready}, cached, pad}, Action::launch, "开始游戏"},
        {"NES record with a GBA item", entry(nesRecord, library_item("Quest", ConsoleKind::gba, 4)), kPad,
         {{"运行环境", nes, State::ready}, cached, pad}, Action::launch, "开始游戏"},
        {"local-only game", ArchiveGame::local(library_item("Home", ConsoleKind::gba)), kPad,
         {{"运行环境", gba, State::ready}, cached, pad}, Action::launch, "开始游戏"},
        {"mapped server game, not yet local", entry(nesRecord, std::nullopt), kPad,
         {{"运行环境", nes, State::ready}, toDownload, pad}, Action::launch, "准备并启动"},
        {"Nintendo DS", ArchiveGame::local(library_item("DS", ConsoleKind::nds)), kPad,
         {{"运行环境", "Nintendo DS（未启用）", State::ready}, cached, pad}, Action::launch, "开始游戏"},
        {"Virtual Boy", ArchiveGame::local(library_item("VB", ConsoleKind::virtualBoy)), kPad,
         {{"运行环境", "Virtual Boy（未启用）", State::ready}, cached, pad}, Action::launch, "开始游戏"},
        {"no controller", entry(nesRecord, std::nullopt), ExternalControllerStatus{false, "Pad", "Extended"},
         {{"运行环境", nes, State::ready}, toDownload, {"控制器", "键盘可用，未连接控制器", State::warning}},
         Action::launch, "准备并启动"},
        {"controller without a name", entry(nesRecord, std::nullopt), ExternalControllerStatus{true, "", "Extended"},
         {{"运行环境", nes, State::ready}, toDownload, {"控制器", "", State::ready}}, Action::launch, "准备并启动"},
        {"local SNES game without Snes9x", ArchiveGame::local(library_item("Plumber", ConsoleKind::snes)), kPad,
         {{"运行环境", "运行环境不可用", State::blocked}, cached, pad}, Action::showRuntimeHelp, "查看运行环境帮助"},
    };
    // The checks are EXPECTs, so one failing case doesn't hide the later ones; the case name in
    // the message tells them apart.
    for (const auto& c : cases) {
        const LaunchCheckModel model(c.game, c.controller);
        EXPECT_EQ(model.rows(), c.rows) << c.name;
        EXPECT_EQ(model.primaryAction(), c.action) << c.name;
        EXPECT_EQ(model.primaryTitle(), c.primaryTitle) << c.name;
    }
}

TEST(ArchiveLaunchCheck, EachStateHasItsMark) {
    const std::vector<std::pair<State, ArchiveMark>> marks = {
        {State::ready, {"checkmark.circle.fill", ArchiveColor::green}},
        {State::preparation, {"arrow.down.circle.fill", ArchiveColor::blue}},
        {State::warning, {"exclamationmark.triangle.fill", ArchiveColor::orange}},
        {State::blocked, {"xmark.octagon.fill", ArchiveColor::red}},
    };
    for (const auto& [state, mark] : marks) EXPECT_EQ(LaunchCheckRow::mark(state), mark) << static_cast<int>(state);
}

// ---- The sheet under keys and clicks ------------------------------------------------------------------------

namespace {

// The callbacks capture the fixture and write to calls. Members are destroyed in reverse order, so
// sheet must stay declared after calls to be gone before the list it writes to.
class LaunchSheet : public ::testing::Test, public QtFirst {
protected:
    std::vector<std::string> calls;
    std::unique_ptr<LaunchCheckSheet> sheet;

    // The returned reference is valid only until the next open(), which replaces the sheet. The
    // exposure check is an EXPECT because ASSERT macros can't be used in a function that returns a
    // value.
    LaunchCheckSheet& open(ArchiveGame game, ExternalControllerStatus controller = kPad) {
        sheet = std::make_unique<LaunchCheckSheet>(
            std::move(game), controller, [this] { calls.push_back("help"); }, [this] { calls.push_back("launch"); });
        sheet->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get(), window_wait_ms));
        return *sheet;
    }
};

} // namespace

// Return must trigger the primary action even when sent to the cancel button, and which callback
// runs depends on the game: help when the runtime is blocked, launch otherwise.
TEST_F(LaunchSheet, ReturnPressesThePrimaryButtonAndTheSheetStaysOpen) {
    struct Case {
        const char* name;
        ArchiveGame game;
        bool focusCancel;
        std::string call;
    };
    const std::vector<Case> cases = {
        {"unmapped server game", entry(catalog_game("3", "Mystery", "toaster-9000", "xyz"), std::nullopt), false, "help"},
        {"local game", ArchiveGame::local(library_item("Home")), false, "launch"},
        {"local game, focus on 取消", ArchiveGame::local(library_item("Home")), true, "launch"},
        {"unmapped, focus on 取消", entry(catalog_game("3", "Mystery", "toaster-9000", "xyz"), std::nullopt), true, "help"},
    };
    for (const auto& c : cases) {
        calls.clear();
        LaunchCheckSheet& s = open(c.game);
        // The key goes to the button that would hold the focus; unhandled, it travels up to the sheet.
        QTest::keyClick(c.focusCancel ? static_cast<QWidget*>(s.cancelButton()) : &s, Qt::Key_Return);
        // Comparing with a one-element list also catches a key press that fires the action twice
        // or runs both callbacks.
        EXPECT_EQ(calls, std::vector<std::string>{c.call}) << c.name;
        EXPECT_TRUE(s.isVisible()) << c.name << ": only the presenter closes it";
    }
}

// Both ways out must end alike: hidden, result Rejected and neither callback run.
TEST_F(LaunchSheet, EscapeAndCancelDismissWithoutEitherAction) {
    for (bool escape : {true, false}) {
        calls.clear();
        LaunchCheckSheet& s = open(ArchiveGame::local(library_item("Home")));
        if (escape) QTest::keyClick(&s, Qt::Key_Escape);
        else s.cancelButton()->click();
        EXPECT_TRUE(calls.empty());
        EXPECT_FALSE(s.isVisible());
        EXPECT_EQ(s.result(), QDialog::Rejected);
    }
}

// The unmapped game without a local item and the disconnected pad together give three different
// states, blocked, preparation and warning, so a mark placed on the wrong row shows up.
TEST_F(LaunchSheet, ShowsThreeRowsWithMarksAndIsFiveHundredWide) {
    LaunchCheckSheet& s = open(entry(catalog_game("3", "Mystery", "toaster-9000", "xyz"), std::nullopt),
                                  ExternalControllerStatus{false, "Pad", "Extended"});
    EXPECT_EQ(s.width(), 500);
    EXPECT_EQ(s.primaryButton()->text().toStdString(), "查看运行环境帮助");
    std::vector<std::string> seen;
    // Rows and labels are looked up by object name, so renaming them in the sheet breaks this
    // test. The mark is read from its "symbol" property rather than from drawn pixels.
    for (QWidget* row : s.findChildren<QWidget*>("checkRow"))
        seen.push_back(row->findChild<QLabel*>("title")->text().toStdString() + "/" +
                       row->findChild<QLabel*>("detail")->text().toStdString() + "/" +
                       row->findChild<QLabel*>("mark")->property("symbol").toString().toStdString());
    EXPECT_EQ(seen, (std::vector<std::string>{"运行环境/没有兼容的运行环境/xmark.octagon.fill",
                                              "游戏内容/需要下载并校验/arrow.down.circle.fill",
                                              "控制器/键盘可用，未连接控制器/exclamationmark.triangle.fill"}));
}
