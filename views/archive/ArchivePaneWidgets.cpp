/*
 * Builds the small widgets that the panes share, from labels and dividers to a spinner and a plain
 * button. The factory functions give each new object to the parent passed in, which then owns it.
 * Colours come from archive_style and reach the screen through a widget's palette, a rendered
 * symbol or a painter. The two custom-painted widgets keep a little state, an angle or a hover
 * flag, and call update() after changing it so that paintEvent draws the new state.
 */
#include "views/archive/ArchivePaneWidgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "views/archive/ArchiveWidgets.h"
#include "views/archive/CuratedArchiveModel.h"

namespace vestari {

void archive_set_text_color(QWidget* widget, const QColor& color) {
    // Works on a copy of the widget's palette, so the roles not named here keep their colours.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

QLabel* archive_label(const std::string& text, ArchiveTextStyle style, QFont::Weight weight, ArchiveColor color,
                          QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setFont(archive_style::font(style, weight));
    // The shade is resolved once, at creation; a label that must change colour later needs another
    // call of archive_set_text_color.
    archive_set_text_color(label, archive_style::color(color, parent));
    return label;
}

QVBoxLayout* archive_pane_layout(QWidget* pane, int spacing) {
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QFrame* archive_divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setObjectName("Divider");
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    QPalette palette = line->palette();
    // A plain frame line is drawn in the window-text role, so the separator colour has to go
    // there.
    palette.setColor(QPalette::WindowText, archive_style::color(ArchiveColor::separator, parent));
    line->setPalette(palette);
    return line;
}

QWidget* archive_pane_empty_state(const ArchiveEmptyStateContent& content, QWidget* parent) {
    auto* panel = new ArchiveEmptyState(content.systemImage, content.title, content.detail, content.actionTitle,
                                           content.action, parent);
    panel->setObjectName("EmptyState");
    panel->setMinimumHeight(420);
    panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return panel;
}

void archive_clear_layout(QLayout* layout) {
    // takeAt hands over ownership of the item, which is why it is deleted below; that does not
    // delete the widget it refers to. Only widgets placed directly in the layout are removed.
    // Those inside a nested bare layout would stay in the pane, so a row must be a widget of its
    // own.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

ArchiveSymbolLabel::ArchiveSymbolLabel(ArchiveTextStyle style, QFont::Weight weight, QWidget* parent)
    : QWidget(parent), icon_(new QLabel(this)), text_(new QLabel(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    text_->setFont(archive_style::font(style, weight));
    // The icon is a little larger than the text: a point size of 12 gives 14.
    iconSize_ = static_cast<int>(archive_style::pointSize(style)) + 2;
    layout->addWidget(icon_);
    layout->addWidget(text_);
    layout->addStretch(1);
}

void ArchiveSymbolLabel::setContent(const std::string& symbol, const std::string& text, ArchiveColor color) {
    // Skips rendering the symbol again when nothing changed, which makes repeated refreshes cheap.
    // The comparison starts from an empty symbol, an empty text and the primary colour.
    if (symbol == symbol_ && color == color_ && text_->text() == QString::fromStdString(text)) return;
    symbol_ = symbol;
    color_ = color;
    const QColor shade = archive_style::color(color, this);
    icon_->setPixmap(archive_style::symbolPixmap(symbol, shade, iconSize_, devicePixelRatioF()));
    text_->setText(QString::fromStdString(text));
    archive_set_text_color(text_, shade);
}

QString ArchiveSymbolLabel::text() const { return text_->text(); }

ArchiveSpinner::ArchiveSpinner(QWidget* parent) : QWidget(parent) { setFixedSize(16, 16); }

void ArchiveSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor track = archive_style::color(ArchiveColor::secondary, this);
    track.setAlphaF(0.2f);
    // The inset leaves a ring 12 wide in the 16 wide widget. The pen is 2 wide and reaches 1
    // beyond the ring, so the stroke is not cut off at the edge.
    const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    painter.setPen(QPen(track, 2));
    painter.drawEllipse(ring);
    painter.setPen(QPen(archive_style::color(ArchiveColor::secondary, this), 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise. The negated start angle makes
    // the arc, 100 degrees long, turn clockwise.
    painter.drawArc(ring, -angle_ * 16, 100 * 16);
}

void ArchiveSpinner::showEvent(QShowEvent*) {
    // A second timer would overwrite the first one's id, and the first could then no longer be
    // stopped.
    if (!timer_) timer_ = startTimer(50);
}

void ArchiveSpinner::hideEvent(QHideEvent*) {
    if (timer_) killTimer(timer_);
    // Zero marks the timer as stopped, so the next show event starts one again. The angle is kept,
    // and the arc goes on from where it stood.
    timer_ = 0;
}

void ArchiveSpinner::timerEvent(QTimerEvent*) {
    // 30 degrees every 50 ms make a full turn in 12 steps, about 600 ms; 330 wraps to 0.
    angle_ = (angle_ + 30) % 360;
    update();
}

ArchivePlainButton::ArchivePlainButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    // The button can be reached with the Tab key, but a click does not take the focus from where
    // it is.
    setFocusPolicy(Qt::TabFocus);
}

// Without a layout the size is invalid, which tells a surrounding layout that there is no
// preferred size.
QSize ArchivePlainButton::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(); }
QSize ArchivePlainButton::minimumSizeHint() const { return layout() ? layout()->minimumSize() : QSize(); }

void ArchivePlainButton::paintEvent(QPaintEvent*) {
    // At rest nothing is painted here, and the parent's background shows through. Child widgets
    // paint after this one, so the fill lies beneath the content. Pressed wins over hovered: 8%
    // opacity instead of 4%.
    if (!hovered_ && !isDown()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = archive_style::color(ArchiveColor::primary, this);
    fill.setAlphaF(isDown() ? 0.08f : 0.04f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
}

void ArchivePlainButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ArchivePlainButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace vestari
