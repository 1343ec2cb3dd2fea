#pragma once
#include <string>

#include "views/archive/ArchiveStyle.h"
#include "views/archive/ArchiveEnums.h"

namespace vestari {

class CuratedArchiveModel;

// What the browser's toolbar shows for one state of the browser: which controls are there, their titles,
// help texts and whether they can be pressed. Read anew after every change; it keeps nothing.
struct ArchiveToolbarModel {
    static constexpr const char* searchPlaceholder = "搜索游戏、平台或 ROM 集...";
    static constexpr const char* inspectorSymbol = "sidebar.right";
    static constexpr const char* sortSymbol = "arrow.up.arrow.down";
    static constexpr const char* sortPickerTitle = "排序";
    static constexpr const char* layoutPickerTitle = "布局";
    static constexpr const char* refreshSymbol = "arrow.clockwise";
    static constexpr const char* refreshHelp = "刷新 Bramblecast 游戏库";
    // Widths in points: the search field's minimum, ideal and maximum, the layout segment's.
    static constexpr int searchMinimumWidth = 280;
    static constexpr int searchIdealWidth = 390;
    static constexpr int searchMaximumWidth = 460;
    static constexpr int layoutPickerWidth = 78;

    // The inspector toggle, the layout segment and the sort menu come only with a section that has a game
    // inspector; the search field, refresh and connection are always there.
    bool showsInspectorToggle = false;
    std::string inspectorToggleHelp;
    bool showsLayoutPicker = false;
    bool showsSortMenu = false;
    ArchiveLayout layout = ArchiveLayout::grid;
    ArchiveSortOrder sortOrder = ArchiveSortOrder::recentlyAdded;
    std::string sortTitle;
    std::string searchText;
    bool isSearchFocused = false;
    bool isRefreshEnabled = true;
    std::string connectionTitle;
    std::string connectionSymbol;
    ArchiveColor connectionColor = ArchiveColor::orange;
    std::string connectionHelp;

    static ArchiveToolbarModel make(const CuratedArchiveModel& model);
};

// The large title and subtitle at the top of each section's pane.
struct ArchivePageHeaderText {
    std::string title;
    std::string subtitle;
};
ArchivePageHeaderText archive_page_header_text(ArchiveSection section);

// The browser's frame in points: column widths, and the smallest window that holds it for a state.
struct ArchiveFrameMetrics {
    static constexpr int sidebarMinimumWidth = 170;
    static constexpr int sidebarIdealWidth = 208;
    static constexpr int sidebarMaximumWidth = 260;
    static constexpr int inspectorMinimumWidth = 300;
    static constexpr int inspectorIdealWidth = 340;
    static constexpr int inspectorMaximumWidth = 390;
    static constexpr int minimumHeight = 720;

    // 1100 while the section has an inspector and the user wants it, else 800 (even when the wish stands).
    static int minimumWidth(const CuratedArchiveModel& model);
};

} // namespace vestari
