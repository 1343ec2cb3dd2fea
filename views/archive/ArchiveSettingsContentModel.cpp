/*
 * Turns the browser model's state and the stored settings into the texts, buttons and picker rows
 * of the settings pane, and carries choices back. Each picker is described by a PickerSetting that
 * knows its enum, its getter and its setter; PickerRow hides the enum type so that all the rows
 * fit in one array. pickers() walks that array to read, and choose() indexes it to write, so the
 * array's order is the numbering shared with the caller. Nothing is cached here: each call reads
 * the model again.
 */
#include "views/archive/ArchiveSettingsContentModel.h"

#include "views/archive/ArchiveServerText.h"
#include "views/archive/CuratedArchiveModel.h"
#include "views/sidebar/LibraryBadgeModel.h"

namespace vestari {

namespace {

// Labels differ from the raw values only where the choice carries a warning or is the default.
std::string_view choice_label(FlycastRenderScale v) {
    return v == FlycastRenderScale::ultraHD ? "4K（测试）" : flycast_render_scale::rawValue(v);
}
// Whatever is not openGL gets the Vulkan label, so a further case in this enum would need its own
// text here.
std::string_view choice_label(FlycastRendererPreference v) {
    return v == FlycastRendererPreference::openGL ? "OpenGL（默认）" : "Vulkan（实验）";
}
// labels_of() picks among these overloads by the enum's type; an enum used in a new picker needs
// one too.
std::string_view choice_label(PCFXDisplayStyle v) { return pcfx_display_style::rawValue(v); }
std::string_view choice_label(Model2OutputResolution v) { return model2_output_resolution::rawValue(v); }
std::string_view choice_label(PPSSPPDisplayScale v) { return ppsspp_display_scale::rawValue(v); }
std::string_view choice_label(DolphinDisplayScale v) { return dolphin_display_scale::rawValue(v); }

// The labels keep the order of the cases, which is what lets a picker's index be used directly as
// a case index when a choice is stored.
template <class E, std::size_t N>
std::vector<std::string> labels_of(const std::array<E, N>& cases) {
    std::vector<std::string> labels;
    for (E value : cases) labels.emplace_back(choice_label(value));
    return labels;
}

// Finds where the stored value stands among the cases. A value that is not among them gives 0, so
// the picker then shows its first choice.
template <class E, std::size_t N>
std::size_t index_of(const std::array<E, N>& cases, E value) {
    for (std::size_t i = 0; i < N; ++i)
        if (cases[i] == value) return i;
    return 0;
}

// One stored setting behind a picker: its cases, how it reads and how it writes.
template <class E, std::size_t N>
struct PickerSetting {
    const char* title;
    // A function rather than the array itself: it is called when a picker is read or written, so
    // the constants below do not depend on the case arrays being initialized before them.
    const std::array<E, N>& (*cases)();
    E (ArchiveSettings::*get)() const;
    void (ArchiveSettings::*set)(E);
    std::optional<E> tagged = std::nullopt; // the choice that shows the "测试" tag

