#include <QLabel>

#include <map>

#include "views/archive/ArchivePaneTestSupport.h"
#include "views/archive/ArchivePaneWidgets.h"
#include "views/archive/ArchiveRuntimesContent.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

class RuntimesPane : public ArchivePaneTest {};

std::string text_of(QWidget* row, const char* name) {
    auto* label = row->findChild<QLabel*>(name);
    return label ? label->text().toStdString() : std::string("<none>");
}

} // namespace

TEST_F(RuntimesPane, ListsThirtyPlatformsInOrderWithNoDividerUnderVirtualBoy) {
    shown();
    auto pane = showPane<ArchiveRuntimesContent>();
    auto* rows = pane->findChild<QWidget*>("RuntimeRows");
    ASSERT_NE(rows, nullptr);

    std::vector<std::string> consoles;
    std::vector<bool> dividerAfter;
    for (QWidget* widget : layout_widgets(rows)) {
        if (widget->objectName() == "RuntimeRow") {
            consoles.push_back(widget->property("console").toString().toStdString());
            dividerAfter.push_back(false);
        } else {
            ASSERT_EQ(widget->objectName(), "Divider");
            ASSERT_FALSE(dividerAfter.empty()) << "a divider above the first row";
            ASSERT_FALSE(dividerAfter.back()) << "two dividers after " << consoles.back();
            dividerAfter.back() = true;
        }
    }
    ASSERT_EQ(consoles.size(), 30u);
    for (std::size_t i = 0; i < consoles.size(); ++i)
        EXPECT_EQ(consoles[i], console_kind::rawValue(console_kind::allCases()[i])) << i;
    const auto at = [&](std::string_view raw) { return std::find(consoles.begin(), consoles.end(), raw) - consoles.begin(); };
    EXPECT_EQ(at(console_kind::rawValue(ConsoleKind::nds)), at(console_kind::rawValue(ConsoleKind::gba)) + 1);
    EXPECT_EQ(consoles.back(), console_kind::rawValue(ConsoleKind::virtualBoy));
    EXPECT_EQ(std::count(dividerAfter.begin(), dividerAfter.end(), true), 29);
    EXPECT_FALSE(dividerAfter.back());
}

TEST_F(RuntimesPane, EachRowNamesItsRuntimeThisBuildsPlatformAndReadsConnected) {
#if defined(__aarch64__)
    const std::string platform = " · Linux arm64";
#else
    const std::string platform = " · Linux x86_64";
#endif
    // The row symbols by platform group; every other platform has "gamecontroller".
    using K = ConsoleKind;
    const std::map<ConsoleKind, std::string> symbols = {
        {K::pc98, "desktopcomputer"},        {K::dos, "desktopcomputer"},         {K::sega32X, "arcade.stick.console"},
        {K::dreamcast, "arcade.stick.console"}, {K::naomi, "arcade.stick.console"}, {K::naomi2, "arcade.stick.console"},
        {K::cps, "arcade.stick.console"},    {K::neoGeo, "arcade.stick.console"}, {K::mame, "arcade.stick.console"},
        {K::model2, "arcade.stick.console"}, {K::model3, "arcade.stick.console"}, {K::psp, "gamecontroller.fill"},
        {K::gameCube, "cube.fill"},
    };
    shown();
    auto pane = showPane<ArchiveRuntimesContent>();
    auto* rows = pane->findChild<QWidget*>("RuntimeRows");
    ASSERT_NE(rows, nullptr);
    std::size_t count = 0;
    for (QWidget* row : layout_widgets(rows)) {
        if (row->objectName() != "RuntimeRow") continue;
        ++count;
        const std::string raw = row->property("console").toString().toStdString();
        const auto console = console_kind::fromRawValue(raw);
        ASSERT_TRUE(console) << raw;
        EXPECT_EQ(text_of(row, "RuntimeName"), runtimeName(*console)) << raw;
        EXPECT_EQ(text_of(row, "RuntimeDetail"), std::string(console_kind::displayName(*console)) + platform);
        auto* symbol = row->findChild<QLabel*>("RuntimeSymbol");
        ASSERT_NE(symbol, nullptr);
        const auto expected = symbols.find(*console);
        EXPECT_EQ(symbol->property("symbol").toString().toStdString(),
                  expected == symbols.end() ? "gamecontroller" : expected->second)
            << raw;
        // Also the platforms without a core: a launch says what is missing.
        auto* status = row->findChild<ArchiveSymbolLabel*>("RuntimeStatus");
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->text(), "已接入") << raw;
        EXPECT_EQ(status->symbol(), "checkmark.circle.fill");
        EXPECT_EQ(status->color(), ArchiveColor::green);
    }
    EXPECT_EQ(count, 30u);
    auto* note = pane->findChild<ArchiveSymbolLabel*>("RuntimeNote");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), "启动游戏时会再次检查 BIOS、固件和游戏专用依赖。");
}
