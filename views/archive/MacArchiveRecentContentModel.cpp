/*
 * Answers the recent pane's questions about selection and empty state from the shared model, and
 * computes its column layout from the width alone.
 */
#include "views/archive/MacArchiveRecentContentModel.h"

#include <algorithm>

namespace vestari {

bool MacArchiveRecentContentModel::isSelected(const MacArchiveGame& game) const {
    const auto& selected = model_.state().selectedGameID;
    return selected && *selected == game.id();
}

MacArchiveEmptyStateContent MacArchiveRecentContentModel::emptyState() const {
    MacCuratedArchiveModel* m = &model_;
    return {"clock.arrow.circlepath", "还没有最近游玩的游戏", "游戏成功启动后会出现在这里。", "浏览游戏库",
            [m] { m->browseLibrary(); }};
}

// n columns need n * 150 + (n - 1) * 20 points, hence the extra spacing in the dividend: 660 gives
// 4, 659 gives 3. The minimum of 1 keeps columnWidth() from dividing by zero.
int MacArchiveRecentContentModel::columnCount(int width) {
    return std::max(1, (width + columnSpacing) / (minimumColumnWidth + columnSpacing));
}

// At 480 points, 2 columns would share 230 each and are capped at 190; below 150 points the single
// column stays 150 and exceeds the width.
int MacArchiveRecentContentModel::columnWidth(int width) {
    const int columns = columnCount(width);
    const int share = (width - columnSpacing * (columns - 1)) / columns;
    return std::clamp(share, minimumColumnWidth, maximumColumnWidth);
}

} // namespace vestari
