/*
 * Small widgets shared by the browser's panes, and a helper that scrolls nested areas until a
 * widget shows. Symbols and tags paint themselves from stored values, while the settings section
 * and the empty state build child widgets once in their constructors. The tag's size hint and its
 * painting share the same paddings and must change together.
 */
#include "views/archive/ArchiveWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "views/archive/GameInspectorView.h"

namespace vestari {

namespace {

// The colour is looked up once, with the parent, and stored in the label's own palette;
// ArchiveSymbol looks its colour up at each paint instead.
QLabel* secondaryLabel(const std::string& text, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, archive_style::color(ArchiveColor::secondary, parent));
    label->setPalette(palette);
    return label;
}

} // namespace

void archive_bring_into_view(QWidget* widget, std::optional<QRect> area) {
    if (!widget) return;
    const QRect shown = area.value_or(widget->rect());
    constexpr int margin = 8;
    // Walking up from the parent moves inner areas first; each outer area then maps the widget
    // from where the inner scroll has left it.
    for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
        auto* scroll = qobject_cast<QScrollArea*>(up);
        // Skips a scroll area whose scrolled content does not hold the widget, since mapTo below
        // needs an ancestor.
        if (!scroll || !scroll->widget() || !scroll->widget()->isAncestorOf(widget)) continue;
        const QRect inside(widget->mapTo(scroll->widget(), shown.topLeft()), shown.size());
        // Where it is wider or taller than the view, its start comes into view.
        const bool fitsAcross = inside.width() + 2 * margin <= scroll->viewport()->width();
        const bool fitsDown = inside.height() + 2 * margin <= scroll->viewport()->height();
        // ensureVisible takes a point and the margins around it. A width of 100 in a view of 300
        // fits (100 + 16), so the centre is asked for with a margin of 50 + 8 = 58; a width of 400
        // does not, so the left edge is asked for with 8.
        scroll->ensureVisible(fitsAcross ? inside.center().x() : inside.left(), fitsDown ? inside.center().y() : inside.top(),
                              fitsAcross ? inside.width() / 2 + margin : margin,
                              fitsDown ? inside.height() / 2 + margin : margin);
    }
}

ArchiveSymbol::ArchiveSymbol(std::string name, int size, ArchiveColor color, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), size_(size), color_(color) {
    setFixedSize(size_, size_);
}

void ArchiveSymbol::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    archive_style::paintSymbol(painter, QRectF(rect()), name_, archive_style::color(color_, this));
}

ArchiveStatusTag::ArchiveStatusTag(std::string text, QColor color, QWidget* parent, Look look)
    : QWidget(parent), text_(std::move(text)), color_(color), look_(look) {
    setFont(archive_style::font(ArchiveTextStyle::caption, QFont::DemiBold));
    // Fixed both ways, so a layout gives the tag just its size hint, which follows the text.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The text is painted and not held by a label, so assistive tools learn it from this name;
    // setContent must keep it in step.
    setAccessibleName(QString::fromStdString(text_));
}

void ArchiveStatusTag::setContent(std::string text, QColor color) {
    if (text == text_ && color == color_) return;
    text_ = std::move(text);
    color_ = color;
    setAccessibleName(QString::fromStdString(text_));
    // The size hint depends on the text, so the layout has to ask again; update is still needed
    // for a new colour at the same size.
    updateGeometry();
    update();
}

QSize ArchiveStatusTag::sizeHint() const {
    const QFontMetrics metrics(font());
    const int width = metrics.horizontalAdvance(QString::fromStdString(text_));
    if (look_ == Look::text) return {width, metrics.height()};
    // A text of 40 by 14 gives a capsule of 54 by 20. paintEvent takes the same 7 and 3 off each
    // side again.
    return {width + 2 * 7, metrics.height() + 2 * 3};
}

