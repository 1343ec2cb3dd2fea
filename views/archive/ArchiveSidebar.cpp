/*
 * Builds the sidebar's section list and the status block below it, and keeps both in step with the
 * browser's model. A row the user picks goes to the model through selectSection(); refresh()
 * brings the model's section, cache size, gauge and counts back into the widgets. The refreshing_
 * flag separates the two directions, so that a row set by refresh() is not reported as a new
 * choice. Rows and sections are matched by position, which depends on the list being filled in the
 * order of archive_section::allCases().
 */
#include "views/archive/ArchiveSidebar.h"

#include <QFrame>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cmath>

#include "views/archive/ArchiveStyle.h"
#include "views/archive/CuratedArchiveModel.h"
#include "views/sidebar/LibraryBadgeModel.h"

namespace vestari {

namespace {

// The gauge's steps: fine enough that a share of a few per mille still shows.
constexpr int gaugeSteps = 10000;

QLabel* captionLabel(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Plain text keeps Qt from reading markup into whatever the label is given.
    label->setTextFormat(Qt::PlainText);
    label->setFont(archive_style::font(ArchiveTextStyle::caption));
    QPalette palette = label->palette();
    // The colour is worked out from the parent's palette once, when the label is made.
    palette.setColor(QPalette::WindowText, archive_style::color(ArchiveColor::secondary, parent));
    label->setPalette(palette);
    return label;
}

} // namespace

ArchiveSidebar::ArchiveSidebar(ArchiveViewContext context, QWidget* parent) : ArchivePane(context, parent) {
    setObjectName("ArchiveSidebar");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* title = new QLabel("Halcyra", this);
    title->setObjectName("ArchiveSidebarTitle");
    title->setFont(archive_style::font(ArchiveTextStyle::headline));
    title->setContentsMargins(14, 12, 14, 8);
    column->addWidget(title);

    list_ = new QListWidget(this);
    list_->setObjectName("ArchiveSectionList");
    list_->setFrameShape(QFrame::NoFrame);
    list_->setIconSize(QSize(16, 16));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->viewport()->setAutoFillBackground(false);
    for (ArchiveSection section : archive_section::allCases()) {
        // The selected row's symbol takes the highlighted text's colour: in the accent it would vanish on the
        // accent-coloured highlight.
        const std::string_view symbol = archive_section::systemImage(section);
        QIcon icon = archive_style::symbolIcon(symbol, archive_style::color(ArchiveColor::accent, this));
        const QColor onHighlight = list_->palette().color(QPalette::HighlightedText);
        // Adds 16 and 32 pixel versions for the Selected mode; the icon's other pixmaps, in the
        // accent colour, stay for rows that are not selected.
        for (qreal ratio : {1.0, 2.0})
            icon.addPixmap(archive_style::symbolPixmap(symbol, onHighlight, 16, ratio), QIcon::Selected);
        auto* item = new QListWidgetItem(icon, QString::fromUtf8(archive_section::title(section).data()), list_);
        item->setData(Qt::UserRole, static_cast<int>(section));
        item->setSizeHint(QSize(0, 28));
    }
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        // The row is -1 when the list has no current item, and casting that to an unsigned index
        // would be out of range.
        if (refreshing_ || row < 0) return;
        context_.model.selectSection(archive_section::allCases().at(static_cast<std::size_t>(row)));
    });
    // A screen reader selects a row through the accessibility interface without making it current: the pane
    // follows the selection however it is made.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (refreshing_) return;
        const QModelIndexList rows = list_->selectionModel()->selectedRows();
        // Making the row current fires the handler above, which tells the model. The comparison
        // with the current row stops a selection that already matches from being handled again.
        if (rows.size() == 1 && rows.front().row() != list_->currentRow()) list_->setCurrentRow(rows.front().row());
    });
    column->addWidget(list_, 1);

    auto* status = new QWidget(this);
    status->setObjectName("ArchiveSidebarStatus");
    auto* block = new QVBoxLayout(status);
    block->setContentsMargins(14, 0, 14, 14);
    block->setSpacing(10);
    auto* divider = new QFrame(status);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    block->addWidget(divider);
    cache_ = captionLabel("ArchiveCacheSize", status);
    block->addWidget(cache_);
    gauge_ = new QProgressBar(status);
    gauge_->setObjectName("ArchiveCacheGauge");
    // The bar counts in whole steps, so the share of 0 to 1 is multiplied up to this range in
    // refresh().
    gauge_->setRange(0, gaugeSteps);
    gauge_->setTextVisible(false);
    gauge_->setFixedHeight(6);
    block->addWidget(gauge_);
    counts_ = captionLabel("ArchiveCounts", status);
    counts_->setWordWrap(false);
    block->addWidget(counts_);
    column->addWidget(status);
    // Comes last because refresh() uses the list, the gauge and both captions.
    refresh();
}

void ArchiveSidebar::refresh() {
    const CuratedArchiveModel& model = context_.model;
    // Must be set before the row changes and cleared after it: both list handlers run inside
    // setCurrentRow() and would otherwise send the section back to the model.
    refreshing_ = true;
    const auto& cases = archive_section::allCases();
    // The distance from the start of the cases is the row number, since the constructor added one
    // row per case in the same order.
    const int row = static_cast<int>(std::find(cases.begin(), cases.end(), model.state().selectedSection) - cases.begin());
    if (list_->currentRow() != row) list_->setCurrentRow(row);
    refreshing_ = false;
    const std::int64_t used = model.localBytes(); // one pass over the items for both
    cache_->setText("缓存 " + QString::fromStdString(library_badges::fileByteCount(used)));
    // A share of 0.0034 becomes step 34 of 10000; on a scale of 100 it would round to 0 and the
    // gauge would look empty.
    gauge_->setValue(static_cast<int>(
        std::lround(CuratedArchiveModel::localCacheProgress(used, model.availableSpace()) * gaugeSteps)));
    counts_->setText(QString::fromStdString(model.countText()));
}

} // namespace vestari
