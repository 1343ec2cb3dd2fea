#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/model/ControllerState.h"
#include "library/model/DisplayPreferences.h"
#include "library/model/EmulatorStatus.h"
#include "library/model/ROMItem.h"
#include "platform/FileOperations.h"
#include "session/RemovableMediaDrive.h"
#include "views/game-screen/GameScreenPreferences.h"

namespace vestari {

class EmulationSession;

// The cells of the runtime control grid, in grid order.
enum class RuntimeControlID {
    pauseResume, reset, slot, save, load, pure, size, skin, mask, art, buttons, model2Filter, model2Output,
    floating, pureSize, autoPure, fullScreen
};

// One cell as the grid shows it. Pickers list their rows in the option type's order; `selected` is the row shown.
struct RuntimeControlCell {
    enum class Kind { button, toggle, picker, blank };
    RuntimeControlID id = RuntimeControlID::pauseResume;
    Kind kind = Kind::button;
    std::string title;
    std::string symbol; // buttons and toggles
    std::string help;
    bool enabled = false;
    std::vector<std::string> options;
    std::size_t selected = 0;
};

// Everything the grid reads, owned by the session, the window's settings and its state.
struct RuntimeControlGridInputs {
    std::optional<ROMItem> selectedROM;
    EmulatorStatus status;
    bool isLoading = false;
    bool canControlRuntime = false;
    bool canLoadSelectedSaveState = false;
    CPSButtonPreset cpsButtonPreset = CPSButtonPreset::beatEmUp2;
    std::int64_t saveStateSlot = 0;
    GameScreenSize screenSize = GameScreenSize::standard;
    GameScreenSkin screenSkin = GameScreenSkin::clean;
    GameScreenMaskMode screenMaskMode = GameScreenMaskMode::soft;
    BackgroundArtMode backgroundArtMode = BackgroundArtMode::light;
    bool isScreenFloating = false;
    bool autoEnterPureMode = false;
    PureCabinetSize pureCabinetSize = PureCabinetSize::medium;
    PCFXDisplayStyle model2DisplayStyle = PCFXDisplayStyle::smoothHD;
    Model2OutputResolution model2OutputResolution = Model2OutputResolution::fullHD;
};

struct RuntimeControlGridModel {
    static constexpr int columns = 7;
    static constexpr double spacing = 8;
    static constexpr double cellHeight = 38;
    static constexpr double minimumColumnWidth = 86;
    // The least width that holds seven columns: below it the cells wrap.
    static constexpr double fullRowWidth = columns * minimumColumnWidth + (columns - 1) * spacing;
    static constexpr double height = 130;
    static constexpr int slotCount = 5;

    std::vector<RuntimeControlCell> cells;

    // w = max(floor((W − 48) / 7), 86).
    static double columnWidth(double offeredWidth);
    // Seven columns where they fit; fewer, of the least width, where they do not, so that no cell runs past the
    // width offered (at least one column).
    static int columnCount(double offeredWidth);
    // The grid's height for its cells in the width offered: 130 (three rows) wherever seven columns fit.
    static double heightFor(std::size_t cellCount, double offeredWidth);
    static RuntimeControlGridModel make(const RuntimeControlGridInputs& in);
    // The "Buttons" picker's help: the buttons of the preset.
    static std::string presetHelp(CPSButtonPreset preset);
    const RuntimeControlCell* cell(RuntimeControlID id) const;
};

// Whether the slot's save-state file exists for a game that can be controlled now.
bool can_load_selected_save_state(const EmulationSession& session, std::int64_t slot);

// The status row and PC-98 row of the runtime controls bar.
struct RuntimeControlsBarModel {
    struct Pill {
        std::string label;
        std::string symbol;
        bool isActive = false;
    };
    bool showsPC98Row = false;
    bool showsPC98DiskControls = false;
    // Present while the window's current game is.
    std::optional<ROMCompatibilityStatus> compatibility;
    bool compatibilityDisabled = false;
    std::optional<Pill> batterySave;
    std::optional<Pill> saveState;
    std::optional<std::string> lastSaveStateFileName;

    // `currentSelectedROM` is the library's record of the session's game (the status row's game).
    static RuntimeControlsBarModel make(const EmulationSession& session, const std::optional<ROMItem>& currentSelectedROM,
                                        std::int64_t saveStateSlot);
};

// The workspace header.
struct WorkspaceHeaderModel {
    static constexpr const char* homeTitle = "Home";
    static constexpr const char* homeSymbol = "house.fill";
    static constexpr const char* homeHelp = "Stop the current game and return to the game library";
    std::string title; // the game's, else "halcyra"
    std::string statusText;
    bool homeEnabled = true;
    std::optional<ConsoleKind> badge;

    // A battery save that fails shows in the status line in place of the status (a failed run's error stays).
    static WorkspaceHeaderModel make(const std::optional<ROMItem>& selectedROM, const EmulatorStatus& status,
                                     bool isLoading, const std::optional<std::string>& runNotice = std::nullopt);
};

// The library's record of the selected game, else the session's own copy; none without a game.
std::optional<ROMItem> current_selected_rom(const std::optional<ROMItem>& selected, const std::vector<ROMItem>& items);

// The PC-98 disk menu's label: the selected disk's display name, else "Disk".
std::string pc98_disk_menu_label(const std::vector<ROMMediaItem>& files, std::int64_t selectedIndex);

} // namespace vestari
