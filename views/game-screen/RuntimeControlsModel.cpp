/*
 * Turns the state of the session, the settings and the library into plain values that the game
 * screen can show: the cells of the control grid, the status and PC-98 rows, and the header. The
 * grid is built from its inputs alone, while the bar model and the Load check also ask the
 * session's file layer whether saves exist. Each result is a snapshot, so a later change shows
 * only once the model is made again.
 */
#include "views/game-screen/RuntimeControlsModel.h"

#include <algorithm>
#include <cmath>

#include "input/OnScreenPad.h"
#include "session/EmulationSession.h"
#include "views/game-screen/GameScreenSkinProfile.h"

namespace vestari {

namespace {

using ID = RuntimeControlID;
using Kind = RuntimeControlCell::Kind;

// Builds a picker whose rows follow allCases<E>(), so a row number can be turned back into its
// option by position. A value missing from that list leaves row 0 selected.
template <class E, class Labels> RuntimeControlCell picker(ID id, std::string title, E value, bool enabled, Labels labels) {
    RuntimeControlCell cell{id, Kind::picker, std::move(title), {}, {}, enabled, {}, 0};
    std::size_t i = 0;
    for (E option : allCases<E>()) {
        if (option == value) cell.selected = i;
        cell.options.emplace_back(labels(option));
        ++i;
    }
    return cell;
}

// For pickers with help text or ready-made labels; the caller works out the selected row, which
// has to index into `options`.
RuntimeControlCell styledPicker(ID id, std::string title, std::string help, std::vector<std::string> options,
                                std::size_t selected, bool enabled) {
    return {id, Kind::picker, std::move(title), {}, std::move(help), enabled, std::move(options), selected};
}

// The position of the value in the list. An absent value gives N, one past the last row, so the
// value has to be one the list holds.
template <class E, std::size_t N> std::size_t indexIn(const std::array<E, N>& cases, E value) {
    return static_cast<std::size_t>(std::find(cases.begin(), cases.end(), value) - cases.begin());
}

} // namespace

// The 48 is the six gaps of 8 between seven columns. A width of 790 gives floor(742 / 7) = 106; a
// width of 400 gives 50, which the minimum lifts to 86.
double RuntimeControlGridModel::columnWidth(double offeredWidth) {
    return std::max(std::floor((offeredWidth - 48) / 7), minimumColumnWidth);
}

int RuntimeControlGridModel::columnCount(double offeredWidth) {
    // The added spacing makes up for the last column, which has no gap after it. At 650 this is
    // 658 / 94 = 7 columns, at 649 it drops to 6, and at 400 it is 4.
    const double fitting = std::floor((offeredWidth + spacing) / (minimumColumnWidth + spacing));
    return static_cast<int>(std::clamp(fitting, 1.0, double(columns)));
}

double RuntimeControlGridModel::heightFor(std::size_t cellCount, double offeredWidth) {
    const auto perRow = static_cast<std::size_t>(columnCount(offeredWidth));
    // Rounds up to whole rows and counts one row even for no cells. With 15 cells, seven columns
    // need 3 rows, 3 * 38 + 2 * 8 = 130, and four columns need 4 rows, 176.
    const auto rows = static_cast<double>(std::max<std::size_t>(1, (cellCount + perRow - 1) / perRow));
    return rows * cellHeight + (rows - 1) * spacing;
}

std::string RuntimeControlGridModel::presetHelp(CPSButtonPreset preset) {
    switch (preset) {
    case CPSButtonPreset::beatEmUp2: return "A/B";
    case CPSButtonPreset::arcade3: return "A/B/X";
    case CPSButtonPreset::soccer3: return "Short:B Long:A Shoot:Y";
    case CPSButtonPreset::arcade4: return "A/B/X/Y";
    case CPSButtonPreset::guiltyGear5: return "K:B S:X HS:R P:Y D:ZR";
    case CPSButtonPreset::fighter6: return "Y/X/L + B/A/R";
    }
    return {};
}

// The order of the pushes is the grid order. Settings stay usable without a game but lock while
// one is loading; Pure, Float and Full Screen need a game as well.
RuntimeControlGridModel RuntimeControlGridModel::make(const RuntimeControlGridInputs& in) {
    RuntimeControlGridModel model;
    auto& cells = model.cells;
    const bool idle = !in.isLoading;
    const bool hasGame = in.selectedROM.has_value();
    const bool control = in.canControlRuntime;
    const bool running = in.status.isRunning();

    // Title and symbol tell what a press would do, not the present state: any status other than
    // running shows Resume.
    cells.push_back({ID::pauseResume, Kind::button, running ? "Pause" : "Resume", running ? "pause.fill" : "play.fill",
                     {}, control, {}, 0});
    cells.push_back({ID::reset, Kind::button, "Reset", "arrow.counterclockwise", {}, control, {}, 0});
    RuntimeControlCell slot{ID::slot, Kind::picker, "Slot", {}, {}, control, {}, 0};
    for (int i = 0; i < slotCount; ++i) slot.options.push_back("Slot " + std::to_string(i + 1));
    // The slot number can lie outside the list, so the row is held to 0 to 4: a slot of 9 shows as
    // "Slot 5".
    slot.selected = static_cast<std::size_t>(std::clamp<std::int64_t>(in.saveStateSlot, 0, slotCount - 1));
    cells.push_back(slot);
    cells.push_back({ID::save, Kind::button, "Save", "square.and.arrow.down", {}, control, {}, 0});
    cells.push_back({ID::load, Kind::button, "Load", "square.and.arrow.up", {}, in.canLoadSelectedSaveState, {}, 0});
    cells.push_back({ID::pure, Kind::button, "Pure", "rectangle.inset.filled", {}, idle && hasGame, {}, 0});
    // The generic lambda lets the `label` that fits the option type be chosen inside picker().
    cells.push_back(picker(ID::size, "Size", in.screenSize, idle, [](auto v) { return label(v); }));
    cells.push_back(picker(ID::skin, "Skin", in.screenSkin, idle, [](auto v) { return label(v); }));
    cells.push_back(picker(ID::mask, "Mask", in.screenMaskMode, idle, [](auto v) { return label(v); }));
    cells.push_back(picker(ID::art, "Art", in.backgroundArtMode, idle, [](auto v) { return label(v); }));

    // The preset picker, or a blank cell that keeps its place.
    const bool presets = hasGame && uses_arcade_buttons(in.selectedROM->console) && !uses_virtual_on_controls(*in.selectedROM);
    if (presets) {
        std::vector<std::string> labels;
        for (auto preset : cps_button_preset::allCases()) labels.emplace_back(preset_label(preset));
        cells.push_back(styledPicker(ID::buttons, "Buttons", presetHelp(in.cpsButtonPreset), std::move(labels),
                                     indexIn(cps_button_preset::allCases(), in.cpsButtonPreset), idle));
    } else {
        cells.push_back({ID::buttons, Kind::blank, {}, {}, {}, false, {}, 0});
    }
    // These two cells exist only for Model 2 games and move every later cell two places along, so
    // find cells by id and not by position. Their labels are written by hand and have to keep the
    // order of the matching allCases() list.
    if (hasGame && in.selectedROM->console == ConsoleKind::model2) {
        cells.push_back(styledPicker(ID::model2Filter, "M2 Filter", "Model 2 display filter", {"Sharp", "Smooth HD", "CRT"},
                                     indexIn(pcfx_display_style::allCases(), in.model2DisplayStyle), idle));
        cells.push_back(styledPicker(ID::model2Output, "M2 Output", "Model 2 full-screen output resolution",
                                     {"1080p", "1440p", "4K (\u6D4B\u8BD5)"},
                                     indexIn(model2_output_resolution::allCases(), in.model2OutputResolution), idle));
    }
    cells.push_back({ID::floating, Kind::toggle, "Float", in.isScreenFloating ? "pin.fill" : "pin", {}, idle && hasGame, {}, 0});
    cells.push_back(picker(ID::pureSize, "Pure Size", in.pureCabinetSize, idle, [](auto v) { return label(v); }));
    cells.push_back({ID::autoPure, Kind::toggle, "Auto Pure",
                     in.autoEnterPureMode ? "play.rectangle.on.rectangle.fill" : "play.rectangle.on.rectangle", {}, idle,
                     {}, 0});
    cells.push_back({ID::fullScreen, Kind::button, "Full Screen", "arrow.up.left.and.arrow.down.right", {},
                     idle && hasGame, {}, 0});
    return model;
}

// The pointer refers into `cells`, so it holds only while the model lives and the list is
// unchanged. It is null for an id not in the grid, such as model2Filter on other consoles; a blank
// Buttons cell is still found.
const RuntimeControlCell* RuntimeControlGridModel::cell(RuntimeControlID id) const {
    for (const auto& c : cells)
        if (c.id == id) return &c;
    return nullptr;
}

bool can_load_selected_save_state(const EmulationSession& session, std::int64_t slot) {
    const auto& selected = session.selectedROM().get();
    // Tested before the path is made, because saveURL needs a selected game to dereference.
    if (!selected || !session.canControlRuntime()) return false;
    return session.files().fileExists(session.saveStates().saveURL(*selected, slot));
}

RuntimeControlsBarModel RuntimeControlsBarModel::make(const EmulationSession& session,
                                                      const std::optional<ROMItem>& currentSelectedROM,
                                                      std::int64_t saveStateSlot) {
    RuntimeControlsBarModel model;
    const auto& selected = session.selectedROM().get();
    // The PC-98 flags follow the session's own game, while the status fields below follow the
    // record passed in. Disk controls need at least two media files.
    model.showsPC98Row = selected && selected->console == ConsoleKind::pc98;
    model.showsPC98DiskControls = model.showsPC98Row && session.pc98MediaFiles()->size() >= 2;
    if (currentSelectedROM) {
        model.compatibility = currentSelectedROM->compatibilityStatus;
        model.compatibilityDisabled = session.isLoading();
        // Checked at every rebuild: a save written since shows now.
        const bool battery = session.files().fileExists(session.batterySaves().batterySaveURL(*currentSelectedROM));
        model.batterySave = Pill{battery ? "Battery save" : "No battery save", "battery.100", battery};
        const bool state = session.files().fileExists(session.saveStates().saveURL(*currentSelectedROM, saveStateSlot));
        // Slots count from 0 in the code and from 1 on the screen, so slot 2 reads "State slot 3".
        model.saveState = Pill{std::string(state ? "State slot " : "No state slot ") + std::to_string(saveStateSlot + 1),
                               "tray.full", state};
    }
    if (const auto& last = session.lastSaveStateURL().get()) model.lastSaveStateFileName = last->filename().string();
    return model;
}

WorkspaceHeaderModel WorkspaceHeaderModel::make(const std::optional<ROMItem>& selectedROM, const EmulatorStatus& status,
                                                bool isLoading, const std::optional<std::string>& runNotice) {
    WorkspaceHeaderModel model;
    model.title = selectedROM ? selectedROM->title : "halcyra";
    model.statusText = status.displayText();
    if (runNotice && selectedROM && status.kind() != EmulatorStatus::Kind::failed)
        model.statusText = *runNotice;
    model.homeEnabled = !isLoading;
    if (selectedROM) model.badge = selectedROM->console;
    return model;
}

std::optional<ROMItem> current_selected_rom(const std::optional<ROMItem>& selected, const std::vector<ROMItem>& items) {
    if (!selected) return std::nullopt;
    // The match is by id alone, so the library's fields win where they differ from the session's
    // copy.
    for (const auto& item : items)
        if (item.id == selected->id) return item;
    return selected;
}

std::string pc98_disk_menu_label(const std::vector<ROMMediaItem>& files, std::int64_t selectedIndex) {
    // The range is checked while the index is still signed; cast first, -1 would become a huge
    // position. An empty list gives "Disk" for every index.
    if (selectedIndex < 0 || selectedIndex >= static_cast<std::int64_t>(files.size())) return "Disk";
    return files[static_cast<std::size_t>(selectedIndex)].displayName();
}

} // namespace vestari
