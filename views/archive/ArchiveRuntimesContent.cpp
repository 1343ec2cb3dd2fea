/*
 * Lists the platforms with their runtimes and shows for each whether the runtime is present. The
 * constructor builds the rows once and keeps their status labels in row order. refresh() asks
 * ArchiveRuntimesContentModel for the rows again but updates only those labels, matched by index.
 * This relies on rows() giving the same platforms in the same order each time; names and details
 * are not renewed.
 */
#include "views/archive/ArchiveRuntimesContent.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "views/archive/ArchivePaneWidgets.h"
#include "views/archive/ArchiveRuntimesContentModel.h"

namespace vestari {

namespace {

// Builds everything in a row except its presence. The status label stays blank until the caller
// finds it by object name and passes it to show_presence.
QWidget* runtime_row(const ArchiveRuntimeRow& row, QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setObjectName("RuntimeRow");
    widget->setProperty("console", QString::fromUtf8(console_kind::rawValue(row.console).data(),
                                                     static_cast<int>(console_kind::rawValue(row.console).size())));
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 11, 0, 11);
    layout->setSpacing(12);

    auto* symbol = new QLabel(widget);
    symbol->setObjectName("RuntimeSymbol");
    // The length is passed along because a string view need not end in a null byte.
    symbol->setProperty("symbol", QString::fromUtf8(row.symbol.data(), static_cast<int>(row.symbol.size())));
    // A fixed width makes the names start at the same place in every row, however wide the symbol
    // is.
    symbol->setFixedWidth(28);
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(archive_style::symbolPixmap(row.symbol, archive_style::color(ArchiveColor::accent, parent), 20,
                                                  widget->devicePixelRatioF()));
    layout->addWidget(symbol);

    // Created without a parent; addLayout below hands it to the row's layout. The labels in it are
    // given the row widget as their parent directly.
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    auto* name = archive_label(std::string(row.runtimeName), ArchiveTextStyle::headline, QFont::Normal,
                                   ArchiveColor::primary, widget);
    name->setObjectName("RuntimeName");
    column->addWidget(name);
    auto* detail = archive_label(row.detail, ArchiveTextStyle::caption, QFont::Normal, ArchiveColor::secondary, widget);
    detail->setObjectName("RuntimeDetail");
    column->addWidget(detail);
    layout->addLayout(column);
    // Takes up the spare width, which pushes the status to the right edge of the row.
    layout->addStretch(1);

    auto* status = new ArchiveSymbolLabel(ArchiveTextStyle::caption, QFont::Medium, widget);
    status->setObjectName("RuntimeStatus");
    layout->addWidget(status);
    return widget;
}

// Symbol, text and colour change together, so the state never rests on colour alone. If the
// presence is the same as before, setContent returns early.
void show_presence(ArchiveSymbolLabel& status, bool present) {
    if (present) status.setContent("checkmark.circle.fill", ArchiveRuntimesContentModel::statusText, ArchiveColor::green);
    else status.setContent("xmark.octagon.fill", ArchiveRuntimesContentModel::missingText, ArchiveColor::red);
}

} // namespace

ArchiveRuntimesContent::ArchiveRuntimesContent(ArchiveViewContext context, QWidget* parent)
    : ArchivePane(context, parent) {
    auto* layout = archive_pane_layout(this, 22);
    auto* rows = new QWidget(this);
    rows->setObjectName("RuntimeRows");
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    for (const ArchiveRuntimeRow& row : ArchiveRuntimesContentModel::rows()) {
        QWidget* shown = runtime_row(row, rows);
        // The name must match the one set in runtime_row, as the pointer is used without a check
        // on the next line. One label is stored per row, dividers not counted, so the index here
        // equals the index in rows().
        statuses_.push_back(shown->findChild<ArchiveSymbolLabel*>("RuntimeStatus"));
        show_presence(*statuses_.back(), row.isPresent);
        rowsLayout->addWidget(shown);
        // The divider is a separate widget after the row; the model turns it off for the last one.
        if (row.hasDivider) rowsLayout->addWidget(archive_divider(rows));
    }
    layout->addWidget(rows);
    auto* note = new ArchiveSymbolLabel(ArchiveTextStyle::callout, QFont::Normal, this);
    note->setObjectName("RuntimeNote");
    note->setContent("info.circle", ArchiveRuntimesContentModel::note, ArchiveColor::secondary);
    layout->addWidget(note);
    layout->addStretch(1);
}

void ArchiveRuntimesContent::refresh() {
    const auto rows = ArchiveRuntimesContentModel::rows();
    // Stops at the shorter of the two lists, so neither index can run past its end.
    for (std::size_t i = 0; i < rows.size() && i < statuses_.size(); ++i) show_presence(*statuses_[i], rows[i].isPresent);
}

void ArchiveRuntimesContent::showEvent(QShowEvent* event) {
    // A core file or program may have come or gone since the pane was last shown.
    refresh();
    ArchivePane::showEvent(event);
}

} // namespace vestari
