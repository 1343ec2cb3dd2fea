/*
 * Shows the downloaded items as rows and keeps the widgets in step with the pane model. refresh()
 * reads the rows again and, if they changed, empties the list and builds a first batch; further
 * batches follow as the scroll bar nears the end of what is built. Clicks go back to the pane
 * model with the item itself. The scroll bar is looked up when the pane is shown, by walking up
 * through its parents.
 */
#include "views/archive/ArchiveDownloadsContent.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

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

    // Built once, from the model's text and action; refresh() afterwards only shows or hides it.
    empty_ = archive_pane_empty_state(pane_.emptyState(), this);
    layout->addWidget(empty_);
    // The stretch takes the spare height, so a short list stays at the top.
    layout->addStretch(1);
    // Must come last: refresh() uses the progress row, the list with its layout and the empty
    // state.
    refresh();
}

void ArchiveDownloadsContent::refresh() {
    auto rows = pane_.rows();
    // The sizes are compared first because this form of std::equal takes its length from the first
    // range and would read past the end of a shorter rows_.
    const bool same = rows.size() == rows_.size() &&
                      std::equal(rows.begin(), rows.end(), rows_.begin(), [](const auto& a, const auto& b) {
                          // A shared record settles the comparison by its pointer; otherwise the
                          // values decide, so a new record with equal contents does not cause a
                          // rebuild. The detail text is left out because the model derives it from
                          // the item.
                          return a.item == b.item || *a.item == *b.item;
                      });
    if (!same) {
        archive_clear_layout(listLayout_);
        // The symbols are drawn once a list, in the colours of the moment.
        markPixmap_ = {};
        trashIcon_ = {};
        rows_ = std::move(rows);
        // buildRows() counts on from built_, so it must be back at zero before the new list's
        // first batch; a stale count would skip the leading rows.
        built_ = 0;
        buildRows(rowBatch);
    }
    progress_->setVisible(pane_.showsProgress());
    // While progress shows, the empty state stays hidden even without rows; the list is then
    // visible but has nothing in it.
    const bool empty = pane_.showsEmptyState();
    empty_->setVisible(empty);
    list_->setVisible(!empty);
}

void ArchiveDownloadsContent::showEvent(QShowEvent* event) {
    ArchivePane::showEvent(event);
    watchScrollArea();
}

// Finds the nearest enclosing scroll area and listens to its vertical bar. The QPointer stops a
// second hookup on later shows, and it turns null if the bar is destroyed, so the next show
// searches again. Without a scroll area nothing is connected and the next show retries.
void ArchiveDownloadsContent::watchScrollArea() {
    if (watched_) return;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(w);
        if (!area) continue;
        QScrollBar* bar = area->verticalScrollBar();
        watched_ = bar;
        connect(bar, &QScrollBar::valueChanged, this, [this] { buildMoreIfNear(); });
        // A new batch raises the maximum, which fires this signal again once the layout settles.
        // Batches therefore go on until enough is built below the view, even if the user never
        // scrolls.
        connect(bar, &QScrollBar::rangeChanged, this, [this] { buildMoreIfNear(); });
        return;
    }
}

// With a page step of 600 and a maximum of 5000, the next batch is built once the value passes
// 3800, where less than 1200 is left. The floor of 1 on the page step keeps the reach above zero.
void ArchiveDownloadsContent::buildMoreIfNear() {
    auto* bar = qobject_cast<QScrollBar*>(watched_.data());
    if (!bar || built_ >= rows_.size()) return;
    // Within two screens of the end of what is built: the next batch.
    if (bar->maximum() - bar->value() < 2 * std::max(bar->pageStep(), 1)) buildRows(built_ + rowBatch);
}

// upTo is a total, not a number of rows to add, and it is capped at the list's size: 250 rows are
// built up to 120, then 240, then 250. A total already reached adds nothing.
void ArchiveDownloadsContent::buildRows(std::size_t upTo) {
    const std::size_t last = std::min(upTo, rows_.size());
    for (; built_ < last; ++built_) addRow(rows_[built_]);
}

void ArchiveDownloadsContent::addRow(const ArchiveDownloadRow& row) {
    auto* line = new QWidget(list_);
    line->setObjectName("DownloadRow");
    line->setProperty("itemID", QString::fromStdString(row.item->id.text()));
    auto* lineLayout = new QHBoxLayout(line);
    lineLayout->setContentsMargins(0, 0, 0, 0);
    lineLayout->setSpacing(10);

    auto* show = new ArchivePlainButton(line);
    show->setObjectName("DownloadShow");
    show->setAccessibleName(QString::fromStdString(row.item->title));
    auto* showLayout = new QHBoxLayout(show);
    showLayout->setContentsMargins(0, 10, 0, 10);
    showLayout->setSpacing(12);
    auto* mark = new QLabel(show);
    if (markPixmap_.isNull())
        markPixmap_ = archive_style::symbolPixmap("checkmark.circle.fill", archive_style::color(ArchiveColor::green, this),
                                                  16, devicePixelRatioF());
    mark->setPixmap(markPixmap_);
    showLayout->addWidget(mark);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    auto* title = archive_label(row.item->title, ArchiveTextStyle::body, QFont::Normal, ArchiveColor::primary, show);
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
    // The labels let mouse events through to the button beneath them, so a click on the title or
    // the mark counts as a click on the row. A child added to the button after this loop would not
    // be covered.
    for (auto* child : show->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    lineLayout->addWidget(show, 1);

    auto* remove = new QToolButton(line);
    remove->setObjectName("DownloadDelete");
    remove->setAutoRaise(true);
    if (trashIcon_.isNull()) trashIcon_ = archive_style::symbolIcon("trash", archive_style::color(ArchiveColor::red, this), 16);
    remove->setIcon(trashIcon_);
    remove->setToolTip(ArchiveDownloadsContentModel::deleteHelp);
    remove->setAccessibleName(ArchiveDownloadsContentModel::deleteHelp);
    lineLayout->addWidget(remove);

    // The handlers run after this pane may have been rebuilt: they hold the item, not the row.
    const std::shared_ptr<const ROMItem> item = row.item;
    // Passing this as the context object ends the connection when the pane is destroyed, so the
    // captured pointer is not used after that.
    QObject::connect(show, &QAbstractButton::clicked, this, [this, item] { pane_.show(*item); });
    QObject::connect(remove, &QToolButton::clicked, this, [this, item] { pane_.requestDelete(*item); });
    listLayout_->addWidget(line);
    listLayout_->addWidget(archive_divider(list_));
}

} // namespace vestari
