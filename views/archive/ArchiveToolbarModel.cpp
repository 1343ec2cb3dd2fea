/*
 * Turns one state of the browser model into plain values for the toolbar and page headers, and
 * picks the smallest window width. The functions read the model or a section and change nothing,
 * so a result goes stale with the next change of state.
 */
#include "views/archive/ArchiveToolbarModel.h"

#include "views/archive/ArchiveServerText.h"
#include "views/archive/CuratedArchiveModel.h"

namespace vestari {

ArchiveToolbarModel ArchiveToolbarModel::make(const CuratedArchiveModel& model) {
    const CuratedArchiveInputs& in = model.inputs();
    const CuratedArchiveViewState& state = model.state();
    ArchiveToolbarModel bar;
    // One answer decides three controls, so the inspector toggle, layout segment and sort menu
    // appear and vanish together.
    const bool perGame = model.supportsGameInspector();
    bar.showsInspectorToggle = perGame;
    bar.inspectorToggleHelp = state.isInspectorPresented ? "隐藏检查器" : "显示检查器";
    bar.showsLayoutPicker = perGame;
    bar.showsSortMenu = perGame;
    bar.layout = state.layout;
    bar.sortOrder = state.sortOrder;
    bar.sortTitle = std::string(archive_sort_order::title(state.sortOrder));
    bar.searchText = model.searchText();
    bar.isSearchFocused = state.isSearchFocused;
    // A catalogue load or a sync disables refresh; it comes back when both have ended.
    bar.isRefreshEnabled = !in.isLoadingCatalog && !in.isSyncing;
    bar.connectionTitle = in.isConnected ? "已连接" : "连接";
    bar.connectionSymbol = in.isConnected ? "circle.fill" : "exclamationmark.triangle.fill";
    bar.connectionColor = in.isConnected ? ArchiveColor::green : ArchiveColor::orange;
    bar.connectionHelp = archive_server_display_text(in.serverURL);
    return bar;
}

ArchivePageHeaderText archive_page_header_text(ArchiveSection section) {
    std::string title(archive_section::title(section));
    switch (section) {
    case ArchiveSection::library: return {title, "浏览并启动你收藏的复古游戏"};
    case ArchiveSection::continuePlaying: return {title, "回到最近游玩的游戏"};
    case ArchiveSection::downloads: return {title, "查看 Bramblecast 游戏的准备进度和本地缓存"};
    case ArchiveSection::runtimes: return {title, "查看每个平台使用的模拟器核心"};
    case ArchiveSection::settings: return {title, "管理连接、存储、显示和输入"};
    }
    // Reached by a value that no case names: the title stands with an empty subtitle.
    return {title, {}};
}

int ArchiveFrameMetrics::minimumWidth(const CuratedArchiveModel& model) {
    return model.inspectorPresentation() ? 1100 : 800;
}

} // namespace vestari
