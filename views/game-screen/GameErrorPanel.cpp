/*
 * Builds and paints the card that reports a failed game. The constructor and later updates share
 * setMessage(), which stores the message and the console, derives the title from both through
 * title(), and refreshes the two labels. The background is painted by hand beneath them.
 */
#include "views/game-screen/GameErrorPanel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "views/game-screen/LoadingOverlayModel.h"

namespace vestari {

GameErrorPanel::GameErrorPanel(std::string message, std::optional<ConsoleKind> console, QWidget* parent)
    : QWidget(parent), titleLabel_(new QLabel(this)), messageLabel_(new QLabel(this)) {
    setObjectName("GameErrorPanel");
    // paintEvent() fills only the rounded card, so the corners outside it depend on this to stay
    // clear.
    setAttribute(Qt::WA_TranslucentBackground);
    setMaximumWidth(maximumCardWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* icon = new QLabel(QString::fromUtf8("\u26A0"), this);
    icon->setStyleSheet("color: orange; font-size: 16px;");
    row->addWidget(icon);
    titleLabel_->setObjectName("GameErrorPanelTitle");
    QFont headline = titleLabel_->font();
    headline.setBold(true);
    titleLabel_->setFont(headline);
    titleLabel_->setStyleSheet("color: #f2f2f5;");
    row->addWidget(titleLabel_, 1);
    column->addLayout(row);
    messageLabel_->setObjectName("GameErrorPanelMessage");
    messageLabel_->setWordWrap(true);
    // Failure texts carry server titles and addresses: never read as markup.
    messageLabel_->setTextFormat(Qt::PlainText);
    messageLabel_->setStyleSheet("color: rgba(235,235,245,0.6); font-size: 11px;");
    messageLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(messageLabel_);
    setMessage(std::move(message), console);
}

void GameErrorPanel::setMessage(std::string message, std::optional<ConsoleKind> console) {
    // Both fields must be set before title() is called, because it reads them and not the
    // arguments.
    message_ = std::move(message);
    console_ = console;
    titleLabel_->setText(QString::fromStdString(title()));
    // At most eight lines of the message.
    QString text = QString::fromStdString(message_);
    // Counts line breaks in the text, not rows on screen: nine lines lose the last, while one long
    // line may still wrap to more than eight rows. message() keeps the full text.
    const QStringList lines = text.split('\n');
    if (lines.size() > 8) text = lines.mid(0, 8).join('\n');
    messageLabel_->setText(text);
}

std::string GameErrorPanel::title() const { return game_error_panel_title(message_, console_); }

void GameErrorPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(rect(), 8, 8);
    // An alpha of 235 out of 255 lets a little of what lies behind show through, about 8 percent.
    p.fillPath(card, QColor(40, 42, 50, 235));
}

} // namespace vestari
