#pragma once
#include <vector>

#include "library/model/ROMItem.h"
#include "views/archive/ArchiveDownloadsContentModel.h"
#include "views/archive/ArchivePane.h"

class QVBoxLayout;

namespace vestari {

// The downloads pane: the server items kept here, newest first, and a progress row while server work runs.
class ArchiveDownloadsContent final : public ArchivePane {
public:
    ArchiveDownloadsContent(ArchiveViewContext context, QWidget* parent = nullptr);
    void refresh() override;

    QWidget* progressRow() const { return progress_; }
    QWidget* emptyState() const { return empty_; }
    // The rows' container: a row then a divider per item.
    QWidget* list() const { return list_; }

private:
    void rebuildRows(const std::vector<ArchiveDownloadRow>& rows);

    ArchiveDownloadsContentModel pane_;
    QWidget* progress_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QWidget* empty_;
    std::vector<ROMItem> shown_;
};

} // namespace vestari
