#pragma once
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "library/model/EmulatorStatus.h"
#include "platform/Date.h"

namespace vestari {

// A dimmed backdrop with the load's title and detail, its progress, the seconds since it started (ticking every
// second), a hint once it is slow and a Cancel button. Ignores the pointer except on its button.
class LoadingOverlay final : public QWidget {
public:
    static constexpr int cardWidth = 360;

    // now: the clock the elapsed time is read from (the system's by default; tests pass their own).
    LoadingOverlay(LoadingIndicatorState state, std::function<void()> onCancel, QWidget* parent = nullptr,
                   std::function<Date()> now = {});

    void setState(LoadingIndicatorState state);
    // Recomputes the texts for the current time; the timer calls it every second.
    void tick();

    QLabel* titleLabel() const { return title_; }
    QLabel* detailLabel() const { return detail_; }
    QLabel* percentLabel() const { return percent_; }
    QLabel* elapsedLabel() const { return elapsed_; }
    QLabel* hintLabel() const { return hint_; }
    QProgressBar* progressBar() const { return bar_; }
    QPushButton* cancelButton() const { return cancel_; }
    QWidget* card() const { return card_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    LoadingIndicatorState state_;
    std::function<void()> onCancel_;
    std::function<Date()> now_;
    QTimer timer_;
    QWidget* card_;
    QLabel* title_;
    QLabel* detail_;
    QProgressBar* bar_;
    QLabel* percent_;
    QLabel* elapsed_;
    QLabel* hint_;
    QPushButton* cancel_;
};

} // namespace vestari
