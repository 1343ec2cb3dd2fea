// The runtime controls grid, status row and workspace header as plain models; the session plays the real
// Nestopia core with the cc65 cartridge.
#include <gtest/gtest.h>

#include <chrono>

#include "cores/LibretroCoreFactory.h"
#include "platform/MainLoop.h"
#include "platform/WorkerPool.h"
#include "session/EmulationSession.h"
#include "session/SessionLibrary.h"
#include "support/FolderSessionLibrary.h"
#include "support/TestSupport.h"
#include "views/game-screen/RuntimeControlsModel.h"

using namespace vestari;
using namespace vestari::testing;
using namespace std::chrono_literals;

namespace {

using ID = RuntimeControlID;

// Reduces the cells to their ids in display order, so one comparison covers both which cells exist
// and where they stand.
std::vector<ID> ids(const RuntimeControlGridModel& model) {
    std::vector<ID> out;
    for (const auto& c : model.cells) out.push_back(c.id);
    return out;
}

// A session playing the cartridge.
class PlayingSession : public ::testing::Test {
protected:
    // Puts the cartridge on disk and into the library and builds the session, but loads nothing; a
    // test can look at the session without a game before it calls play().
    PlayingSession() : loop(clock), library(home.path() / "ROMs") {
        register_libretro_cores();
        const Bytes rom = read_file(std::filesystem::path(VESTARI_FIXTURES_DIR) / "nes" / "tone.nes");
        write_file(home.path() / "ROMs" / "tone.nes", rom);
        item = ROMItem::make("Tone", ConsoleKind::nes, "tone.nes", static_cast<std::int64_t>(rom.size()));
        library.add(item);
        SessionServices services;
        services.audioOutput = std::make_shared<SessionAudioOutput>();
        session = std::make_unique<EmulationSession>(loop, pool, services);
    }
    // Starts the load and keeps running the loop's pending work until the session runs, for at
    // most 20 real seconds. The manual clock cannot serve as the limit, since nothing advances it
    // here.
    bool play() {
        session->load(item, library);
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < limit) {
            loop.runPending();
            if (!session->isLoading() && session->status()->isRunning()) return true;
            loop.waitForPosted(5ms);
        }
        return false;
    }

    // Order matters: the library is built from the home path, and the session, declared last, is
    // destroyed first while the loop and pool it was given still exist.
    ScopedHome home;
    ManualClock clock;
    ManualMainLoop loop;
    WorkerPool pool{2};
    FolderSessionLibrary library;
    ROMItem item;
    std::unique_ptr<EmulationSession> session;
};

} // namespace

TEST(RuntimeControlGrid, ColumnWidths) {
    // Seven columns with six gaps of 8: (1000 - 48) / 7 = 136, and 1200 gives 164.57, rounded
    // down. 600 would give less than 79, so the least width of 86 applies.
    const std::pair<double, double> cases[] = {{1000, 136}, {650, 86}, {600, 86}, {1200, 164}};
    for (auto [offered, width] : cases) EXPECT_EQ(RuntimeControlGridModel::columnWidth(offered), width) << offered;
}

