/*
 * Lays out the dark panel the game screen floats in and turns a left-button drag on it into a new
 * position. One event filter sees the mouse events of the panel and of the widgets watch()
 * reached, and feeds their global positions to drag_. The panel stands at base_, set by place(),
 * plus the resting offset_, plus the offset of a drag in progress; applyPosition() is where the
 * three are added. The placeholder below only paints.
 */
#include "views/game-screen/FloatingGameScreenPanel.h"

#include <QChildEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "views/archive/ArchiveStyle.h"
#include "views/game-screen/PC98Controls.h"

namespace vestari {

FloatingGameScreenPanel::FloatingGameScreenPanel(std::function<void()> onClose, std::function<void(bool)> onMouseCaptureChange,
                                                 std::function<void(FloatingPanelDrag::Offset)> onOffsetChange, QWidget* parent)
    : QWidget(parent), onClose_(std::move(onClose)), onOffsetChange_(std::move(onOffsetChange)) {
    setObjectName("FloatingGameScreenPanel");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(inset, 10, inset, inset);
    column->setSpacing(10);
    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    // Drawn, not an emoji: a font without colour emoji shows a box.
    auto* pin = new QLabel(this);
    pin->setObjectName("FloatingPanelPin");
    pin->setProperty("symbol", "pin.fill");
    pin->setPixmap(archive_style::symbolPixmap("pin.fill", QColor(0x9a, 0x9a, 0xa6), 16, devicePixelRatioF()));
    pin->setFixedSize(18, 18);
    pin->setAlignment(Qt::AlignCenter);
    header->addWidget(pin);
    // The capture callback is moved straight into the picker; the panel keeps no copy of it.
    mousePicker_ = new PC98MouseModePicker(true, std::move(onMouseCaptureChange), this);
    header->addWidget(mousePicker_);
    header->addStretch();
    dock_ = new QToolButton(this);
    dock_->setObjectName("FloatingPanelDockButton");
    dock_->setAutoRaise(true);
    dock_->setProperty("symbol", "xmark");
    dock_->setIcon(symbol_icon("xmark"));
    dock_->setText("\u2715");
    dock_->setFixedSize(30, 30);
    dock_->setStyleSheet("color: #e8e8ee;");
    dock_->setToolTip(dockHelp);
    // The lambda looks at onClose_ when the click comes, so an empty callback makes the button do
    // nothing.
    connect(dock_, &QToolButton::clicked, this, [this] {
        if (onClose_) onClose_();
    });
    header->addWidget(dock_);
    column->addLayout(header);
    screenSlot_ = new QWidget(this);
    screenSlot_->setObjectName("FloatingPanelScreen");
    // The stretch of 1 gives the slot all the height that the header leaves.
    column->addWidget(screenSlot_, 1);
    // Last on purpose: the picker's inner widgets are children of the picker, not of the panel, so
    // childEvent() gets no word of them and this walk finds them.
    watch(this);
}

// Goes down the whole widget tree below the object. Reaching a widget twice is harmless, as Qt
// keeps a filter object only once per watched object.
void FloatingGameScreenPanel::watch(QObject* object) {
    object->installEventFilter(this);
    for (QObject* child : object->children())
        if (child->isWidgetType()) watch(child);
}

void FloatingGameScreenPanel::childEvent(QChildEvent* event) {
    QWidget::childEvent(event);
    if (event->added() && event->child()->isWidgetType()) watch(event->child());
}

bool FloatingGameScreenPanel::eventFilter(QObject* watched, QEvent* event) {
    // Only watches: every press still reaches its own widget.
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Global coordinates, because local ones differ from widget to widget and would shift
        // under the pointer as the panel moves.
        if (mouse->button() == Qt::LeftButton) drag_.press(mouse->globalPosition().x(), mouse->globalPosition().y());
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Until move() reports a drag the panel stays put, so a click with a slight tremble
        // doesn't shift it.
        if (drag_.isPressed() && drag_.move(mouse->globalPosition().x(), mouse->globalPosition().y())) applyPosition();
        break;
    }
    case QEvent::MouseButtonRelease: {
        if (!drag_.isPressed()) break;
        // Asked before release() ends the gesture, so a plain click isn't reported as an offset
        // change.
        const bool moved = drag_.isDragging();
        drag_.release(offset_);
        if (moved && onOffsetChange_) onOffsetChange_(offset_);
        applyPosition();
        break;
    }
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void FloatingGameScreenPanel::place(FloatingPanelDrag::Offset offset, double centreX, double centreY, GameScreenSize size,
                                    double screenRatio) {
    offset_ = offset;
    const double width = floating_panel_width(size);
    const double inner = width - 2 * inset;
    // A ratio of zero, a negative one or NaN fails the comparison and gives 4:3.
    const double ratio = screenRatio > 0.1 ? screenRatio : 4.0 / 3.0;
    // A panel 424 wide has 400 inside; at 4:3 the screen is 300 tall, and the panel 42 + 10 + 300
    // + 12 = 364.
    const double height = headerHeight + 10 + inner / ratio + inset;
    resize(static_cast<int>(width), static_cast<int>(std::lround(height)));
    // The top-left corner for a zero offset. A drag in progress isn't touched, so the panel can be
    // laid out again under a held pointer.
    base_ = QPoint(static_cast<int>(std::lround(centreX - width / 2)), static_cast<int>(std::lround(centreY - height / 2)));
    applyPosition();
}

void FloatingGameScreenPanel::applyPosition() {
    const auto drag = drag_.dragOffset();
    move(base_ + QPoint(static_cast<int>(std::lround(offset_.width + drag.width)),
                        static_cast<int>(std::lround(offset_.height + drag.height))));
}

void FloatingGameScreenPanel::setShowsMousePicker(bool shows, bool isMouseCaptured) {
    mousePicker_->setVisible(shows);
    mousePicker_->setGameMode(isMouseCaptured);
}

void FloatingGameScreenPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Half a pixel inwards, so the 1-wide outline falls on whole pixels and isn't clipped at the
    // edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(shape, QColor(0, 0, 0, 219));
    painter.setPen(QPen(QColor(255, 255, 255, 20), 1));
    painter.drawPath(shape);
}

FloatingScreenPlaceholder::FloatingScreenPlaceholder(QWidget* parent) : QWidget(parent) {
    setObjectName("FloatingScreenPlaceholder");
    // Clicks go through to whatever lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// For 1000 × 300 the width is capped at 720, which needs a height of 405; the height then falls to
// 300 and the width to 533, leaving 233 at the left.
QRect FloatingScreenPlaceholder::box(int width, int height) {
    double w = std::min<double>(width, maximumWidth);
    double h = w * 9 / 16;
    if (h > height) {
        h = height;
        w = h * 16 / 9;
    }
    return QRect(static_cast<int>((width - w) / 2), static_cast<int>((height - h) / 2), static_cast<int>(w),
                 static_cast<int>(h));
}

void FloatingScreenPlaceholder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect area = box(width(), height());
    QPainterPath shape;
    shape.addRoundedRect(QRectF(area), 8, 8);
    painter.fillPath(shape, QColor(255, 255, 255, 13));
    const QRectF pin(area.center().x() - 13.0, area.center().y() - 13.0, 26, 26);
    archive_style::paintSymbol(painter, pin, "pin.fill", QColor(154, 154, 166));
}

} // namespace vestari
