/*
 * Answers the downloads pane's questions from the archive model and hands its actions back to it.
 * It stores no rows or flags of its own, so each call reads the model's current state.
 */
#include "views/archive/ArchiveDownloadsContentModel.h"

namespace vestari {

bool ArchiveDownloadsContentModel::showsProgress() const { return model_.inputs().isSyncing; }

std::vector<ArchiveDownloadRow> ArchiveDownloadsContentModel::rows() const {
    std::vector<ArchiveDownloadRow> rows;
    const auto items = model_.sharedDownloadItems();
    rows.reserve(items.size());
    for (const auto& item : items) rows.push_back({item, CuratedArchiveModel::downloadRowDetail(*item)});
    return rows;
}

bool ArchiveDownloadsContentModel::showsEmptyState() const {
    return !showsProgress() && model_.sharedDownloadItems().empty();
}

ArchiveEmptyStateContent ArchiveDownloadsContentModel::emptyState() const {
    // The callback captures the archive model's address instead of this, so it depends on that
    // model staying alive and not on this object.
    CuratedArchiveModel* m = &model_;
    return {"arrow.down.circle", "还没有 Bramblecast 游戏缓存", "在游戏库中选择游戏，然后执行准备并启动。", "浏览游戏库",
            [m] { m->browseLibrary(); }};
}

void ArchiveDownloadsContentModel::show(const ROMItem& item) { model_.showDownload(item); }
void ArchiveDownloadsContentModel::requestDelete(const ROMItem& item) { model_.deleteDownload(item); }

} // namespace vestari
