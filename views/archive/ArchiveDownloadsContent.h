#pragma once
#include <memory>
#include <vector>

#include <QIcon>
#include <QPixmap>
#include <QPointer>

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
    // The rows' container: a row then a divider per item, built as they scroll into reach.
    QWidget* list() const { return list_; }
    // Rows are built this many at a time: a long list builds only what the scroll area nears.
    static constexpr std::size_t rowBatch = 120;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildRows(std::size_t upTo);
    void addRow(const ArchiveDownloadRow& row);
    void watchScrollArea();
    void buildMoreIfNear();

    ArchiveDownloadsContentModel pane_;
    QWidget* progress_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QWidget* empty_;
    // The listed records (by identity: the browser shares one record per item until its inputs change).
    std::vector<ArchiveDownloadRow> rows_;
    std::size_t built_ = 0;
    QPixmap markPixmap_;
    QIcon trashIcon_;
    QPointer<QObject> watched_;
};

} // namespace vestari
