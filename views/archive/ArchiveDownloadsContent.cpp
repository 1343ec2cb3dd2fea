#include "views/archive/ArchiveDownloadsContent.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "views/archive/ArchivePaneWidgets.h"

namespace vestari {

ArchiveDownloadsContent::ArchiveDownloadsContent(ArchiveViewContext context, QWidget* parent)
    : ArchivePane(context, parent), pane_(context.model) {
    auto* layout = archive_pane_layout(this, 24);

    progress_ = new QWidget(this);
    progress_->setObjectName("DownloadProgress");
    auto* progressLayout = new QHBoxLayout(progress_);
    progressLayout->setContentsMargins(0, 8, 0, 8);
    progressLayout->setSpacing(12);
    progressLayout->addWidget(new ArchiveSpinner(progress_));
    auto* progressText = new QVBoxLayout;
    progressText->setSpacing(3);
    progressText->addWidget(archive_label(ArchiveDownloadsContentModel::progressTitle, ArchiveTextStyle::headline,
                                       QFont::DemiBold, ArchiveColor::primary, progress_));
    progressText->addWidget(archive_label(ArchiveDownloadsContentModel::progressDetail, ArchiveTextStyle::callout,
                                       QFont::Normal, ArchiveColor::secondary, progress_));
    progressLayout->addLayout(progressText);
    progressLayout->addStretch(1);
    layout->addWidget(progress_);

    list_ = new QWidget(this);
    list_->setObjectName("DownloadList");
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(0);
    layout->addWidget(list_);

    empty_ = archive_pane_empty_state(pane_.emptyState(), this);
    layout->addWidget(empty_);
    refresh();
}

void ArchiveDownloadsContent::refresh() {
    const auto rows = pane_.rows();
    std::vector<ROMItem> items;
    for (const auto& row : rows) items.push_back(row.item);
    if (items != shown_) {
        rebuildRows(rows);
        shown_ = std::move(items);
    }
    progress_->setVisible(pane_.showsProgress());
    const bool empty = pane_.showsEmptyState();
    empty_->setVisible(empty);
    list_->setVisible(!empty);
}

void ArchiveDownloadsContent::rebuildRows(const std::vector<ArchiveDownloadRow>& rows) {
    archive_clear_layout(listLayout_);
    for (const ArchiveDownloadRow& row : rows) {
        auto* line = new QWidget(list_);
        line->setObjectName("DownloadRow");
        line->setProperty("itemID", QString::fromStdString(row.item.id.text()));
        auto* lineLayout = new QHBoxLayout(line);
        lineLayout->setContentsMargins(0, 0, 0, 0);
        lineLayout->setSpacing(10);

        auto* show = new ArchivePlainButton(line);
        show->setObjectName("DownloadShow");
        show->setAccessibleName(QString::fromStdString(row.item.title));
        auto* showLayout = new QHBoxLayout(show);
        showLayout->setContentsMargins(0, 10, 0, 10);
        showLayout->setSpacing(12);
        auto* mark = new QLabel(show);
        mark->setPixmap(archive_style::symbolPixmap("checkmark.circle.fill",
                                                    archive_style::color(ArchiveColor::green, this), 16,
                                                    devicePixelRatioF()));
        showLayout->addWidget(mark);
        auto* column = new QVBoxLayout;
        column->setSpacing(3);
        auto* title = archive_label(row.item.title, ArchiveTextStyle::body, QFont::Normal, ArchiveColor::primary, show);
        title->setObjectName("DownloadTitle");
        column->addWidget(title);
        auto* detail = archive_label(row.detail, ArchiveTextStyle::caption, QFont::Normal, ArchiveColor::secondary, show);
        detail->setObjectName("DownloadDetail");
        column->addWidget(detail);
        showLayout->addLayout(column);
        showLayout->addStretch(1);
        auto* ready = archive_label(ArchiveDownloadsContentModel::readyText, ArchiveTextStyle::caption, QFont::Medium,
                                 ArchiveColor::green, show);
        ready->setObjectName("DownloadReady");
        showLayout->addWidget(ready);
        for (auto* child : show->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
        lineLayout->addWidget(show, 1);

        auto* remove = new QToolButton(line);
        remove->setObjectName("DownloadDelete");
        remove->setAutoRaise(true);
        remove->setIcon(archive_style::symbolIcon("trash", archive_style::color(ArchiveColor::red, this), 16));
        remove->setToolTip(ArchiveDownloadsContentModel::deleteHelp);
        remove->setAccessibleName(ArchiveDownloadsContentModel::deleteHelp);
        lineLayout->addWidget(remove);

        // The handlers run after this pane may have been rebuilt: they hold the item, not the row.
        const ROMItem item = row.item;
        QObject::connect(show, &QAbstractButton::clicked, this, [this, item] { pane_.show(item); });
        QObject::connect(remove, &QToolButton::clicked, this, [this, item] { pane_.requestDelete(item); });
        listLayout_->addWidget(line);
        listLayout_->addWidget(archive_divider(list_));
    }
}

} // namespace vestari