// Seven columns wherever they fit (three rows, 130 points); a narrower width wraps the cells into more rows of
// fewer columns, none of which runs past the width offered.
TEST(RuntimeControlGrid, CellsWrapWhereSevenColumnsDoNotFit) {
    struct Case {
        double offered;
        std::size_t cells;
        int columns;
        double height;
    };
    // A column needs 86 points and a gap of 8, so 650 just fits seven (7 * 86 + 48) and 649 only
    // six. Rows are 38 high with 8 between them: 17 cells in 4 columns make 5 rows, 5 * 38 + 4 * 8
    // = 222. Even a width of 40 keeps one column.
    const Case cases[] = {{1000, 15, 7, 130}, {650, 17, 7, 130}, {649, 15, 6, 130}, {600, 17, 6, 130},
                          {556, 15, 6, 130},  {555, 15, 5, 130}, {415, 15, 4, 176}, {415, 17, 4, 222},
                          {180, 15, 2, 360},  {90, 15, 1, 682},  {40, 15, 1, 682}};
    for (const Case& c : cases) {
        const int columns = RuntimeControlGridModel::columnCount(c.offered);
        EXPECT_EQ(columns, c.columns) << c.offered;
        EXPECT_EQ(RuntimeControlGridModel::heightFor(c.cells, c.offered), c.height) << c.offered << " " << c.cells;
        // Under 86 points the single column is wider than the room offered, so the bound cannot
        // hold there.
        if (c.offered >= 86) {
            EXPECT_LE(columns * RuntimeControlGridModel::columnWidth(c.offered) + (columns - 1) * 8, c.offered) << c.offered;
        }
    }
}

TEST(RuntimeControlGrid, NoGameGivesFifteenCellsAndTheirEnabling) {
    const std::vector<ID> fifteen = {ID::pauseResume, ID::reset, ID::slot, ID::save, ID::load, ID::pure, ID::size,
                                     ID::skin, ID::mask, ID::art, ID::buttons, ID::floating, ID::pureSize,
                                     ID::autoPure, ID::fullScreen};
    RuntimeControlGridInputs in;
    const auto idle = RuntimeControlGridModel::make(in);
    EXPECT_EQ(ids(idle), fifteen);
    EXPECT_EQ(idle.cells[0].title, "Resume");
    // The place is kept by a blank cell, so the cells after it do not move when a game without
    // button presets is chosen.
    EXPECT_EQ(idle.cell(ID::buttons)->kind, RuntimeControlCell::Kind::blank);
    for (const auto& c : idle.cells) {
        // These are the settings of the screen itself, which need no game. The others wait for
        // one.
        const bool enabled = c.id == ID::size || c.id == ID::skin || c.id == ID::mask || c.id == ID::art ||
                             c.id == ID::pureSize || c.id == ID::autoPure;
        EXPECT_EQ(c.enabled, enabled) << static_cast<int>(c.id);
    }
    in.isLoading = true;
    in.selectedROM = ROMItem::make("Racer", ConsoleKind::model2, "daytona.zip", 1);
    // While loading, all cells are off, including those that were on without a game.
    for (const auto& c : RuntimeControlGridModel::make(in).cells) EXPECT_FALSE(c.enabled) << static_cast<int>(c.id);
}

// Cell 10 is a picker or a blank depending on the platform, and for Model 3 also on the file name:
// "von2.zip" gets a blank and an unknown name a picker. Model 2 alone in this table has two more
// cells, which follow the picker and push the floating cell from index 11 to 13.
TEST(RuntimeControlGrid, CellsByPlatform) {
    struct Case {
        ConsoleKind console;
        const char* file;
        std::size_t count;
        RuntimeControlCell::Kind eleventh;
    } cases[] = {
        {ConsoleKind::model2, "daytona.zip", 17, RuntimeControlCell::Kind::picker},
        {ConsoleKind::model3, "von2.zip", 15, RuntimeControlCell::Kind::blank},
        {ConsoleKind::model3, "unknown.zip", 15, RuntimeControlCell::Kind::picker},
        {ConsoleKind::n64, "mario.z64", 15, RuntimeControlCell::Kind::blank},
        {ConsoleKind::cps, "sfa3.zip", 15, RuntimeControlCell::Kind::picker},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        RuntimeControlGridInputs in;
        in.selectedROM = ROMItem::make("Game", c.console, c.file, 1);
        in.status = EmulatorStatus::running(c.console);
        in.canControlRuntime = true;
        // Set for all cases, though it shows only where the eleventh cell is a picker.
        in.cpsButtonPreset = CPSButtonPreset::soccer3;
        const auto model = RuntimeControlGridModel::make(in);
        ASSERT_EQ(model.cells.size(), c.count);
        EXPECT_EQ(model.cells[10].kind, c.eleventh);
        EXPECT_EQ(model.cells[0].title, "Pause");
        if (c.eleventh == RuntimeControlCell::Kind::picker) {
            EXPECT_EQ(model.cells[10].title, "Buttons");
            EXPECT_EQ(model.cells[10].help, "Short:B Long:A Shoot:Y");
            // Selected is an index into options, so the title shown comes from the list.
            EXPECT_EQ(model.cells[10].options[model.cells[10].selected], "Soccer 3");
        }
        if (c.count == 17) {
            EXPECT_EQ(model.cells[11].title, "M2 Filter");
            EXPECT_EQ(model.cells[12].title, "M2 Output");
            // The escapes spell the Chinese word for "test".
            EXPECT_EQ(model.cells[12].options.back(), "4K (\u6D4B\u8BD5)");
            EXPECT_EQ(model.cells[13].title, "Float");
        }
    }
}

