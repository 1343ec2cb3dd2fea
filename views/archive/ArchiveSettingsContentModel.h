#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "views/archive/ArchiveStyle.h"

namespace vestari {

class CuratedArchiveModel;

// A label with its symbol, in one colour.
struct ArchiveSymbolText {
    std::string symbol;
    std::string text;
    ArchiveColor color;
};

struct ArchiveSettingsButton {
    std::string title;
    std::string symbol; // none: text only
    bool isEnabled = true;
    std::function<void()> action;
};

// One picker row: its choices in declaration order, shown by their labels, stored by their raw values.
struct ArchiveSettingsPicker {
    std::string title;
    std::vector<std::string> choices;
    std::size_t selected = 0;
    bool hasTag = false;     // the row keeps room for the "测试" tag
    bool showsTag = false;   // ... and shows it now
};

// The settings pane without its widgets: what each row reads and what each control writes. Every read goes to
// the browser's model and its stored settings, so the pane shows what another view wrote too.
class ArchiveSettingsContentModel {
public:
    static constexpr int pickerWidth = 180;
    static constexpr const char* tagText = "测试";
    static constexpr const char* dosBoxRowTitle = "DOSBox 显示";
    static constexpr const char* dosBoxSwitchTitle = "默认全屏";
    static const std::array<std::string_view, 4>& notes();

    explicit ArchiveSettingsContentModel(CuratedArchiveModel& model) : model_(model) {}

    // "Bramblecast"
    std::string serverText() const;
    ArchiveSymbolText connectionStatus() const;
    std::vector<ArchiveSettingsButton> serverButtons() const; // "连接设置", "重试"
    // "存储"
    std::string localCacheText() const;
    std::string availableSpaceText() const;
    static std::string availableSpaceText(std::optional<std::int64_t> freeBytes);
    std::vector<ArchiveSettingsButton> storageButtons() const; // "导入 ROM", "管理本地游戏库"
    // "显示与输入"
    ArchiveSymbolText controllerStatus() const;
    ArchiveSettingsButton controllerMappingButton() const;
    std::vector<ArchiveSettingsPicker> pickers() const;
    // Stores the choice's raw value; an index outside the picker's choices is ignored.
    void choose(std::size_t picker, std::size_t choice);
    bool dosBoxLaunchesFullscreen() const;
    void setDOSBoxLaunchesFullscreen(bool value);

private:
    CuratedArchiveModel& model_;
};

} // namespace vestari
