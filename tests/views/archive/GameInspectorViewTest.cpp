/*
 * Checks what the inspector shows and allows for one archive entry, first as values derived by the
 * model, then as controls in the panel. Entries are combined from an optional server record and an
 * optional local item, and the model's answers are gathered into one comparable value for the
 * tables. The panel tests feed inputs to the view through show(), look its controls up by object
 * name, and compare their state or the log of actions they called. A fixed current time keeps
 * relative dates stable.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <map>
#include <ostream>

#include "app/QtTestApplication.h"
#include "views/archive/ArchiveStyle.h"
#include "views/archive/ArchiveWidgets.h"
#include "platform/MainLoop.h"
#include "support/TestSupport.h"
#include "views/archive/ArchiveTestSupport.h"
#include "views/archive/CuratedGameCover.h"
#include "views/archive/GameInspectorView.h"
#include "views/sidebar/LibraryBadgeModel.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

const Date kNow = Date::fromUnix(1'700'000'000);

// Either side may be missing, and an entry with neither is valid input that the model must handle.
ArchiveGame entry(std::optional<BramblecastGame> remote, std::optional<ROMItem> local) {
    ArchiveGame game;
    if (remote) game.remoteGame = *remote;
    if (local) game.localItem = *local;
    return game;
}

// What the panel shows of one entry, in the terms of the inspector's edge cases.
struct Shown {
    std::string title;
    std::string tag;
    std::string playTitle;
    bool playEnabled;
    std::string star;
    bool starEnabled;
    std::string starHelp;
    std::vector<std::string> stateDetails; // 封面, 本地内容, 游玩统计
    InspectorStatusRow runtime;
    // The byte count the model chose, before formatting, so the tables do not depend on how sizes
    // are worded.
    std::int64_t size;
    std::string romSet;
    std::optional<std::string> region;

    // The defaulted comparison takes in each field, so a field added to the struct also has to be
    // filled in shown() and in the expected rows.
    bool operator==(const Shown&) const = default;
};

// The test framework uses this operator to print a mismatch; with it, a failing row shows readable
// values instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Shown& s) {
    out << s.title << " | " << s.tag << " | " << s.playTitle << (s.playEnabled ? " on" : " off") << " | " << s.star
        << (s.starEnabled ? " on " : " off ") << s.starHelp << " |";
    for (const auto& d : s.stateDetails) out << ' ' << d;
    return out << " | " << s.runtime.title << '/' << s.runtime.detail << (s.runtime.isReady ? " ready" : " not ready")
               << " | " << s.size << " | " << s.romSet << " | " << s.region.value_or("(none)");
}

Shown shown(const GameInspectorModel& m) {
    // Only the details of the state rows are kept, in the model's order; their titles are not
    // compared.
    std::vector<std::string> details;
    for (const auto& row : m.gameStateRows()) details.push_back(row.detail);
    // The values are matched to the fields of Shown by position. Several neighbours have the same
    // type, so a swapped pair would still compile and fail only in the comparisons.
    return {m.title(),       m.statusTagText(),          m.playTitle(),   m.isPlayEnabled(),
            std::string(m.favoriteSymbol()), m.isFavoriteEnabled(), m.favoriteHelp(), details,
            m.runtimeRow(),  m.size(),                   m.romSetText(),  m.regionText()};
}

// The set name and size differ on purpose from those of the local item below (4096 against 2048),
// so an expected value reveals which side it came from.
BramblecastGame record(std::string platform, std::string title = "Server Title") {
    BramblecastGame g = catalog_game("7", std::move(title), std::move(platform), "zip");
    g.romSetName = "server-set";
    g.size = 4096;
    return g;
}

ROMItem item(ConsoleKind console, std::string title = "Local Title") {
    ROMItem i = library_item(title, console, 7);
    i.fileName = "local-file.bin";
    i.fileSize = 2048;
    return i;
}

} // namespace

// ---- Derived values ----------------------------------------------------------------------------------------

TEST(ArchiveInspectorModel, EdgeCasesShowWhatTheEntryHolds) {
    // Debian's Nestopia and mGBA are here (tools/install-deps); Snes9x is in no cores folder.
    const std::string nes(runtimeName(ConsoleKind::nes));
    // The expected names come from the same lookup the program offers, so the table tests which
    // console's runtime is picked and not how it is spelled.
    const std::string snes(runtimeName(ConsoleKind::snes));
    const std::string gba(runtimeName(ConsoleKind::gba));
    // The details of an entry with no cover address, no local content and no play date; rows that
    // differ spell out their own list.
    const std::vector<std::string> bare{"未提供", "需要下载", "未游玩"};
    const InspectorStatusRow noRuntime{"运行环境不可用", "没有匹配的运行环境", false};

    // A cover on a platform without a match shows that the cover is reported as available
    // independently of the runtime.
    BramblecastGame unmappedWithCover = record("toaster-9000");
    unmappedWithCover.coverURL = "/covers/7.png";
    BramblecastGame zeroSize = record("nes");
    zeroSize.size = 0;
    BramblecastGame noSet = record("nes");
    noSet.romSetName = "";
    BramblecastGame emptyRegion = record("nes");
    emptyRegion.region = "";
    BramblecastGame region = record("nes");
    region.region = "Japan";
    // The item is for gba while its record is for nes. The expected row has the nes runtime, so
    // the record decides the console, while favourite state and play date come from the item.
    ROMItem favouritePlayed = item(ConsoleKind::gba);
    favouritePlayed.isFavorite = true;
    // Three days are 259200 seconds before the fixed time, which the model turns into "3 days
    // ago".
    favouritePlayed.lastPlayedAt = kNow.addingSeconds(-3 * 86400);
    // Here only the item has a cover address, and that alone must make the cover count as
    // available.
    ROMItem withRemoteCover = item(ConsoleKind::nes);
    withRemoteCover.remoteCoverURL = "/covers/local.png";

    struct Case {
        const char* name;
        ArchiveGame game;
        Shown expected;
    };
    // A size of 0 falls back to the item: with one the result is 2048, alone it stays 0. An empty
    // set name does not fall back, since the record's empty text is kept even beside an item with
    // a file name. An empty region counts as none, while "Japan" becomes "· Japan".
    const std::vector<Case> cases = {
        {"neither record nor item", entry(std::nullopt, std::nullopt),
         {"未命名游戏", "不支持", "运行环境不可用", false, "star", false, "添加收藏", bare, noRuntime, 0, "", {}}},
        {"unmapped record with a cover, no item", entry(unmappedWithCover, std::nullopt),
         {"Server Title", "不支持", "运行环境不可用", false, "star", false, "添加收藏", {"可用", "需要下载", "未游玩"},
          noRuntime, 4096, "server-set", {}}},
        {"unmapped record with a NES item", entry(unmappedWithCover, item(ConsoleKind::nes)),
         {"Server Title", "就绪", "开始游戏", true, "star", true, "添加收藏", {"可用", "完整", "未游玩"},
          {nes, "已接入", true}, 4096, "server-set", {}}},
        {"NES record with a favourite, played GBA item", entry(record("nes"), favouritePlayed),
         {"Server Title", "就绪", "开始游戏", true, "star.fill", true, "取消收藏", {"未提供", "完整", "3 days ago"},
          {nes, "已接入", true}, 4096, "server-set", {}}},
        {"mapped record, no item", entry(record("nes"), std::nullopt),
         {"Server Title", "就绪", "准备并启动", true, "star", false, "添加收藏", bare, {nes, "已接入", true}, 4096,
          "server-set", {}}},
        {"record of size 0 with an item", entry(zeroSize, item(ConsoleKind::nes)),
         {"Server Title", "就绪", "开始游戏", true, "star", true, "添加收藏", {"未提供", "完整", "未游玩"},
          {nes, "已接入", true}, 2048, "server-set", {}}},
        {"record of size 0 alone", entry(zeroSize, std::nullopt),
         {"Server Title", "就绪", "准备并启动", true, "star", false, "添加收藏", bare, {nes, "已接入", true}, 0,
          "server-set", {}}},
        {"record without a set name, item with a file", entry(noSet, item(ConsoleKind::nes)),
         {"Server Title", "就绪", "开始游戏", true, "star", true, "添加收藏", {"未提供", "完整", "未游玩"},
          {nes, "已接入", true}, 4096, "", {}}},
        {"local-only GBA game", entry(std::nullopt, item(ConsoleKind::gba)),
         {"Local Title", "就绪", "开始游戏", true, "star", true, "添加收藏", {"未提供", "完整", "未游玩"},
          {gba, "已接入", true}, 2048, "local-file.bin", {}}},
        {"empty region", entry(emptyRegion, std::nullopt),
         {"Server Title", "就绪", "准备并启动", true, "star", false, "添加收藏", bare, {nes, "已接入", true}, 4096,
          "server-set", {}}},
        {"region", entry(region, std::nullopt),
         {"Server Title", "就绪", "准备并启动", true, "star", false, "添加收藏", bare, {nes, "已接入", true}, 4096,
          "server-set", "· Japan"}},
        {"item cover address, record without one", entry(record("nes"), withRemoteCover),
         {"Server Title", "就绪", "开始游戏", true, "star", true, "添加收藏", {"可用", "完整", "未游玩"},
          {nes, "已接入", true}, 4096, "server-set", {}}},
        // Not ready without its runtime: the tag says what the runtime row says.
        {"local SNES game without Snes9x", entry(std::nullopt, item(ConsoleKind::snes)),
         {"Local Title", "运行环境不可用", "开始游戏", true, "star", true, "添加收藏", {"未提供", "完整", "未游玩"},
          {snes, "运行环境不可用", false}, 2048, "local-file.bin", {}}},
    };
    for (const auto& c : cases) {
        // The locale is given explicitly because the table holds English text for the play date,
        // which would otherwise depend on the machine.
        const GameInspectorModel model(c.game, ExternalControllerStatus{}, false, kNow, "en_US");
        EXPECT_EQ(shown(model), c.expected) << c.name;
        // The colour is tied to the runtime row, so tag and row cannot disagree about readiness in
        // any of the cases.
        EXPECT_EQ(model.statusTagColor(), model.runtimeRow().isReady ? ArchiveColor::green : ArchiveColor::red) << c.name;
    }
}

TEST(ArchiveInspectorModel, EmptyRecordTitleStaysEmptyAndSizeZeroFormatsAsZeroBytes) {
    // A record's title wins even when empty; the size text is the formatter's for the chosen count.
    const GameInspectorModel emptyTitle(entry(record("nes", ""), item(ConsoleKind::nes)), {}, false, kNow);
    EXPECT_EQ(emptyTitle.title(), "");
    BramblecastGame zero = record("nes");
    // A negative size is treated like a missing one: alone it counts as 0 bytes, and with the item
    // it gives way to 2048.
    zero.size = -5;
    const GameInspectorModel alone(entry(zero, std::nullopt), {}, false, kNow);
    EXPECT_EQ(alone.sizeText(), library_badges::fileByteCount(0));
    const GameInspectorModel withItem(entry(zero, item(ConsoleKind::nes)), {}, false, kNow);
    EXPECT_EQ(withItem.sizeText(), library_badges::fileByteCount(2048));
}

TEST(ArchiveInspectorModel, BusyDisablesOnlyPlayAndDelete) {
    for (bool busy : {false, true}) {
        const GameInspectorModel model(entry(record("nes"), item(ConsoleKind::nes)), {}, busy, kNow);
        EXPECT_EQ(model.isPlayEnabled(), !busy);
        EXPECT_EQ(model.isDeleteEnabled(), !busy);
        // The favourite needs a local item, which this entry has; being busy does not take it
        // away.
        EXPECT_TRUE(model.isFavoriteEnabled());
    }
}

TEST(ArchiveInspectorModel, ControllerRowIsAlwaysReady) {
    struct Case {
        ExternalControllerStatus status;
        InspectorStatusRow row;
    };
    // The first status has its flag off but still carries a name and a profile. Both must be
    // ignored in favour of the keyboard text.
    const std::vector<Case> cases = {
        {{false, "Pad", "Extended"}, {"键盘", "控制器可选", true}},
        {{true, "8BitDo Pro", "Extended"}, {"8BitDo Pro", "Extended", true}},
    };
    for (const auto& c : cases) {
        // An empty entry is enough, because this row depends on the controller status and not on
        // the game.
        const GameInspectorModel model(entry(std::nullopt, std::nullopt), c.status, false, kNow);
        EXPECT_EQ(model.controllerRow(), c.row);
        EXPECT_EQ(GameInspectorModel::mark(model.controllerRow()),
                  (ArchiveMark{"checkmark.circle", ArchiveColor::green}));
    }
    // No row of the controller is unready, so the other mark is checked with a made-up row.
    EXPECT_EQ(GameInspectorModel::mark({"a", "b", false}), (ArchiveMark{"circle.dashed", ArchiveColor::secondary}));
}

// ---- The panel ---------------------------------------------------------------------------------------------

namespace {

// Base classes are constructed before members, so whatever QtFirst prepares is in place before the
// widget member is created.
class InspectorPanel : public ::testing::Test, public QtFirst {
protected:
    ManualClock clock;
    ManualMainLoop loop{clock};
    // Declared before the view that is given it, so it is still alive while the view is being
    // destroyed.
    CuratedGameCoverLoader covers{loop};
    GameInspectorView view{covers};
    // Holds the names of the actions called, in order, so a test sees both a wrong call and a
    // doubled one.
    std::vector<std::string> calls;

    // A panel for `game` with the actions whose names are listed (launch and favourite always).
    void show(ArchiveGame game, bool busy, std::vector<std::string> optional) {
        // Each call starts from fresh inputs, so an action from an earlier call does not linger.
        // An action that is not listed stays an empty function, which is what makes the panel
        // leave its control out.
        GameInspectorInputs in;
        in.game = std::move(game);
        in.isBusy = busy;
        in.now = kNow;
        in.onLaunch = [this] { calls.push_back("launch"); };
        in.onToggleFavorite = [this] { calls.push_back("favorite"); };
        for (const auto& name : optional) {
            // The name is captured by value because the action runs long after this loop and its
            // list are gone.
            std::function<void()> action = [this, name] { calls.push_back(name); };
            if (name == "delete") in.onDeleteLocal = action;
            if (name == "dos") in.onChangeDOSStartupProgram = action;
            if (name == "mapping") in.onControllerMapping = action;
        }
        view.setInputs(std::move(in));
    }
    template <class T = QPushButton>
    T* control(const char* name) {
        // The lookup needs both the object name and a fitting widget type, so a tool button is not
        // found as a QPushButton. The check is EXPECT because ASSERT cannot be used in a function
        // that returns a value.
        T* found = view.findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Present in the panel: not left out (a closed disclosure hides its content, not its buttons).
    bool present(const char* name) { return !control<QWidget>(name)->isHidden(); }
};

} // namespace

TEST_F(InspectorPanel, LeavesOutEachOptionalControlWithoutItsAction) {
    struct Case {
        std::vector<std::string> actions;
        bool mapping, dos, remove;
    };
    const std::vector<Case> cases = {
        {{}, false, false, false},
        {{"mapping"}, true, false, false},
        {{"dos"}, false, true, false},
        {{"delete"}, false, false, true},
        {{"delete", "dos", "mapping"}, true, true, true},
    };
    // The same view is reused for all cases, so controls must also disappear and come back when
    // the inputs change, not just be right the first time.
    for (const auto& c : cases) {
        show(entry(std::nullopt, item(ConsoleKind::dos)), false, c.actions);
        EXPECT_EQ(present("mapping"), c.mapping);
        EXPECT_EQ(present("dosStartupProgram"), c.dos);
        EXPECT_EQ(present("deleteLocal"), c.remove);
    }
}

TEST_F(InspectorPanel, EachControlCallsItsOwnAction) {
    show(entry(std::nullopt, item(ConsoleKind::dos)), false, {"delete", "dos", "mapping"});
    const std::vector<std::pair<const char*, std::string>> presses = {
        {"play", "launch"}, {"mapping", "mapping"}, {"dosStartupProgram", "dos"}, {"deleteLocal", "delete"}};
    for (const auto& [name, call] : presses) {
        // Clearing the log before each press means that the comparison accepts one call only, and
        // the right one.
        calls.clear();
        control(name)->click();
        EXPECT_EQ(calls, std::vector<std::string>{call}) << name;
    }
    calls.clear();
    // The favourite is a tool button and not a push button, so it needs its own lookup outside the
    // loop.
    control<QToolButton>("favorite")->click();
    EXPECT_EQ(calls, std::vector<std::string>{"favorite"});
}

TEST_F(InspectorPanel, BusyDisablesOnlyPlayAndDelete) {
    show(entry(std::nullopt, item(ConsoleKind::dos)), true, {"delete", "dos", "mapping"});
    EXPECT_FALSE(control("play")->isEnabled());
    EXPECT_FALSE(control("deleteLocal")->isEnabled());
    for (const char* name : {"details", "mapping", "dosStartupProgram"}) EXPECT_TRUE(control(name)->isEnabled()) << name;
    EXPECT_TRUE(control<QToolButton>("favorite")->isEnabled());
    // Qt ignores click() on a disabled button, so these presses show that a busy panel calls
    // neither action.
    control("play")->click();
    control("deleteLocal")->click();
    EXPECT_TRUE(calls.empty());

    // New inputs without the busy flag must enable both buttons again in the same view.
    show(entry(std::nullopt, item(ConsoleKind::dos)), false, {"delete"});
    EXPECT_TRUE(control("play")->isEnabled());
    EXPECT_TRUE(control("deleteLocal")->isEnabled());
}

TEST_F(InspectorPanel, ShowsTheModelsTextsAndLeavesOutAnEmptySetName) {
    BramblecastGame noSet = record("nes");
    noSet.romSetName = "";
    show(entry(noSet, item(ConsoleKind::nes)), false, {});
    EXPECT_EQ(control<QLabel>("title")->text().toStdString(), "Server Title");
    EXPECT_EQ(control("play")->text().toStdString(), "开始游戏");
    EXPECT_EQ(control<QToolButton>("favorite")->toolTip().toStdString(), "添加收藏");
    EXPECT_EQ(control<QToolButton>("favorite")->property("symbol").toString().toStdString(), "star");
    // The label's parent is checked because the whole row goes, not just its text. isHidden is
    // used since the view itself is not shown in this test, which would make isVisible false for
    // everything.
    EXPECT_TRUE(control<QLabel>("romSet")->parentWidget()->isHidden());

    ROMItem favourite = item(ConsoleKind::nes);
    favourite.isFavorite = true;
    show(entry(std::nullopt, favourite), false, {});
    EXPECT_EQ(control<QToolButton>("favorite")->toolTip().toStdString(), "取消收藏");
    EXPECT_EQ(control<QToolButton>("favorite")->property("symbol").toString().toStdString(), "star.fill");
    EXPECT_FALSE(control<QLabel>("romSet")->parentWidget()->isHidden());
    // Without a record, the item's file name takes the place of the set name, so the row is back.
    EXPECT_EQ(control<QLabel>("romSet")->text().toStdString(), "local-file.bin");
}

// The tag beside the platform is the model's word in the model's colour.
TEST_F(InspectorPanel, TheReadinessTagShowsTheModelsTextAndColour) {
    // The first game is ready and the second has no matching runtime, so both tag colours are
    // covered.
    for (const ArchiveGame& game : {entry(std::nullopt, item(ConsoleKind::nes)), entry(record("toaster-9000"), std::nullopt)}) {
        show(game, false, {});
        const GameInspectorModel model(game, ExternalControllerStatus{}, false, kNow);
        auto* tag = control<ArchiveStatusTag>("statusTag");
        ASSERT_NE(tag, nullptr);
        EXPECT_FALSE(tag->isHidden());
        EXPECT_EQ(tag->text(), model.statusTagText());
        // The expected colour is resolved for the same view, so that both sides of the comparison
        // use the same widget.
        EXPECT_EQ(tag->color(), archive_style::color(model.statusTagColor(), &view));
    }
}

TEST_F(InspectorPanel, DetailsOpensAndClosesTheDisclosureAnimatedEachTime) {
    view.resize(340, 900);
    // A child is visible only if its ancestors are shown, so without this the visibility checks
    // below would mean nothing.
    view.show();
    show(entry(std::nullopt, item(ConsoleKind::dos)), false, {"dos"});
    QWidget* content = control<QWidget>("moreOptionsContent");
    EXPECT_FALSE(view.showsMoreOptions());
    EXPECT_FALSE(content->isVisible());
    for (bool open : {true, false}) {
        control("details")->click();
        // The state switches with the click, before the animation has ended.
        EXPECT_EQ(view.showsMoreOptions(), open);
        // Animating: shown, with its height held by the animation.
        EXPECT_TRUE(content->isVisible());
        // QWIDGETSIZE_MAX is Qt's value for no height limit, so anything lower means that the
        // animation is still in control.
        EXPECT_LT(content->maximumHeight(), QWIDGETSIZE_MAX);
        // The animation is over once the limit is lifted and the visibility matches the state; on
        // closing, the content is hidden only at that point.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return content->maximumHeight() == QWIDGETSIZE_MAX && content->isVisible() == open; }, window_wait_ms));
    }
    // The disclosure's own header toggles the same state.
    control<QToolButton>("moreOptions")->click();
    EXPECT_TRUE(view.showsMoreOptions());
}
