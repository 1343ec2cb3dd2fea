#pragma once
#include <memory>
#include <string>
#include <vector>

#include "library/model/ROMItem.h"
#include "views/archive/CuratedArchiveModel.h"

namespace vestari {

// One listed server item: every one reads "就绪"; the pane does not look at the item's files.
struct ArchiveDownloadRow {
    std::shared_ptr<const ROMItem> item; // the browser's own record, shared
    std::string detail;                  // platform · size
};

// The downloads pane without its widgets: which blocks show, the rows and their two actions.
class ArchiveDownloadsContentModel {
public:
    static constexpr const char* progressTitle = "正在准备游戏内容";
    static constexpr const char* progressDetail = "正在下载、校验并安装依赖";
    static constexpr const char* readyText = "就绪";
    static constexpr const char* deleteHelp = "删除本地副本";

    explicit ArchiveDownloadsContentModel(CuratedArchiveModel& model) : model_(model) {}

    // While a server operation runs.
    bool showsProgress() const;
    std::vector<ArchiveDownloadRow> rows() const;
    // Only with nothing listed and nothing running.
    bool showsEmptyState() const;
    ArchiveEmptyStateContent emptyState() const;
    void show(const ROMItem& item);
    void requestDelete(const ROMItem& item);

private:
    CuratedArchiveModel& model_;
};

} // namespace vestari
