/*
 * Describes the empty state of the continue-playing pane, with a button that opens the library.
 */
#include "views/archive/ArchiveRecentContentModel.h"

namespace vestari {

ArchiveEmptyStateContent ArchiveRecentContentModel::emptyState() const {
    // The action holds the model's address rather than this object's, so it may outlive this
    // object but not the model.
    CuratedArchiveModel* m = &model_;
    return {"clock.arrow.circlepath", "还没有最近游玩的游戏", "游戏成功启动后会出现在这里。", "浏览游戏库",
            [m] { m->browseLibrary(); }};
}

} // namespace vestari
