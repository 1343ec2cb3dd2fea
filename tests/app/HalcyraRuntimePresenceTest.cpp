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
#include "views/archive/ArchiveWidgets.h"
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

// The inspector's readiness tag beside the platform, as the X server shows it.
Shown inspector_tag(EmulatorAppView& view, const char* shot) {
    auto* inspector = view.archiveView()->inspector()->gameView();
    auto* tag = inspector->findChild<ArchiveStatusTag*>("statusTag");
    if (!tag || !tag->isVisible()) return {};
    const QColor green = archive_style::color(ArchiveColor::green, tag);
    return {tag->text(), pixels_near(on_screen(tag, shot), green)};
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

    // Both places, as the X server shows them: the word, and the green check only for a runtime that is here.
    const auto expect_shown = [&](bool present, const std::string& shots) {
        for (const Shown& shown : {pane_status(view, ("runtime-presence-pane-" + shots).c_str()),
                                   inspector_runtime(view, item, ("runtime-presence-inspector-" + shots).c_str())}) {
            EXPECT_EQ(shown.text, present ? "已接入" : "运行环境不可用") << shots;
            if (present) {
                EXPECT_GT(shown.green, 8) << shots << ": the green check is on screen";
            } else {
                EXPECT_EQ(shown.green, 0) << shots << ": no green check for a runtime that is not there";
            }
        }
        // One answer for ready: the tag says "就绪", in green, only where the runtime row does.
        const Shown tag = inspector_tag(view, ("runtime-presence-tag-" + shots).c_str());
        if (present) {
            EXPECT_EQ(tag.text, "就绪") << shots;
            EXPECT_GT(tag.green, 8) << shots;
        } else {
            EXPECT_NE(tag.text, "就绪") << shots;
            EXPECT_FALSE(tag.text.empty()) << shots;
            EXPECT_EQ(tag.green, 0) << shots << ": no green tag for a runtime that is not there";
        }
    };
    expect_shown(false, "missing.png");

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
    expect_shown(true, "present.png");
}