TEST(RuntimeControlGrid, TogglesShowTheirState) {
    RuntimeControlGridInputs in;
    EXPECT_EQ(RuntimeControlGridModel::make(in).cell(ID::autoPure)->symbol, "play.rectangle.on.rectangle");
    EXPECT_EQ(RuntimeControlGridModel::make(in).cell(ID::floating)->symbol, "pin");
    in.autoEnterPureMode = true;
    in.isScreenFloating = true;
    EXPECT_EQ(RuntimeControlGridModel::make(in).cell(ID::autoPure)->symbol, "play.rectangle.on.rectangle.fill");
    EXPECT_EQ(RuntimeControlGridModel::make(in).cell(ID::floating)->symbol, "pin.fill");
    in.saveStateSlot = 4;
    // Copied, because the model it comes from is a temporary that is gone after this statement.
    // Slots count from 0 inside and from 1 in the titles, so 4 shows as "Slot 5".
    const auto slot = *RuntimeControlGridModel::make(in).cell(ID::slot);
    EXPECT_EQ(slot.options.front(), "Slot 1");
    EXPECT_EQ(slot.options[slot.selected], "Slot 5");
}

TEST_F(PlayingSession, LoadFollowsTheSelectedSlotsFile) {
    EXPECT_FALSE(can_load_selected_save_state(*session, 2)); // no game
    ASSERT_TRUE(play()) << session->status()->displayText();
    // A single byte is no valid state, so the answer depends on the file being there and not on
    // its content.
    write_file(session->saveStates().saveURL(item, 2), Bytes{1});
    // Slot 0 has no file, so a state in another slot must not enable loading.
    EXPECT_FALSE(can_load_selected_save_state(*session, 0));
    EXPECT_TRUE(can_load_selected_save_state(*session, 2));
}

