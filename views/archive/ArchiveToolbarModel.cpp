#include "views/archive/ArchiveToolbarModel.h"

#include "views/archive/ArchiveServerText.h"
#include "views/archive/CuratedArchiveModel.h"

namespace vestari {

MacArchiveToolbarModel MacArchiveToolbarModel::make(const MacCuratedArchiveModel& model) {
    const MacCuratedArchiveInputs& in = model.inputs();
    const MacCuratedArchiveViewState& state = model.state();
    MacArchiveToolbarModel bar;
    const bool perGame = model.supportsGameInspector();
    bar.showsInspectorToggle = perGame;
    bar.inspectorToggleHelp = state.isInspectorPresented ? "隐藏检查器" : "显示检查器";
    bar.showsLayoutPicker = perGame;
    bar.showsSortMenu = perGame;
    bar.layout = state.layout;
    bar.sortOrder = state.sortOrder;
    bar.sortTitle = std::string(mac_archive_sort_order::title(state.sortOrder));
    bar.searchText = model.searchText();
    bar.isSearchFocused = state.isSearchFocused;
    bar.isRefreshEnabled = !in.isLoadingCatalog && !in.isSyncing;
    bar.connectionTitle = in.isConnected ? "已连接" : "连接";
    bar.connectionSymbol = in.isConnected ? "circle.fill" : "exclamationmark.triangle.fill";
    bar.connectionColor = in.isConnected ? ArchiveColor::green : ArchiveColor::orange;
    bar.connectionHelp = mac_archive_server_display_text(in.serverURL);
    return bar;
}

MacArchivePageHeaderText mac_archive_page_header_text(MacArchiveSection section) {
    std::string title(mac_archive_section::title(section));
    switch (section) {
    case MacArchiveSection::library: return {title, "浏览并启动你收藏的复古游戏"};
    case MacArchiveSection::continuePlaying: return {title, "回到最近游玩的游戏"};
    case MacArchiveSection::downloads: return {title, "查看 Bramblecast 游戏的准备进度和本地缓存"};
    case MacArchiveSection::runtimes: return {title, "查看每个平台使用的模拟器核心"};
    case MacArchiveSection::settings: return {title, "管理连接、存储、显示和输入"};
    }
    return {title, {}};
}

int MacArchiveFrameMetrics::minimumWidth(const MacCuratedArchiveModel& model) {
    return model.inspectorPresentation() ? 1100 : 800;
}

} // namespace vestari