void ArchiveStatusTag::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(color_);
    if (look_ == Look::text) {
        painter.drawText(rect(), Qt::AlignCenter, QString::fromStdString(text_));
        return;
    }
    // A copy takes the faint alpha, so the pen set above keeps the full colour for the text.
    QColor fill = color_;
    fill.setAlphaF(0.1f);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(shape, fill);
    painter.drawText(rect().adjusted(7, 3, -7, -3), Qt::AlignCenter, QString::fromStdString(text_));
}

// A null content leaves the heading alone. Otherwise the layout makes the content a child of this
// section, which then owns it. The body reads the members because the parameters have been moved
// from.
ArchiveSettingsSection::ArchiveSettingsSection(std::string title, std::string systemImage, QWidget* content,
                                                     QWidget* parent)
    : QWidget(parent), title_(std::move(title)), systemImage_(std::move(systemImage)), content_(content) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(12);
    // Top-aligned only: a leading alignment would hold the content at its size hint's width, narrower than the
    // width its height was reckoned for, so wrapped notes would take the pickers' rows.
    layout->setAlignment(Qt::AlignTop);

    const QFont headline = archive_style::font(ArchiveTextStyle::headline);
    auto* heading = new QHBoxLayout;
    heading->setContentsMargins(0, 0, 0, 0);
    heading->setSpacing(6);
    // The symbol is as tall as a line of the headline font, so it grows with the title.
    heading->addWidget(new ArchiveSymbol(systemImage_, QFontMetrics(headline).height(), ArchiveColor::primary, this));
    titleLabel_ = new QLabel(QString::fromStdString(title_), this);
    titleLabel_->setFont(headline);
    heading->addWidget(titleLabel_);
    heading->addStretch(1);
    layout->addLayout(heading);
    if (content_) layout->addWidget(content_);
}

ArchiveEmptyState::ArchiveEmptyState(std::string systemImage, std::string title, std::string detail,
                                           std::optional<std::string> actionTitle, std::function<void()> action,
                                           QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 30, 30, 30);
    layout->setSpacing(12);
    // This stretch and the one at the end share the spare height, which keeps the column centred
    // vertically.
    layout->addStretch(1);
    layout->addWidget(new ArchiveSymbol(std::move(systemImage), 38, ArchiveColor::secondary, this), 0,
                      Qt::AlignHCenter);

    titleLabel_ = new QLabel(QString::fromStdString(title), this);
    titleLabel_->setFont(archive_style::font(ArchiveTextStyle::title3, QFont::DemiBold));
    titleLabel_->setAlignment(Qt::AlignCenter);
    layout->addWidget(titleLabel_, 0, Qt::AlignHCenter);

    detailLabel_ = secondaryLabel(detail, this);
    detailLabel_->setFont(archive_style::font(ArchiveTextStyle::callout));
    detailLabel_->setWordWrap(true);
    detailLabel_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    detailLabel_->setMaximumWidth(detailWidth);
    // Centred by stretches, not by an alignment: an aligned item keeps its size hint's height and cuts the
    // wrapped text, while a row of stretches passes the label's height for its width up to the column.
    auto* detailRow = new QHBoxLayout;
    detailRow->setContentsMargins(0, 0, 0, 0);
    detailRow->addStretch(1);
    // In a row of 1000 points the label stops at its maximum of 360 and the stretches share the
    // rest, about 320 each; in a narrow row the factor of 100 against 1 leaves the label nearly
    // the whole width.
    detailRow->addWidget(detailLabel_, 100);
    detailRow->addStretch(1);
    layout->addLayout(detailRow);

    // A title without an action, or an action without a title, gives no button, and button_ stays
    // null.
    if (actionTitle && action) {
        button_ = new QPushButton(QString::fromStdString(*actionTitle), this);
        // The prominent button of the pane: filled with the accent colour.
        button_->setDefault(true);
        archive_make_prominent(*button_);
        QObject::connect(button_, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
        layout->addWidget(button_, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
}

} // namespace vestari
