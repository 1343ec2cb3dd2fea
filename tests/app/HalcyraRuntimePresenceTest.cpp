#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QTest>

#include <filesystem>

#include "app/ScreenPixels.h"
#include "app/WindowTestSupport.h"
#include "cores/LibretroCoreLibrary.h"
#include "views/archive/ArchivePaneWidgets.h"
#include "views/archive/ArchiveStyle.h"
#include "views/archive/CuratedArchiveModel.h"
#include "views/archive/CuratedArchiveView.h"
#include "views/archive/GameInspectorView.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

// The cores folders of the test: its own folder in front, the search reset when the test ends.
struct CoreFolderOverride {
    explicit CoreFolderOverride(const fs::path& folder) { set_libretro_core_search_override({folder}); }
    ~CoreFolderOverride() { set_libretro_core_search_override({}); }
};

QWidget* runtime_row(CuratedArchiveView& view, const char* console) {
    for (auto* row : view.pane(ArchiveSection::runtimes)->findChildren<QWidget*>("RuntimeRow"))
        if (row->property("console").toString() == console) return row;
    return nullptr;
}

struct Shown {
    std::string text;
    int green = 0; // pixels of the system green on screen
};

// The runtimes pane's Snes9x row, scrolled into view, as the X server shows its status.
Shown pane_status(EmulatorAppView& view, const char* shot) {
    CuratedArchiveView& archive = *view.archiveView();
    archive.model().selectSection(ArchiveSection::runtimes);
    QWidget* row = nullptr;
    if (!spin_until([&] { return archive.pane(ArchiveSection::runtimes)->isVisible() && (row = runtime_row(archive, "snes")); }))
        return {};
    archive.scrollArea(ArchiveSection::runtimes)->ensureWidgetVisible(row);
    auto* status = row->findChild<ArchiveSymbolLabel*>("RuntimeStatus");
    const QColor green = archive_style::color(ArchiveColor::green, status);
    return {status->text().toStdString(), pixels_near(on_screen(status, shot), green)};
}

// The inspector's runtime row for the selected SNES game, as the X server shows it.
Shown inspector_runtime(EmulatorAppView& view, const ROMItem& item, const char* shot) {
    CuratedArchiveView& archive = *view.archiveView();
    archive.model().selectSection(ArchiveSection::library);
    for (const auto& game : archive.model().filteredGames())
        if (game.localItem && game.localItem->id == item.id) archive.model().selectGame(game);
    archive.refreshNow();
    QWidget* row = nullptr;
    if (!spin_until([&] {
            auto* inspector = archive.inspector() ? archive.inspector()->gameView() : nullptr;
            row = inspector ? inspector->findChild<QWidget*>("runtimeRow") : nullptr;
            return row && row->isVisible();
        }))
        return {};
    auto* detail = row->findChild<QLabel*>("detail");
    const QColor green = archive_style::color(ArchiveColor::green, row);
    return {detail->text().toStdString(), pixels_near(on_screen(row, shot), green)};
}

} // namespace

// No Snes9x in any cores folder: neither the runtimes pane nor the inspector says "已接入" for it, and a load
// names the folders it looked in. With the core file in the test's cores folder, both do.
TEST(HalcyraRuntimePresence, SnesShowsPresentOnlyWithItsCoreInACoresFolder) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (tools/run-tests starts one)";
    const fs::path fakeCore = fs::path(VESTARI_FIXTURES_DIR) / "fakecore" / "bridges" / "snes9x_libretro.so";
    ASSERT_TRUE(fs::exists(fakeCore)) << "the fake cores are built with the suites";
    IsolatedWindow isolated;
    const fs::path cores = isolated.home.path() / "cores";
    fs::create_directories(cores);
    CoreFolderOverride search(cores);
    for (const auto& folder : libretro_core_search_directories())
        ASSERT_FALSE(fs::exists(folder / "snes9x_libretro.so")) << "this test needs a machine without Snes9x: " << folder;
    ASSERT_TRUE(isolated.open());
    EmulatorAppView& view = *isolated.view;
    ASSERT_TRUE(spin_until([&] { return view.archiveView()->isVisible(); }, 10000));
    const fs::path rom = isolated.home.path() / "Games" / "Tiny.sfc";
    write_file(rom, Bytes(0x8000, 0));
    const ROMItem item = view.importPlayableROM(rom);
    ASSERT_EQ(item.console, ConsoleKind::snes);

    const Shown missingPane = pane_status(view, "runtime-presence-pane-missing.png");
    EXPECT_EQ(missingPane.text, "运行环境不可用");
    EXPECT_EQ(missingPane.green, 0) << "no green check for a runtime that is not there";
    const Shown missingInspector = inspector_runtime(view, item, "runtime-presence-inspector-missing.png");
    EXPECT_EQ(missingInspector.text, "运行环境不可用");
    EXPECT_EQ(missingInspector.green, 0);

    // The load fails at its first check, naming the folders it looked in.
    EmulationSession& session = isolated.app.session();
    view.loadLibraryItem(item, false);
    ASSERT_TRUE(spin_until([&] { return session.status()->kind() == EmulatorStatus::Kind::failed; }, 15000)) << session.status()->displayText();
    const std::string failure = session.status()->displayText();
    EXPECT_NE(failure.find("snes9x_libretro.so was not found in the cores folders"), std::string::npos) << failure;
    EXPECT_NE(failure.find(cores.string()), std::string::npos) << failure;
    leave_full_screen_player(view);
    if (!view.archiveView()->isVisible()) view.returnToROMSelection();
    ASSERT_TRUE(spin_until([&] { return view.archiveView()->isVisible(); }, 10000));

    fs::copy_file(fakeCore, cores / "snes9x_libretro.so");
    const Shown presentPane = pane_status(view, "runtime-presence-pane-present.png");
    EXPECT_EQ(presentPane.text, "已接入");
    EXPECT_GT(presentPane.green, 8) << "the green check is on screen";
    const Shown presentInspector = inspector_runtime(view, item, "runtime-presence-inspector-present.png");
    EXPECT_EQ(presentInspector.text, "已接入");
    EXPECT_GT(presentInspector.green, 8);
}