    ArchiveSettingsPicker picker(const ArchiveSettings& settings) const {
        const E value = (settings.*get)();
        // An empty optional equals no value, so a setting without a tagged case yields false for
        // both flags. With ultraHD tagged, the first flag is true for every value and the second
        // only while ultraHD is stored.
        return {title, labels_of(cases()), index_of(cases(), value), tagged.has_value(), tagged == value};
    }
    void choose(ArchiveSettings& settings, std::size_t choice) const {
        // An index past the last case is dropped and the setting keeps its value; with N cases the
        // last one accepted is N - 1.
        if (choice < N) (settings.*set)(cases()[choice]);
    }
};

const PickerSetting<FlycastRenderScale, flycast_render_scale::caseCount> flycastScale{
    "Flycast 画质", flycast_render_scale::allCases, &ArchiveSettings::flycastRenderScale,
    &ArchiveSettings::setFlycastRenderScale};
const PickerSetting<FlycastRendererPreference, flycast_renderer_preference::caseCount> naomi2Renderer{
    "NAOMI 2 渲染器", flycast_renderer_preference::allCases, &ArchiveSettings::flycastNaomi2Renderer,
    &ArchiveSettings::setFlycastNaomi2Renderer};
const PickerSetting<PCFXDisplayStyle, pcfx_display_style::caseCount> model2Style{
    "Model 2 滤镜", pcfx_display_style::allCases, &ArchiveSettings::model2DisplayStyle,
    &ArchiveSettings::setModel2DisplayStyle};
// The only setting here that names a tagged case, so its row alone reserves room for the tag.
const PickerSetting<Model2OutputResolution, model2_output_resolution::caseCount> model2Output{
    "Model 2 输出", model2_output_resolution::allCases, &ArchiveSettings::model2OutputResolution,
    &ArchiveSettings::setModel2OutputResolution, Model2OutputResolution::ultraHD};
const PickerSetting<PPSSPPDisplayScale, ppsspp_display_scale::caseCount> pspScale{
    "PSP 画质", ppsspp_display_scale::allCases, &ArchiveSettings::ppssppDisplayScale,
    &ArchiveSettings::setPPSSPPDisplayScale};
const PickerSetting<DolphinDisplayScale, dolphin_display_scale::caseCount> ngcScale{
    "NGC 画质", dolphin_display_scale::allCases, &ArchiveSettings::dolphinDisplayScale,
    &ArchiveSettings::setDolphinDisplayScale};

// The rows in the pane's order, each reading and writing its own setting.
struct PickerRow {
    // Plain function pointers carry no enum type, which lets settings of different enums share one
    // array.
    ArchiveSettingsPicker (*read)(const ArchiveSettings&);
    void (*choose)(ArchiveSettings&, std::size_t);
};

// The setting is a template argument, so the lambdas need no capture and convert to the plain
// function pointers of PickerRow.
template <const auto& setting>
constexpr PickerRow row_of() {
    return {[](const ArchiveSettings& s) { return setting.picker(s); },
            [](ArchiveSettings& s, std::size_t choice) { setting.choose(s, choice); }};
}

// The position is the picker's number in choose(): index 3 writes the Model 2 output. Moving an
// entry moves its row in the pane as well.
const std::array<PickerRow, 6> pickerRows = {row_of<flycastScale>(), row_of<naomi2Renderer>(), row_of<model2Style>(),
                                             row_of<model2Output>(), row_of<pspScale>(),      row_of<ngcScale>()};

} // namespace

const std::array<std::string_view, 4>& ArchiveSettingsContentModel::notes() {
    // The capture keys are this build's: Command maps to Control.
    static const std::array<std::string_view, 4> texts = {
        "DOSBox 显示设置会在下次启动 DOS 游戏时生效。按 Shift-Ctrl-M 可释放或重新捕获游戏鼠标。",
        "Model 2 画质设置会在下次启动或重新进入游戏时生效；游戏运行后仍可在控制栏调整。",
        "NAOMI 2 默认使用 OpenGL。Vulkan 是实验选项；游戏运行中切换会重启当前会话，启动或画面导出失败时会自动回退到 OpenGL。",
        "其余平台的渲染、机台联机和街机输入选项会在加载游戏后继续提供。",
    };
    return texts;
}

std::string ArchiveSettingsContentModel::serverText() const {
    return archive_server_display_text(model_.inputs().serverURL);
}

ArchiveSymbolText ArchiveSettingsContentModel::connectionStatus() const {
    if (model_.inputs().isConnected) return {"checkmark.circle.fill", "已连接", ArchiveColor::green};
    return {"exclamationmark.triangle.fill", "需要处理", ArchiveColor::orange};
}

std::vector<ArchiveSettingsButton> ArchiveSettingsContentModel::serverButtons() const {
    // The actions capture the browser's model and not this object, so a copied button still works
    // after this object is gone, but not after the model is.
    CuratedArchiveModel* m = &model_;
    return {{"连接设置", {}, true, [m] { m->openConnection(); }},
            {"重试", {}, !model_.inputs().isLoadingCatalog, [m] { m->refresh(); }}};
}

std::string ArchiveSettingsContentModel::localCacheText() const { return model_.localCacheSizeText(); }

// Only a missing value reads as unknown: zero free bytes is still a value and goes through the
// byte formatter.
std::string ArchiveSettingsContentModel::availableSpaceText(std::optional<std::int64_t> freeBytes) {
    return freeBytes ? library_badges::fileByteCount(*freeBytes) : "未知";
}

std::string ArchiveSettingsContentModel::availableSpaceText() const {
    return availableSpaceText(model_.availableSpace());
}

std::vector<ArchiveSettingsButton> ArchiveSettingsContentModel::storageButtons() const {
    CuratedArchiveModel* m = &model_;
    return {{"导入 ROM", {}, true, [m] { m->importROM(); }},
            {"管理本地游戏库", {}, true, [m] { m->openLocalLibrary(); }}};
}

ArchiveSymbolText ArchiveSettingsContentModel::controllerStatus() const {
    const ExternalControllerStatus& status = model_.inputs().controllerStatus;
    // The controller's own name is the text while one is connected; otherwise the row falls back
    // to the keyboard.
    if (status.isConnected) return {"gamecontroller.fill", status.name, ArchiveColor::green};
    return {"keyboard", "键盘可用", ArchiveColor::secondary};
}

ArchiveSettingsButton ArchiveSettingsContentModel::controllerMappingButton() const {
    CuratedArchiveModel* m = &model_;
    return {"手柄映射设置", "gamecontroller", true, [m] { m->openGlobalControllerMapping(); }};
}

std::vector<ArchiveSettingsPicker> ArchiveSettingsContentModel::pickers() const {
    std::vector<ArchiveSettingsPicker> rows;
    for (const PickerRow& row : pickerRows) rows.push_back(row.read(model_.settings()));
    return rows;
}

// Both indices are checked, the picker here and the choice in PickerSetting::choose(), so a bad
// pair changes nothing.
void ArchiveSettingsContentModel::choose(std::size_t picker, std::size_t choice) {
    if (picker < pickerRows.size()) pickerRows[picker].choose(model_.settings(), choice);
}

bool ArchiveSettingsContentModel::dosBoxLaunchesFullscreen() const {
    return model_.settings().dosBoxLaunchesFullscreen();
}

void ArchiveSettingsContentModel::setDOSBoxLaunchesFullscreen(bool value) {
    model_.settings().setDOSBoxLaunchesFullscreen(value);
}

} // namespace vestari
