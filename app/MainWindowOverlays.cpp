/*
 * Draws two dimmed overlays, one for a game being loaded and one for a load that failed. Each
 * builds its labels and button once in the constructor, and setState or setMessage later replaces
 * only what they show. The button just runs the callback given at construction; neither class
 * hides itself.
 */
#include "app/MainWindowOverlays.h"

#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vestari {

namespace {
// Black at alpha 110 of 255, about 43 percent, so what lies below stays visible.
void paintCard(QWidget* w) {
    QPainter p(w);
    p.fillRect(w->rect(), QColor(0, 0, 0, 110));
}
} // namespace

MainWindowLoadingOverlay::MainWindowLoadingOverlay(std::function<void()> onCancel, QWidget* parent) : QWidget(parent) {
    setObjectName("LoadingOverlay");
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    title_ = new QLabel;
    title_->setObjectName("LoadingOverlayTitle");
    title_->setStyleSheet("color: white; font-size: 15pt; font-weight: bold;");
    detail_ = new QLabel;
    detail_->setStyleSheet("color: rgba(255,255,255,0.8);");
    progress_ = new QProgressBar;
    progress_->setFixedWidth(320);
    progress_->setTextVisible(false);
    auto* cancel = new QPushButton("Cancel");
    // The callback may be empty, and calling an empty std::function throws, hence the test.
    connect(cancel, &QPushButton::clicked, this, [onCancel = std::move(onCancel)] {
        if (onCancel) onCancel();
    });
    // The casts give the braced list one element type, which the loop needs. Adding each widget to
    // the layout also makes the overlay its parent and owner.
    for (QWidget* w : {static_cast<QWidget*>(title_.data()), static_cast<QWidget*>(detail_.data()),
                       static_cast<QWidget*>(progress_.data()), static_cast<QWidget*>(cancel)})
        layout->addWidget(w, 0, Qt::AlignHCenter);
}

void MainWindowLoadingOverlay::setState(const LoadingIndicatorState& state) {
    title_->setText(QString::fromStdString(state.title));
    detail_->setText(QString::fromStdString(state.detail));
    if (state.progress) {
        // The fraction is shown in thousandths: 0.375 becomes 375, and 1.2 is clamped to 1000.
        // Setting the range again also ends an earlier busy display.
        progress_->setRange(0, 1000);
        progress_->setValue(static_cast<int>(std::clamp(*state.progress, 0.0, 1.0) * 1000));
    } else {
        // Without a known fraction, an empty range makes QProgressBar show its busy animation.
        progress_->setRange(0, 0);
    }
}

void MainWindowLoadingOverlay::paintEvent(QPaintEvent*) { paintCard(this); }

MainWindowLoadFailureOverlay::MainWindowLoadFailureOverlay(std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent) {
    setObjectName("LoadFailureOverlay");
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    message_ = new QLabel;
    message_->setObjectName("LoadFailureMessage");
    message_->setWordWrap(true);
    message_->setMaximumWidth(560);
    message_->setStyleSheet("color: white; font-size: 12pt;");
    auto* dismiss = new QPushButton("Dismiss");
    connect(dismiss, &QPushButton::clicked, this, [onDismiss = std::move(onDismiss)] {
        if (onDismiss) onDismiss();
    });
    layout->addWidget(message_, 0, Qt::AlignHCenter);
    layout->addWidget(dismiss, 0, Qt::AlignHCenter);
}

void MainWindowLoadFailureOverlay::setMessage(const std::string& message) { message_->setText(QString::fromStdString(message)); }

void MainWindowLoadFailureOverlay::paintEvent(QPaintEvent*) { paintCard(this); }

} // namespace vestari
