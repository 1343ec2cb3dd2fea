#pragma once
#include <optional>
#include <string>
#include <vector>

#include "views/archive/CuratedArchiveModel.h"

namespace vestari {

// What the library pane shows for one state of the browser, read anew after every change.
struct ArchiveLibraryContentModel {
    static constexpr const char* stripTitle = "继续游玩";
    static constexpr const char* stripShowAllTitle = "全部显示";
    static constexpr const char* stripItemAction = "继续";
    static constexpr std::size_t stripLimit = 3;
    static constexpr const char* calloutHeading = "Bramblecast 连接需要处理";
    static constexpr const char* calloutPrivacyTitle = "隐私设置";
    static constexpr const char* calloutRetryTitle = "重试";
    static constexpr const char* allPlatformsTitle = "全部";

    // The result area: the first case that applies.
    enum class Result { loading, empty, grid, list };

    struct FilterButton {
        std::string title;
        std::optional<std::string> platform;
        bool isCurrent = false;
        bool operator==(const FilterButton&) const = default;
    };

    struct StripItem {
        ArchiveGame game;
        std::string detail; // platform title · relative last-played time
    };

    Result result = Result::empty;
    std::vector<ArchiveGame> games; // the filtered games, for the grid or the list
    std::vector<FilterButton> filters;
    bool showsStrip = false;
    std::vector<StripItem> stripItems;
    bool showsCallout = false;
    std::string calloutMessage;
    bool showsPrivacyButton = false;
    bool isRetryEnabled = true;
    std::string loadingText; // "正在载入游戏库 <loaded>/<total or 0>"
    ArchiveEmptyStateContent emptyState;

    static ArchiveLibraryContentModel make(CuratedArchiveModel& model);
    static std::string loadingProgressText(std::int64_t loaded, std::optional<std::int64_t> total);
};

} // namespace vestari