TEST_F(PlayingSession, StatusRowPillsFollowTheFilesAtEveryRebuild) {
    ASSERT_TRUE(play()) << session->status()->displayText();
    // With an empty library list the session's own record is used.
    const auto current = current_selected_rom(session->selectedROM().get(), {});
    // The model is a snapshot: it is made again after each change to the files, and an older one
    // does not follow them.
    auto bar = RuntimeControlsBarModel::make(*session, current, 0);
    EXPECT_FALSE(bar.showsPC98Row);
    // Both are optional and are dereferenced below, so the test must stop here if one is missing.
    ASSERT_TRUE(bar.saveState && bar.batterySave);
    EXPECT_EQ(bar.saveState->label, "No state slot 1");
    EXPECT_FALSE(bar.saveState->isActive);
    EXPECT_EQ(bar.batterySave->label, "No battery save");
    EXPECT_FALSE(bar.lastSaveStateFileName.has_value());

    session->saveState(0);
    bar = RuntimeControlsBarModel::make(*session, current, 0);
    EXPECT_EQ(bar.saveState->label, "State slot 1");
    EXPECT_TRUE(bar.saveState->isActive);
    // The file name carries the raw index 0 while the pill says slot 1.
    EXPECT_EQ(bar.lastSaveStateFileName, item.id.text() + "-slot-0.savestate");
    // The same session seen with slot 4 selected: the pill belongs to the chosen slot, not to the
    // last save.
    EXPECT_EQ(RuntimeControlsBarModel::make(*session, current, 4).saveState->label, "No state slot 5");

    const auto battery = session->batterySaves().batterySaveURL(item);
    // Written straight to disk without telling the session, so the pill can only come from looking
    // at the file.
    write_file(battery, Bytes{1});
    bar = RuntimeControlsBarModel::make(*session, current, 0);
    EXPECT_EQ(bar.batterySave->label, "Battery save");
    EXPECT_TRUE(bar.batterySave->isActive);
    std::filesystem::remove(battery);
    // Removing the file turns the pill back, so no earlier answer is remembered.
    EXPECT_EQ(RuntimeControlsBarModel::make(*session, current, 0).batterySave->label, "No battery save");
    // Without a game there is no file to look for, and the pill is left out instead of showing as
    // inactive.
    EXPECT_FALSE(RuntimeControlsBarModel::make(*session, std::nullopt, 0).saveState.has_value());
}

TEST(WorkspaceHeader, TitleStatusHomeAndBadge) {
    // With no game the title falls back to a fixed name and there is no platform to put in the
    // badge.
    const auto idle = WorkspaceHeaderModel::make(std::nullopt, EmulatorStatus::idle(), false);
    EXPECT_EQ(idle.title, "halcyra");
    EXPECT_EQ(idle.statusText, "No ROM loaded");
    EXPECT_TRUE(idle.homeEnabled);
    EXPECT_FALSE(idle.badge.has_value());
    const ROMItem game = ROMItem::make("Tone", ConsoleKind::nes, "tone.nes", 1);
    // The last argument says that a load is under way, and it turns the home button off even
    // though a game is set.
    const auto loading = WorkspaceHeaderModel::make(game, EmulatorStatus::loaded(ConsoleKind::nes), true);
    EXPECT_EQ(loading.title, "Tone");
    EXPECT_FALSE(loading.homeEnabled);
    EXPECT_EQ(loading.badge, ConsoleKind::nes);
}

TEST(WorkspaceHeader, CurrentSelectedROMPrefersTheLibrarysRecord) {
    ROMItem session = ROMItem::make("Old title", ConsoleKind::nes, "tone.nes", 1);
    // A copy keeps the id of the original, so the two count as the same game with different
    // titles.
    ROMItem renamed = session;
    renamed.title = "New title";
    const ROMItem other = ROMItem::make("Other", ConsoleKind::nes, "other.nes", 1);
    // The match stands second in the list, so taking the first record would fail.
    EXPECT_EQ(current_selected_rom(session, {other, renamed})->title, "New title");
    EXPECT_EQ(current_selected_rom(session, {other})->title, "Old title"); // deleted from the library
    EXPECT_FALSE(current_selected_rom(std::nullopt, {other}).has_value());
}

TEST(PC98DiskControlsModel, MenuLabel) {
    std::vector<ROMMediaItem> files = {{"a/first.fdi", "disk", "  ", 1, std::nullopt},
                                       {"second.fdi", "disk", "System", 2, std::nullopt}};
    EXPECT_EQ(pc98_disk_menu_label(files, -1), "Disk");
    // With two files the last index is 1; 2 is out of range and must give the general label
    // without reading past the end.
    EXPECT_EQ(pc98_disk_menu_label(files, 2), "Disk");
    EXPECT_EQ(pc98_disk_menu_label(files, 0), "first.fdi"); // a blank label shows the path's last component
    EXPECT_EQ(pc98_disk_menu_label(files, 1), "System");
}
