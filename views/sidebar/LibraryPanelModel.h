#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/model/CabinetNetworkSupport.h"
#include "library/model/ROMItem.h"
#include "views/sidebar/LibraryViewState.h"
#include "views/sidebar/SessionControls.h"

namespace vestari {

class ROMLibraryStore;
class UserDefaults;

// The blocks of the panel's controls block below its three buttons, in the order they are shown.
enum class LibraryPanelBlock {
    model3Resolution,
    model3CabinetLink,
    naomiCabinetNetwork,
    naomi2Renderer,
    flycastQuality,
    pspQuality,
    gameCubeQuality,
    pcfxDisplay,
    n64Display,
    model2Display,
    model2Output,
};

// One display-setting picker row: an application-wide setting stored under its key as the raw value.
struct LibraryDisplaySettingRow {
    LibraryPanelBlock block;
    const char* title;
    const char* symbol;
    const char* key;
    std::vector<std::string> choices; // raw values = labels, in declaration order
    std::size_t defaultIndex;
    bool isMenu;             // a pop-up menu instead of segments
    bool tagsUltraHD;        // "测试" beside the picker while "4K" is chosen
    const char* help;
};

namespace library_display_settings {
constexpr const char* testTag = "测试";
// The nine rows, in panel order.
const std::vector<LibraryDisplaySettingRow>& rows();
const LibraryDisplaySettingRow* row(LibraryPanelBlock block); // none for the two cabinet sections
// The stored raw value's index; an absent key, a non-text value or a text that is no raw value reads as the default.
std::size_t storedIndex(const LibraryDisplaySettingRow& row, const UserDefaults& defaults);
} // namespace library_display_settings

// The library panel without its widgets: which blocks show for the session's game and what they enable, the
// button faces, the pickers, the two cabinet-link sections' contents and the management toolbar. Reads the
// window's state, the store and the session on every call; main thread only.
class LibraryPanelModel {
public:
    // What the panel asks of the window. The pickers only write: resetting a game that reads a setting is the
    // window's reaction to the write.
    struct Hooks {
        std::function<void(const std::string& key, const std::string& rawValue)> writeSetting;
        std::function<void()> applyModel3;
        std::function<void()> applyNaomi;
        // The NAOMI mode binding's setter: stores at once, "Off" resets.
        std::function<void(NaomiCabinetNetworkMode)> setNaomiMode;
        std::function<bool()> canRedownloadSelectedBramblecastROMs;
        std::function<void()> redownloadSelectedBramblecastROMs;
        // This machine's IPv4 addresses; the system's when absent.
        std::function<std::vector<std::string>()> localAddresses;
    };

    struct ButtonFace {
        std::string label;
        std::string symbol;
        std::string help;
    };

    struct Model3Section {
        std::string controlsText;
        Model3CabinetNetworkMode mode = Model3CabinetNetworkMode::solo;
        bool showsAddressField = false;
        std::string address;
        std::string modeHint;       // the line under the field, or the solo line
        std::string modeHintSymbol;
        std::string localAddressDescription; // empty in solo
        std::string applyTitle;
    };

    struct NaomiSection {
        NaomiCabinetNetworkMode mode = NaomiCabinetNetworkMode::off;
        bool showsLocalPort = false;
        bool showsJoinFields = false;
        std::int64_t localPort = 0;
        std::string serverAddress;
        std::int64_t serverPort = 0;
        std::string statusText;
        std::string statusSymbol;
    };

    // The management toolbar's enabling, computed when it is built.
    struct Toolbar {
        std::string countText;
        bool all = false;
        bool clear = false;
        bool star = false;
        bool unstar = false;
        bool redownload = false;
        bool deleteLocal = false;
    };

    LibraryPanelModel(LibraryViewState& state, CabinetLinkState& cabinet, ROMLibraryStore& library,
                      const SessionControls& session, const UserDefaults& defaults, Hooks hooks);

    // ---- Pure rules ----
    // fileName without its last extension, trimmed, lower-cased.
    static std::string shortName(const ROMItem& item);
    static std::vector<LibraryPanelBlock> controlBlocks(const std::optional<ROMItem>& selected);
    static std::string model3LocalAddressDescription(const std::vector<std::string>& addresses);
    static std::string naomiCabinetStatusText(NaomiCabinetNetworkMode mode, std::int64_t localPort,
                                              const std::string& serverAddress, std::int64_t serverPort);
    static std::string_view model3ModeLabel(Model3CabinetNetworkMode mode);
    static std::string_view naomiModeLabel(NaomiCabinetNetworkMode mode);
    static ButtonFace manageFace(bool isManaging);

    // ---- Column ----
    std::vector<LibraryPanelBlock> controlBlocks() const { return controlBlocks(session_.selectedROM()); }
    // Every row and both sections, while no game is loading.
    bool areSettingsEnabled() const { return !session_.isLoading(); }
    bool isImportEnabled() const { return !session_.isLoading() && !state_.isManagingLibrary; }
    bool isManageEnabled() const;
    ButtonFace manageFace() const { return manageFace(state_.isManagingLibrary); }
    bool showsSearchField() const;
    bool showsManagementToolbar() const { return state_.isManagingLibrary; }
    void toggleLibraryManagement();

    // ---- Pickers ----
    std::size_t settingIndex(LibraryPanelBlock block) const;
    bool showsTestTag(LibraryPanelBlock block) const;
    void chooseSetting(LibraryPanelBlock block, std::size_t index);

    // ---- Cabinet-link sections ----
    Model3Section model3Section() const;
    void setModel3Mode(Model3CabinetNetworkMode mode) { cabinet_.model3CabinetNetworkMode = mode; }
    void setModel3Address(std::string address) { cabinet_.model3CabinetDestinationAddress = std::move(address); }
    void applyModel3() const;
    NaomiSection naomiSection() const;
    void setNaomiMode(NaomiCabinetNetworkMode mode) const;
    // Unparsable text (none) leaves the value as it was.
    void setNaomiLocalPort(std::optional<std::int64_t> port);
    void setNaomiServerAddress(std::string address) { cabinet_.naomiCabinetServerAddress = std::move(address); }
    void setNaomiServerPort(std::optional<std::int64_t> port);
    void applyNaomi() const;

    // ---- Management ----
    Toolbar toolbar() const;
    void selectAllVisibleLibraryItems();
    void clearSelection() { state_.selectedLibraryItemIDs.clear(); }
    // The batch actions act only when the enabling they were built with held.
    void star(bool wasEnabled);
    void unstar(bool wasEnabled);
    void redownload(bool wasEnabled) const;
    void deleteLocal(bool wasEnabled);

    static constexpr const char* libraryTitle = "Library";
    static constexpr const char* importTitle = "Import";
    static constexpr const char* importSymbol = "plus";

private:
    LibraryViewState& state_;
    CabinetLinkState& cabinet_;
    ROMLibraryStore& library_;
    const SessionControls& session_;
    const UserDefaults& defaults_;
    Hooks hooks_;
};

} // namespace vestari
