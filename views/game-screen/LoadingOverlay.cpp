/*
 * Shows a running load on a centred card over a dimmed background. setState() stores a new state,
 * fills in the title, detail and progress, then calls tick(), which derives the elapsed time and
 * the slow-load hint from the stored start time and the clock. A timer repeats tick() between
 * state changes, so the seconds advance even when the load reports nothing. Cancel only calls the
 * owner's callback; the overlay stays until the owner removes it.
 */
#include "views/game-screen/LoadingOverlay.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "views/game-screen/LoadingOverlayModel.h"

namespace vestari {

// An empty clock is replaced by the system's here, so tick() can call now_ without testing it.
// onCancel may stay empty, as the click handler checks it.
LoadingOverlay::LoadingOverlay(LoadingIndicatorState state, std::function<void()> onCancel, QWidget* parent,
                               std::function<Date()> now)
    : QWidget(parent),
      onCancel_(std::move(onCancel)),
      now_(now ? std::move(now) : std::function<Date()>([] { return Date::now(); })),
      card_(new QWidget(this)) {
    setObjectName("LoadingOverlay");
    card_->setObjectName("LoadingCard");
    card_->setStyleSheet("#LoadingCard { background: rgba(30,32,38,0.96); border-radius: 8px; }");
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* spinner = new QProgressBar(card_);
    // An equal minimum and maximum make Qt draw a busy indicator instead of a fraction; setState()
    // uses the same range for the bar when the progress is unknown.
    spinner->setRange(0, 0);
    spinner->setFixedSize(20, 20);
    spinner->setTextVisible(false);
    header->addWidget(spinner);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    // Titles and details name server games: never read as markup.
    title_ = new QLabel(card_);
    title_->setTextFormat(Qt::PlainText);
    QFont headline = title_->font();
    headline.setBold(true);
    title_->setFont(headline);
    title_->setStyleSheet("color: #f2f2f5;");
    detail_ = new QLabel(card_);
    detail_->setTextFormat(Qt::PlainText);
    detail_->setWordWrap(true);
    detail_->setStyleSheet("color: rgba(235,235,245,0.6); font-size: 11px;");
    texts->addWidget(title_);
    texts->addWidget(detail_);
    header->addLayout(texts, 1);
    column->addLayout(header);
    bar_ = new QProgressBar(card_);
    bar_->setTextVisible(false);
    column->addWidget(bar_);
    const QString small = "color: rgba(235,235,245,0.6); font-size: 10px; font-family: monospace;";
    percent_ = new QLabel(card_);
    percent_->setStyleSheet(small);
    column->addWidget(percent_);
    elapsed_ = new QLabel(card_);
    elapsed_->setStyleSheet(small);
    column->addWidget(elapsed_);
    hint_ = new QLabel(QString::fromUtf8(LoadingOverlayModel::slowLoadHint), card_);
    hint_->setStyleSheet("color: rgba(235,235,245,0.6); font-size: 10px;");
    column->addWidget(hint_);
    cancel_ = new QPushButton(QString::fromUtf8("\u2715 Cancel"), card_);
    cancel_->setObjectName("LoadingCancelButton");
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (onCancel_) onCancel_();
    });
    column->addWidget(cancel_);
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start();
    // Comes last because setState() writes to the labels and the bar made above. The timer already
    // runs, but its timeout needs the event loop, so no tick comes before the state is set.
    setState(std::move(state));
}

void LoadingOverlay::setState(LoadingIndicatorState state) {
    state_ = std::move(state);
    title_->setText(QString::fromStdString(state_.title));
    // At most two lines of detail.
    QString detail = QString::fromStdString(state_.detail);
    // Cuts at line breaks only: a detail of three lines loses the third, while one or two lines
    // pass unchanged.
    const QStringList lines = detail.split('\n');
    if (lines.size() > 2) detail = lines.mid(0, 2).join('\n');
    detail_->setText(detail);
    if (state_.progress) {
        // QProgressBar counts in integers, so the fraction is scaled to thousandths: 0.375 sets
        // 375. Setting the range each time also brings the bar back from the indeterminate state.
        bar_->setRange(0, 1000);
        bar_->setValue(static_cast<int>(LoadingOverlayModel::clampedProgress(*state_.progress) * 1000));
        percent_->setText(QString::fromStdString(LoadingOverlayModel::percentText(*state_.progress)));
        percent_->setVisible(true);
    } else {
        bar_->setRange(0, 0); // indeterminate
        percent_->setVisible(false);
    }
    tick();
}

void LoadingOverlay::tick() {
    const long long elapsed = LoadingOverlayModel::elapsedSeconds(state_.startedAt, now_());
    elapsed_->setText(QString::fromStdString(LoadingOverlayModel::elapsedText(elapsed)));
    hint_->setVisible(LoadingOverlayModel::showsSlowLoadHint(elapsed));
    // Showing or hiding the hint changes the card's preferred height, so the card is measured and
    // centred again. Before the card is visible this is skipped, since Qt delivers a resize event
    // when the overlay is first shown.
    if (card_->isVisible()) resizeEvent(nullptr);
}

void LoadingOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(0.42 * 255)));
}

void LoadingOverlay::resizeEvent(QResizeEvent* event) {
    // tick() passes null to redo only the card's placement; the base class gets real events only.
    if (event) QWidget::resizeEvent(event);
    const int height = card_->sizeHint().height();
    // The width is fixed and the height follows the content: in an overlay 1000 by 600, a card 200
    // high lies at x = 320, y = 200.
    card_->setGeometry((width() - cardWidth) / 2, (this->height() - height) / 2, cardWidth, height);
}

} // namespace vestari
