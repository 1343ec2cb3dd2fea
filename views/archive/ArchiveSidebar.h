#pragma once
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>

#include "views/archive/ArchivePane.h"


namespace vestari {

// The sidebar column: the five sections as a selectable list, then the size of the local games, the gauge
// of the disk they take and the counts. Choosing a row selects its section; nothing else is written.
class ArchiveSidebar final : public ArchivePane {
public:
    ArchiveSidebar(ArchiveViewContext context, QWidget* parent = nullptr);
    void refresh() override;

    QListWidget* sectionList() const { return list_; }
    QLabel* cacheLabel() const { return cache_; }
    QProgressBar* cacheGauge() const { return gauge_; }
    QLabel* countLabel() const { return counts_; }

private:
    QPointer<QListWidget> list_;
    QPointer<QLabel> cache_;
    QPointer<QProgressBar> gauge_;
    QPointer<QLabel> counts_;
    bool refreshing_ = false;
};

} // namespace vestari
