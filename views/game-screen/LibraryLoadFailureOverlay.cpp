/*
 * Dims its whole area and centres a card that holds an error panel and a close button. The button,
 * the keyboard and clicks outside the card all lead to dismiss(), which only runs the owner's
 * callback. The widget neither hides nor deletes itself, so it stays up until the owner acts. The
 * card is placed by hand in resizeEvent because the overlay itself has no layout.
 */
#include "views/game-screen/LibraryLoadFailureOverlay.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace vestari {

LibraryLoadFailureOverlay::LibraryLoadFailureOverlay(std::string message, std::function<void()> onDismiss,
                                                           QWidget* parent)
    : QWidget(parent), onDismiss_(std::move(onDismiss)), card_(new QWidget(this)) {
    setObjectName("LibraryLoadFailureOverlay");
    setFocusPolicy(Qt::StrongFocus);
    card_->setObjectName("LoadFailureCard");
    card_->setMaximumWidth(460);
    card_->setStyleSheet("#LoadFailureCard { background: rgba(30,32,38,0.96); border-radius: 8px; }");
    auto* shadow = new QGraphicsDropShadowEffect(card_);
    shadow->setColor(QColor(0, 0, 0, 84));
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 8);
    card_->setGraphicsEffect(shadow);
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(16);
    // No platform: the title is always "Load failed".
    panel_ = new GameErrorPanel(std::move(message), std::nullopt, card_);
    column->addWidget(panel_);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    close_ = new QPushButton(QString::fromUtf8("关闭"), card_);
    close_->setObjectName("LoadFailureCloseButton");
    // The shortcut works wherever the focus lies in the window, while keyPressEvent sees Escape
    // only when the key reaches this widget.
    close_->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(close_, &QPushButton::clicked, this, [this] { dismiss(); });
    row->addWidget(close_);
    column->addLayout(row);
}

void LibraryLoadFailureOverlay::setMessage(std::string message) { panel_->setMessage(std::move(message), std::nullopt); }

void LibraryLoadFailureOverlay::dismiss() {
    if (onDismiss_) onDismiss_();
}

void LibraryLoadFailureOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(0.22 * 255)));
}

// The press is accepted in both cases, so one on the card's bare parts or on the backdrop does not
// go on to the parent.
void LibraryLoadFailureOverlay::mousePressEvent(QMouseEvent* event) {
    if (!card_->geometry().contains(event->position().toPoint())) dismiss();
    event->accept();
}

void LibraryLoadFailureOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LibraryLoadFailureOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int margin = 32;
    // Keeps 32 pixels free on either side until the card is 460 wide: an overlay 400 wide gives
    // 336 at x = 32, one 1000 wide gives 460 at x = 270. The inner max stops the size going
    // negative when the overlay is less than 64 across.
    const int width = std::min(460, std::max(0, this->width() - 2 * margin));
    const int height = std::min(card_->sizeHint().height(), std::max(0, this->height() - 2 * margin));
    card_->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

} // namespace vestari
