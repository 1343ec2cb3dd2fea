#include "views/archive/ArchiveDownloadsContentModel.h"

namespace vestari {

bool MacArchiveDownloadsContentModel::showsProgress() const { return model_.inputs().isSyncing; }

std::vector<MacArchiveDownloadRow> MacArchiveDownloadsContentModel::rows() const {
    std::vector<MacArchiveDownloadRow> rows;
    for (ROMItem& item : model_.downloadItems()) {
        std::string detail = MacCuratedArchiveModel::downloadRowDetail(item);
        rows.push_back({std::move(item), std::move(detail)});
    }
    return rows;
}

bool MacArchiveDownloadsContentModel::showsEmptyState() const {
    return !showsProgress() && model_.downloadItems().empty();
}

MacArchiveEmptyStateContent MacArchiveDownloadsContentModel::emptyState() const {
    MacCuratedArchiveModel* m = &model_;
    return {"arrow.down.circle", "还没有 Bramblecast 游戏缓存", "在游戏库中选择游戏，然后执行准备并启动。", "浏览游戏库",
            [m] { m->browseLibrary(); }};
}

void MacArchiveDownloadsContentModel::show(const ROMItem& item) { model_.showDownload(item); }
void MacArchiveDownloadsContentModel::requestDelete(const ROMItem& item) { model_.deleteDownload(item); }

} // namespace vestari
