/*
 * Checks the pane that lists each console's runtime: the order of rows and dividers, then the
 * name, platform text, symbol and availability in each row. Widgets are found by object name, and
 * a row's console is read from its "console" property, so those names are part of what the tests
 * rely on. Availability depends on the machine, so the second test points the core search at an
 * empty folder and clears the host program variables before it registers the cores and builds the
 * pane.
 */
#include <QLabel>

#include <filesystem>
#include <map>
#include <set>

#include "cores/LibretroCoreFactory.h"
#include "cores/LibretroCoreLibrary.h"
#include "cores/RuntimeCoreRegistration.h"
#include "support/TestSupport.h"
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
    // Holds one flag per row, set when a divider follows that row. The checks below reject a
    // divider before the first row and two in succession.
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
    // The rows must follow the enumeration's own order, so reordering the enum also reorders the
    // pane.
    for (std::size_t i = 0; i < consoles.size(); ++i)
        EXPECT_EQ(consoles[i], console_kind::rawValue(console_kind::allCases()[i])) << i;
    // Gives a row's position by raw value; a missing console gives the row count, one past the
    // last position.
    const auto at = [&](std::string_view raw) { return std::find(consoles.begin(), consoles.end(), raw) - consoles.begin(); };
    EXPECT_EQ(at(console_kind::rawValue(ConsoleKind::nds)), at(console_kind::rawValue(ConsoleKind::gba)) + 1);
    EXPECT_EQ(consoles.back(), console_kind::rawValue(ConsoleKind::virtualBoy));
    // With 30 rows and at most one divider after each, 29 dividers and none at the end mean
    // exactly one between each pair of neighbours.
    EXPECT_EQ(std::count(dividerAfter.begin(), dividerAfter.end(), true), 29);
    EXPECT_FALSE(dividerAfter.back());
}

TEST_F(RuntimesPane, EachRowNamesItsRuntimeThisBuildsPlatformAndWhetherItIsHere) {
#if defined(__aarch64__)
    // The expected architecture is chosen when the test is compiled, so the detail text must name
    // the build's own target.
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
    // Here: Debian's Nestopia and mGBA (tools/install-deps), and the placeholder platforms. The test's own cores
    // folder stands first and holds nothing; no outside program is named.
    const std::set<ConsoleKind> here = {K::nes, K::gb, K::gbc, K::gba, K::nds, K::threeDS, K::virtualBoy};
    TempDir cores;
    // The override must be in place before the pane looks for its runtimes, and it is cleared
    // again at the end so later tests don't search the temporary folder.
    set_libretro_core_search_override({cores.path()});
    // Unsets the variables for the length of the test. Otherwise a host program configured on the
    // developer's machine could turn a row expected to be unavailable into an available one.
    ScopedEnv dosbox{"VESTARI_DOSBOX_STAGING_APP", std::nullopt}, ares{"VESTARI_ARES_APP", std::nullopt},
        ppsspp{"VESTARI_PPSSPP_HOST_APP", std::nullopt}, dolphin{"VESTARI_DOLPHIN_HOST_APP", std::nullopt},
        flycast{"VESTARI_DREAMCAST_CORE_HOST_APP", std::nullopt}, model3{"VESTARI_MODEL3_HOST_EXECUTABLE", std::nullopt};
    register_libretro_cores();
    register_runtime_cores();
    shown();
    auto pane = showPane<ArchiveRuntimesContent>();
    auto* rows = pane->findChild<QWidget*>("RuntimeRows");
    ASSERT_NE(rows, nullptr);
    // Without the count, a pane that built no rows would skip the loop body and pass.
    std::size_t count = 0;
    for (QWidget* row : layout_widgets(rows)) {
        // The same layout also holds the dividers, which have no console property.
        if (row->objectName() != "RuntimeRow") continue;
        ++count;
        const std::string raw = row->property("console").toString().toStdString();
        const auto console = console_kind::fromRawValue(raw);
        ASSERT_TRUE(console) << raw;
        EXPECT_EQ(text_of(row, "RuntimeName"), runtimeName(*console)) << raw;
        EXPECT_EQ(text_of(row, "RuntimeDetail"), std::string(console_kind::displayName(*console)) + platform);
        auto* symbol = row->findChild<QLabel*>("RuntimeSymbol");
        ASSERT_NE(symbol, nullptr);
        // A console absent from the table expects the plain "gamecontroller" symbol.
        const auto expected = symbols.find(*console);
        EXPECT_EQ(symbol->property("symbol").toString().toStdString(),
                  expected == symbols.end() ? "gamecontroller" : expected->second)
            << raw;
        // Only a runtime a load would find reads "已接入".
        auto* status = row->findChild<ArchiveSymbolLabel*>("RuntimeStatus");
        ASSERT_NE(status, nullptr);
        // One flag decides text, symbol and colour together, so a row can't pass with a green mark
        // beside the unavailable text.
        const bool present = here.contains(*console);
        EXPECT_EQ(status->text(), present ? "已接入" : "运行环境不可用") << raw;
        EXPECT_EQ(status->symbol(), present ? "checkmark.circle.fill" : "xmark.octagon.fill") << raw;
        EXPECT_EQ(status->color(), present ? ArchiveColor::green : ArchiveColor::red) << raw;
    }
    EXPECT_EQ(count, 30u);

    // A Snes9x core file put in the cores folder shows once the pane is shown again.
    write_file(cores.path() / "snes9x_libretro.so", std::string("core"));
    // Hiding and showing makes the pane look again without an explicit refresh. The file holds
    // just the word "core", so the status rests on the file being found, not on it loading. The
    // rows are read through the same container pointer, which must therefore survive the reshow.
    pane->hide();
    pane->show();
    for (QWidget* row : layout_widgets(rows)) {
        if (row->property("console").toString() == "snes") {
            EXPECT_EQ(row->findChild<ArchiveSymbolLabel*>("RuntimeStatus")->text(), "已接入");
        }
    }
    set_libretro_core_search_override({});
    auto* note = pane->findChild<ArchiveSymbolLabel*>("RuntimeNote");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), "启动游戏时会再次检查 BIOS、固件和游戏专用依赖。");
}
