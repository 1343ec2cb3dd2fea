/*
 * Turns the window's state, the cabinet-link settings, the library store and the session into
 * plain values for a panel to draw, and takes the user's edits back. A fixed table of picker rows
 * ties each display setting to its key, choices and default; the pickers find their row there by
 * block and compare it with the stored text. Setting writes, apply actions and re-downloads leave
 * through hooks, while marks, mode switches and cabinet fields change the shared state directly.
 * Each hook is tested before it is called, so an unset one makes its action do nothing, or falls
 * back to a default answer.
 */
#include "views/sidebar/LibraryPanelModel.h"

#include <algorithm>

#include "input/OnScreenPad.h"
#include "library/model/DisplayPreferences.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/UserDefaults.h"
#include "views/launch-sheets/Model3LinkSetupModel.h"

namespace vestari {

namespace library_display_settings {

namespace {
// The text is copied into owned strings, so a row's choices do not depend on what the raw function
// returns staying alive.
template <class Cases, class Raw> std::vector<std::string> rawValues(const Cases& cases, Raw raw) {
    std::vector<std::string> values;
    for (auto value : cases) values.emplace_back(raw(value));
    return values;
}

// A value missing from the cases gives their count, one past the last valid index. The defaults
// passed in must therefore be among the cases, as the result is later used to index a row's
// choices.
template <class Cases, class E> std::size_t indexOf(const Cases& cases, E value) {
    return static_cast<std::size_t>(std::find(cases.begin(), cases.end(), value) - cases.begin());
}
} // namespace

// The table is built on the first call and never changed afterwards, which is why row() can hand
// out pointers into it that stay valid.
const std::vector<LibraryDisplaySettingRow>& rows() {
    using B = LibraryPanelBlock;
    static const std::vector<LibraryDisplaySettingRow> table = [] {
        const auto model3 = rawValues(model3_display_resolution::allCases(), model3_display_resolution::rawValue);
        const auto renderer = rawValues(flycast_renderer_preference::allCases(), flycast_renderer_preference::rawValue);
        const auto flycast = rawValues(flycast_render_scale::allCases(), flycast_render_scale::rawValue);
        const auto ppsspp = rawValues(ppsspp_display_scale::allCases(), ppsspp_display_scale::rawValue);
        const auto dolphin = rawValues(dolphin_display_scale::allCases(), dolphin_display_scale::rawValue);
        const auto styles = rawValues(pcfx_display_style::allCases(), pcfx_display_style::rawValue);
        const auto model2 = rawValues(model2_output_resolution::allCases(), model2_output_resolution::rawValue);
        // The three display-filter rows share one list of choices but have a key and a default of
        // their own, so the default is looked up per setting.
        const auto style = [](const pcfx_display_style::Setting& s) {
            return indexOf(pcfx_display_style::allCases(), s.defaultValue);
        };
        // The two flags in each entry are isMenu, then tagsUltraHD: only the NAOMI 2 renderer uses
        // a menu, and only the Model 3, Flycast and Model 2 output rows can carry the tag.
        return std::vector<LibraryDisplaySettingRow>{
            {B::model3Resolution, "Model 3 resolution", "display", model3_display_resolution::userDefaultKey, model3,
             indexOf(model3_display_resolution::allCases(), model3_display_resolution::defaultValue), false, true,
             "Model 3 native full-screen resolution"},
            {B::naomi2Renderer, "NAOMI 2 renderer", "cpu", flycast_renderer_preference::userDefaultKey, renderer,
             indexOf(flycast_renderer_preference::allCases(), flycast_renderer_preference::defaultValue), true, false,
             "OpenGL remains the default. Vulkan is experimental and automatically falls back to OpenGL if startup "
             "or frame export fails."},
            {B::flycastQuality, "Flycast quality", "sparkles.rectangle.stack", flycast_render_scale::userDefaultKey,
             flycast, indexOf(flycast_render_scale::allCases(), flycast_render_scale::defaultValue), false, true,
             "Flycast internal rendering resolution"},
            {B::pspQuality, "PSP quality", "display", ppsspp_display_scale::userDefaultKey, ppsspp,
             indexOf(ppsspp_display_scale::allCases(), ppsspp_display_scale::defaultValue), false, false,
             "PPSSPP internal rendering resolution"},
            {B::gameCubeQuality, "GameCube quality", "display", dolphin_display_scale::userDefaultKey, dolphin,
             indexOf(dolphin_display_scale::allCases(), dolphin_display_scale::defaultValue), false, false,
             "Dolphin internal rendering resolution"},
            {B::pcfxDisplay, "PC-FX display", "circle.lefthalf.filled", pcfx_display_style::pcfxSetting.key, styles,
             style(pcfx_display_style::pcfxSetting), false, false, "PC-FX display filter"},
            {B::n64Display, "N64 display", "circle.lefthalf.filled", pcfx_display_style::n64Setting.key, styles,
             style(pcfx_display_style::n64Setting), false, false, "Nintendo 64 display filter"},
            {B::model2Display, "Model 2 display", "circle.lefthalf.filled", pcfx_display_style::model2Setting.key,
             styles, style(pcfx_display_style::model2Setting), false, false, "Model 2 display filter"},
            {B::model2Output, "Model 2 output", "display", model2_output_resolution::userDefaultKey, model2,
             indexOf(model2_output_resolution::allCases(), model2_output_resolution::defaultValue), false, true,
             "Model 2 full-screen output resolution"},
        };
    }();
    return table;
}

// The pointer refers to the shared table and must not be freed. Callers have to handle null, which
// they get for a block without a picker.
const LibraryDisplaySettingRow* row(LibraryPanelBlock block) {
    for (const auto& r : rows())
        if (r.block == block) return &r;
    return nullptr;
}

// Settings are matched by text rather than by position, so reordering the choices does not change
// what a saved value means. The result is a valid index into the choices as long as the row's
// default is one.
std::size_t storedIndex(const LibraryDisplaySettingRow& row, const UserDefaults& defaults) {
    const auto text = defaults.string(row.key);
    if (!text) return row.defaultIndex;
    const auto found = std::find(row.choices.begin(), row.choices.end(), *text);
    return found == row.choices.end() ? row.defaultIndex : static_cast<std::size_t>(found - row.choices.begin());
}

} // namespace library_display_settings

// The five references are kept, not copied, so the objects behind them must outlive this model.
// The defaults are read-only here; changes to them go out through the writeSetting hook.
LibraryPanelModel::LibraryPanelModel(LibraryViewState& state, CabinetLinkState& cabinet, ROMLibraryStore& library,
                                     const SessionControls& session, const UserDefaults& defaults, Hooks hooks)
    : state_(state), cabinet_(cabinet), library_(library), session_(session), defaults_(defaults),
      hooks_(std::move(hooks)) {}

std::string LibraryPanelModel::shortName(const ROMItem& item) { return Model3CabinetNetworkSupport::linkKey(item.fileName); }

// Blocks are pushed in the order they are shown, so a new one must be inserted at its display
// position. The Model 3 resolution and Flycast quality appear even with no game selected. A NAOMI
// 2 game whose short name begins with "initd" gives model3Resolution, naomiCabinetNetwork,
// naomi2Renderer, flycastQuality.
std::vector<LibraryPanelBlock> LibraryPanelModel::controlBlocks(const std::optional<ROMItem>& selected) {
    using B = LibraryPanelBlock;
    const auto is = [&](ConsoleKind console) { return selected && selected->console == console; };
    const std::string name = selected ? shortName(*selected) : std::string();
    std::vector<B> blocks{B::model3Resolution};
    // The console test must come first: it is false without a selection, which keeps the file name
    // from being read through an empty optional.
    if (is(ConsoleKind::model3) && Model3CabinetNetworkSupport::isSupported(selected->fileName))
        blocks.push_back(B::model3CabinetLink);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test: "initdx" passes, "xinitd" does not.
    if (is(ConsoleKind::naomi2) && name.rfind("initd", 0) == 0) blocks.push_back(B::naomiCabinetNetwork);
    if (is(ConsoleKind::naomi2)) blocks.push_back(B::naomi2Renderer);
    blocks.push_back(B::flycastQuality);
    if (is(ConsoleKind::psp)) blocks.push_back(B::pspQuality);
    if (is(ConsoleKind::gameCube)) blocks.push_back(B::gameCubeQuality);
    if (is(ConsoleKind::pcfx)) blocks.push_back(B::pcfxDisplay);
    if (is(ConsoleKind::n64)) blocks.push_back(B::n64Display);
    if (is(ConsoleKind::model2)) {
        blocks.push_back(B::model2Display);
        blocks.push_back(B::model2Output);
    }
    return blocks;
}

LibraryPanelModel::ButtonFace LibraryPanelModel::manageFace(bool isManaging) {
    if (isManaging) return {"Done", "checkmark", "Done managing library"};
    return {"Manage", "checklist", "Select multiple ROMs"};
}

bool LibraryPanelModel::isManageEnabled() const { return !library_.items().empty(); }

bool LibraryPanelModel::showsSearchField() const { return !library_.items().empty(); }

// Marks are dropped on leaving management mode, so they do not linger unseen and turn up in the
// next batch action.
void LibraryPanelModel::toggleLibraryManagement() {
    state_.isManagingLibrary = !state_.isManagingLibrary;
    if (!state_.isManagingLibrary) state_.selectedLibraryItemIDs.clear();
}

// Pickers

std::size_t LibraryPanelModel::settingIndex(LibraryPanelBlock block) const {
    const auto* row = library_display_settings::row(block);
    return row ? library_display_settings::storedIndex(*row, defaults_) : 0;
}

// The row test guards the indexing after it. The tag follows the stored choice, or the default
// when nothing usable is stored.
bool LibraryPanelModel::showsTestTag(LibraryPanelBlock block) const {
    const auto* row = library_display_settings::row(block);
    return row && row->tagsUltraHD && row->choices[settingIndex(block)] == "4K";
}

// An index past the choices is ignored instead of being written. Nothing is remembered here: the
// picker shows the new choice once settingIndex reads it back from the defaults.
void LibraryPanelModel::chooseSetting(LibraryPanelBlock block, std::size_t index) {
    const auto* row = library_display_settings::row(block);
    if (!row || index >= row->choices.size() || !hooks_.writeSetting) return;
    hooks_.writeSetting(row->key, row->choices[index]);
}

// Cabinet-link sections

std::string_view LibraryPanelModel::model3ModeLabel(Model3CabinetNetworkMode mode) {
    return Model3LinkSetupModel::modeLabel(mode);
}

std::string_view LibraryPanelModel::naomiModeLabel(NaomiCabinetNetworkMode mode) {
    switch (mode) {
    case NaomiCabinetNetworkMode::off: return "Off";
    case NaomiCabinetNetworkMode::host: return "Host";
    case NaomiCabinetNetworkMode::join: return "Join";
    }
    // Reached only by a value that matches no case above.
    return {};
}

std::string LibraryPanelModel::model3LocalAddressDescription(const std::vector<std::string>& addresses) {
    return Model3LinkSetupModel::localAddressDescription(addresses);
}

LibraryPanelModel::Model3Section LibraryPanelModel::model3Section() const {
    Model3Section section;
    const auto selected = session_.selectedROM();
    if (selected)
        section.controlsText = std::string(
            model3_cabinet_control_hint(Model3CabinetNetworkSupport::controlProfile(selected->fileName)));
    section.mode = cabinet_.model3CabinetNetworkMode;
    section.address = cabinet_.model3CabinetDestinationAddress;
    section.applyTitle = std::string(Model3LinkSetupModel::startTitle(section.mode));
    // Solo returns early, so the address field stays hidden and the machine's addresses are not
    // queried. The stored address has already been copied and survives a switch to solo and back.
    if (section.mode == Model3CabinetNetworkMode::solo) {
        section.modeHint = Model3LinkSetupModel::soloHint;
        section.modeHintSymbol = "person.fill";
        return section;
    }
    section.modeHint = std::string(Model3LinkSetupModel::modeDescription(section.mode));
    section.modeHintSymbol = section.mode == Model3CabinetNetworkMode::cabinetA ? "plus.circle" : "arrow.right.circle";
    section.showsAddressField = true;
    // Asked anew each time: interfaces come and go.
    section.localAddressDescription = model3LocalAddressDescription(
        hooks_.localAddresses ? hooks_.localAddresses() : Model3LANAddress::currentIPv4Addresses());
    return section;
}

// The hook receives no arguments; the edited mode and address are already in the cabinet state by
// then.
void LibraryPanelModel::applyModel3() const {
    if (hooks_.applyModel3) hooks_.applyModel3();
}

// With port 5000, host mode gives "Host UDP :5000". The server address and port matter only when
// joining, the local port only when hosting.
std::string LibraryPanelModel::naomiCabinetStatusText(NaomiCabinetNetworkMode mode, std::int64_t localPort,
                                                      const std::string& serverAddress, std::int64_t serverPort) {
    switch (mode) {
    case NaomiCabinetNetworkMode::off: return "Cabinet link off";
    case NaomiCabinetNetworkMode::host: return "Host UDP :" + std::to_string(localPort);
    case NaomiCabinetNetworkMode::join: return "Join " + serverAddress + ":" + std::to_string(serverPort);
    }
    return {};
}

LibraryPanelModel::NaomiSection LibraryPanelModel::naomiSection() const {
    NaomiSection section;
    section.mode = cabinet_.naomiCabinetNetworkMode;
    // The local port shows for both host and join, the server fields for join alone.
    section.showsLocalPort = section.mode != NaomiCabinetNetworkMode::off;
    section.showsJoinFields = section.mode == NaomiCabinetNetworkMode::join;
    section.localPort = cabinet_.naomiCabinetLocalPort;
    section.serverAddress = cabinet_.naomiCabinetServerAddress;
    section.serverPort = cabinet_.naomiCabinetServerPort;
    section.statusText = naomiCabinetStatusText(section.mode, section.localPort, section.serverAddress, section.serverPort);
    section.statusSymbol = section.mode == NaomiCabinetNetworkMode::host ? "antenna.radiowaves.left.and.right" : "arrow.right.circle";
    return section;
}

// Unlike the Model 3 mode, this one is not written to the cabinet state here, so without the hook
// the mode stays as it was.
void LibraryPanelModel::setNaomiMode(NaomiCabinetNetworkMode mode) const {
    if (hooks_.setNaomiMode) hooks_.setNaomiMode(mode);
}

// The test is for presence, not for the number, so a port of 0 is stored too.
void LibraryPanelModel::setNaomiLocalPort(std::optional<std::int64_t> port) {
    if (port) cabinet_.naomiCabinetLocalPort = *port;
}

void LibraryPanelModel::setNaomiServerPort(std::optional<std::int64_t> port) {
    if (port) cabinet_.naomiCabinetServerPort = *port;
}

void LibraryPanelModel::applyNaomi() const {
    if (hooks_.applyNaomi) hooks_.applyNaomi();
}

// Management

LibraryPanelModel::Toolbar LibraryPanelModel::toolbar() const {
    Toolbar bar;
    const bool hasSelection = !state_.selectedLibraryItemIDs.empty();
    bar.countText = std::to_string(state_.selectedLibraryItemIDs.size()) + " selected";
    bar.all = !library_.items().empty();
    bar.clear = bar.star = bar.unstar = bar.deleteLocal = hasSelection;
    // Asked of the window separately from the selection test. The first check matters because
    // calling an empty std::function throws.
    bar.redownload = hooks_.canRedownloadSelectedBramblecastROMs && hooks_.canRedownloadSelectedBramblecastROMs();
    return bar;
}

// Replaces the selection instead of adding to it, so marks for items no longer in the store drop
// out.
void LibraryPanelModel::selectAllVisibleLibraryItems() {
    // Every item of the store, whatever the search or the sections show.
    std::set<UUID> ids;
    for (const auto& item : library_.items()) ids.insert(item.id);
    state_.selectedLibraryItemIDs = std::move(ids);
}

// The flag dates from when the toolbar was built, but the marks are read now, so one changed in
// between counts. The selection is left in place.
void LibraryPanelModel::star(bool wasEnabled) {
    if (wasEnabled) library_.setFavorite(true, state_.selectedLibraryItemIDs);
}

void LibraryPanelModel::unstar(bool wasEnabled) {
    if (wasEnabled) library_.setFavorite(false, state_.selectedLibraryItemIDs);
}

void LibraryPanelModel::redownload(bool wasEnabled) const {
    if (wasEnabled && hooks_.redownloadSelectedBramblecastROMs) hooks_.redownloadSelectedBramblecastROMs();
}

// Deletes nothing itself: it only raises the confirmation flag and leaves the marks untouched for
// the step that follows.
void LibraryPanelModel::deleteLocal(bool wasEnabled) {
    if (wasEnabled) state_.isConfirmingBatchDelete = true;
}

} // namespace vestari
